// An ad's clip drawn by its player view in the real window: the GStreamer clip
// player plays a clip made by ffmpeg whose colours tell where and when a
// picture was taken, and the window's pixels are read back from the display.
#include "window_harness.hpp"

#include "platform/gst_clip_player.hpp"
#include "support/clip_media.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace vqtest;

namespace {

bool near(std::array<int, 3> px, ClipColour want, int tolerance = 32) {
    return std::abs(px[0] - want.r) <= tolerance && std::abs(px[1] - want.g) <= tolerance &&
           std::abs(px[2] - want.b) <= tolerance;
}

bool dark(std::array<int, 3> px) { return px[0] < 24 && px[1] < 24 && px[2] < 24; }
bool light(std::array<int, 3> px) { return px[0] > 230 && px[1] > 230 && px[2] > 230; }

std::string describe(std::array<int, 3> px) {
    return std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]);
}

struct ClipInTheWindow : ::testing::Test {
    static PageServer* server;
    static TempDir* media;
    static void SetUpTestSuite() {
        server = new PageServer(pagesDir(), "silent.html");
        media = new TempDir("vqframes");
        makeColourClip(media->path() / "colours.mp4");
    }
    static void TearDownTestSuite() {
        delete media;
        delete server;
    }
    WindowApp w;
    Picture shot() { return windowPicture(w); }
};
PageServer* ClipInTheWindow::server = nullptr;
TempDir* ClipInTheWindow::media = nullptr;

TEST_F(ClipInTheWindow, ThePlayerViewShowsTheClipLetterboxedAndFollowsItToTheEnd) {
    std::string why;
    if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
    ASSERT_TRUE(w.start(server->host()));
    ASSERT_TRUE(w.waitForPage("typeof bridge == 'function'"));
    ASSERT_EQ(w.eval("bridge(['set', 'ready']); 'sent'"), "sent");
    ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); })) << w.consoleLog();

    // As an ad lays it out: a white cover holding the player view, which is
    // black and not opaque. The view spans (400, 100) to (600, 300) of the
    // window; the 16:9 clip fits 200x112.5 in it, from y 143.75 to 256.25.
    auto cover = std::make_shared<platform::View>(platform::Rect::make(380, 80, 240, 240));
    cover->background = platform::Color::white();
    auto view = std::make_shared<platform::PlayerLayerView>();
    view->setFrame(platform::Rect::make(20, 20, 200, 200));
    view->background = platform::Color::black();
    view->opaque = false;
    cover->addChild(view);
    w.screen->view()->addChild(cover);
    auto player = vqtest::realClipPlayer(w.app->mainLoopPtr());
    int ends = 0;
    player->setEndObserver([&] { ++ends; });

    // No picture yet: the view lets the cover show.
    view->setPlayer(player);
    Picture before = shot();
    ASSERT_EQ(before.width, 640);
    EXPECT_TRUE(light(before.at(450, 200))) << describe(before.at(450, 200));
    EXPECT_TRUE(light(before.at(500, 120))) << describe(before.at(500, 120));

    // Paused on its first picture: the halves in their places, black bars.
    player->open((media->path() / "colours.mp4").string());
    ASSERT_TRUE(w.runUntil([&] { return player->currentFrame() != nullptr; })) << player->failure();
    Picture paused = shot();
    EXPECT_TRUE(near(paused.at(450, 200), kClipLeft)) << describe(paused.at(450, 200));
    EXPECT_TRUE(near(paused.at(550, 200), kClipRight)) << describe(paused.at(550, 200));
    EXPECT_TRUE(dark(paused.at(500, 120))) << describe(paused.at(500, 120));
    EXPECT_TRUE(dark(paused.at(500, 280))) << describe(paused.at(500, 280));
    EXPECT_TRUE(light(paused.at(390, 90))) << describe(paused.at(390, 90));  // the cover around the view

    // Played to the end: the window shows the last picture.
    player->play();
    ASSERT_TRUE(w.runUntil([&] { return ends == 1; }, std::chrono::seconds(10)));
    Picture ended = shot();
    EXPECT_TRUE(near(ended.at(450, 200), kClipLater)) << describe(ended.at(450, 200));
    EXPECT_TRUE(near(ended.at(550, 200), kClipLater)) << describe(ended.at(550, 200));
    EXPECT_TRUE(dark(ended.at(500, 120))) << describe(ended.at(500, 120));

    cover->detachFromParent();
    view->setPlayer(nullptr);
}

}  // namespace
