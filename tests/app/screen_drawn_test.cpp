// The screen's own views drawn: the activity wheel over the page until the page
// is ready, and the subtitles over the video in their place, font and colour;
// the page and the video are holes through which the window's layers show.
#include "app_harness.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"
#include "support/time_budget.hpp"
#include "platform/view_snapshot.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using platform::Rgba;
using platform::Snapshot;

namespace {

// Pixels in the box whose colour passes the test.
int count(const Snapshot& s, platform::Rect box, const std::function<bool(Rgba)>& test) {
    int n = 0;
    for (int y = static_cast<int>(box.origin.y); y < box.origin.y + box.height(); ++y)
        for (int x = static_cast<int>(box.origin.x); x < box.origin.x + box.width(); ++x) n += test(s.pixel(x, y));
    return n;
}

bool white(Rgba c) {
    return c.a == 255 && c.r > 240 && c.g > 240 && c.b > 240;
}
bool dark(Rgba c) {
    return c.a > 100 && c.r < 60 && c.g < 60 && c.b < 60;
}
bool anything(Rgba c) {
    return c.a > 0;
}

TEST(ScreenDrawn, WheelUntilReadyAndSubtitlesOverTheVideo) {
    vqtest::StandInServer server;
    vqtest::AppHarness h;
    platform::DeviceFacts facts;
    facts.idiom = platform::InterfaceIdiom::phone;
    facts.screenSize = {1280, 720};
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), facts);
    auto screen = h.screen->view();
    const platform::Rect wheel = platform::Rect::make(640 - 30, 360 - 30, 60, 60);

    // Before the page is ready: the wheel in the middle, nothing else drawn.
    Snapshot first = platform::snapshotView(*screen);
    EXPECT_GT(count(first, wheel, white), 10);
    EXPECT_EQ(count(first, platform::Rect::make(0, 0, 1280, 300), anything), 0);
    h.page("objc:*set:*ready");
    EXPECT_EQ(count(platform::snapshotView(*screen), wheel, anything), 0);

    // A cue on the screen: white bold text with its dark shadow inside the
    // label's place, 20 from the sides and 30 above the bottom.
    h.page("objc:*play:*" + vqtest::escapeQuery("http://tv.example/a.m3u8"));
    h.page("objc:*set:*subtitles:*" +
           vqtest::escapeQuery(server.httpUrl("/echo?body=" +
                                              vqtest::escapeQuery("1\n00:00:01,000 --> 00:00:04,000\nHello\n\n"))));
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return !h.screen->playerSubtitles()->loading(); },
                                           vqtest::patience(std::chrono::seconds(10))));
    h.player().setPosition(2.0);
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(0.5));
    auto label = h.screen->playerSubtitles()->subtitleLabel();
    ASSERT_EQ(label->text, "Hello");
    const platform::Rect place = label->frame();
    EXPECT_EQ(place.origin.x, 20);
    EXPECT_EQ(place.origin.y + place.height(), 720 - 30);
    Snapshot shown = platform::snapshotView(*screen);
    EXPECT_GT(count(shown, place, white), 50);
    EXPECT_GT(count(shown, place, dark), 20);
    // Centred: the text's ink lies in the middle of the line.
    EXPECT_EQ(count(shown, platform::Rect::make(20, place.origin.y, 500, place.height()), anything), 0);
    // Everywhere else the video and the page show through.
    EXPECT_EQ(count(shown, platform::Rect::make(0, 0, 1280, place.origin.y - 1), anything), 0);

    h.player().setPosition(4.5);
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(0.5));
    EXPECT_EQ(count(platform::snapshotView(*screen), platform::Rect::make(0, 0, 1280, 720), anything), 0);
}

}  // namespace
