// A real MRAID creative in the HTML5 end card on the browser engine: its
// script (the card's asset 44) defines `zlv_bridge` as creatives' scripts do,
// sends one "mraid://" navigation at a time through a hidden frame (the next
// after nativeCallComplete()) and mirrors every call it receives as an
// "sdk-log:" line. The card loads the page, sends the ready sequence when shown
// and answers the page's commands.
#include "window/mraid_creative.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

const char* kCommands = R"JS(
  zlv_bridge.command('check_app_presence?handle=' + encodeURIComponent("x'y\"\\"));
  zlv_bridge.command('check_app_presence?handle=mygame%3A%2F%2F');
  zlv_bridge.command('expand?url=u');
  zlv_bridge.command('vibrate');
  zlv_bridge.command('close');
)JS";

struct EngineCreative : vqtest::EngineCreativeBase {
    EngineCreative() { commands = kCommands; }
};

}  // namespace

TEST_F(EngineCreative, ReadySequenceThenCommandsOneAtATime) {
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    EXPECT_TRUE(card->mraid());
    EXPECT_TRUE(pageLines().empty());  // nothing runs on the page before the card shows
    ASSERT_TRUE(card->show(container.get()));

    ASSERT_TRUE(runUntil([&] { return count("performAction continue with type command") == 1; }));
    ASSERT_TRUE(runUntil([&] { return count("fireAppPresenceEvent mygame:// true") == 1; }, 5s));
    const auto page = pageLines();
    const std::vector<std::string> ready = {
        "setFeatures {\"tel\":false,\"sms\":false,\"calendar\":false,\"storePicture\":false,\"inlineVideo\":false,"
        "\"mail\":" + std::string(app->canSendMail() ? "true" : "false") + "}",
        "fireChangeEvent {\"screenSize\":{\"width\":1280,\"height\":720}}",
        "fireChangeEvent {\"sizeChange\":{\"width\":1280,\"height\":720}}",
        "fireChangeEvent {\"state\":\"default\"}",
        "fireReadyEvent 2.6.1.1 iOS",
        "fireChangeEvent {\"viewable\":true}",
    };
    ASSERT_GE(page.size(), ready.size());
    EXPECT_EQ(std::vector<std::string>(page.begin(), page.begin() + ready.size()), ready);
    // The handle came back whole, quotes and all, and nothing of it ran.
    EXPECT_EQ(count("fireAppPresenceEvent x'y\"\\ false"), 1u);
    EXPECT_EQ(count("MRAIDCommandExpand with url u"), 1u);
    // Each command waited for the completion of the one before.
    EXPECT_GE(std::count(page.begin(), page.end(), "nativeCallComplete"), 3);
    EXPECT_EQ(count("MRAID Command: "), 5u);
    EXPECT_EQ(app->headlessSounds().played(), std::vector<std::uint32_t>{pf::kVibrateSound});
}

TEST_F(EngineCreative, ScreenshotGoesToThePhotoAlbumWithThePagesColours) {
    commands = "zlv_bridge.command('save_screenshot');";
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    // The engine draws the page in a window of the display.
    pf::AppWindow window(app->mainLoopPtr(), pf::AppWindowOptions{320, 200, false, "mraid"});
    window.setWebView(std::dynamic_pointer_cast<pf::GtkWebView>(card->webView()));
    window.show();
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return !app->photoAlbum().pictures().empty(); }));
    const auto png = app->photoAlbum().pictures().front();
    // ffmpeg reads the picture's middle pixel.
    const std::string out = (home.path() / "pixel.rgb").string();
    const std::string cmd = "ffmpeg -v error -y -i '" + png.string() +
                            "' -vf 'crop=1:1:iw/2:ih/2' -f rawvideo -pix_fmt rgb24 '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_GE(static_cast<unsigned char>(rgb[0]), 240);
    EXPECT_LE(static_cast<unsigned char>(rgb[1]), 15);
    EXPECT_LE(static_cast<unsigned char>(rgb[2]), 15);
}
