// Where the window places its layers: frames of the platform view tree in the
// root view's space, and the program without a display.
#include "platform/gtk_app_window.hpp"

#include "support/main_thread.hpp"
#include "window_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

TEST(FrameIn, AddsTheFramesOfTheParentsAndTheirScrolledBounds) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 1280, 720));
    auto main = std::make_shared<View>(Rect::make(10, 20, 1000, 600));
    auto player = std::make_shared<View>(Rect::make(100, 50, 320, 180));
    root->addChild(main);
    main->addChild(player);
    EXPECT_EQ(frameIn(*player, root.get()), Rect::make(110, 70, 320, 180));
    EXPECT_EQ(frameIn(*main, root.get()), Rect::make(10, 20, 1000, 600));
    // A parent whose bounds are scrolled moves its children the other way.
    main->setBounds(Rect::make(30, 40, 1000, 600));
    EXPECT_EQ(frameIn(*player, root.get()), Rect::make(80, 30, 320, 180));
    // Without a root: the space of the top of the tree.
    EXPECT_EQ(frameIn(*player, nullptr), Rect::make(80, 30, 320, 180));
}

TEST(VqplayerWithoutADisplay, SaysSoAndExitsWithOne) {
    vqtest::TempDir bundle("vqbundle");
    vqtest::TempDir home("vqhome");
    vqtest::writeFile(bundle.path() / "Info.json", R"({"Middleware": "127.0.0.1:9"})");
    vqtest::ChildProcess player({VQPLAYER_PATH, "--bundle", bundle.path().string()},
                                {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.path().string()}});
    EXPECT_EQ(player.waitExit(std::chrono::seconds(20)), 1);
}

}  // namespace
