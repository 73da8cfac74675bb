// The screen's own views drawn over the page in the window: the activity wheel
// until the page is ready, and the subtitles over the playing video at their
// cue's time. The window's pixels are read back from the display.
#include "window_harness.hpp"

#include "support/origin_process.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace velquor;
using namespace vqtest;

namespace {

// Pixels of the box that are white (the wheel's spokes, the subtitles' ink); the
// test pages show none.
int whites(const Picture& p, platform::Rect box) {
    int n = 0;
    for (int y = int(box.origin.y); y < box.origin.y + box.height(); ++y)
        for (int x = int(box.origin.x); x < box.origin.x + box.width(); ++x) {
            auto px = p.at(x, y);
            n += px[0] > 230 && px[1] > 230 && px[2] > 230;
        }
    return n;
}

// The test video shows a few dozen white pixels at most (where its moving stripe
// blends colours); the cue's word alone shows about a thousand.
constexpr int kVideoWhites = 100;

struct CanvasOverThePage : ::testing::Test {
    static OriginProcess* origin;
    static PageServer* server;  // a page that waits to be told
    static PageServer* video;   // a page that is ready at once and plays
    static void SetUpTestSuite() {
        // Programmes lie before the live number (chunks past it are not there yet);
        // 61 keeps chunk n on media chunk n - 1.
        origin = new OriginProcess({"--live-base", "61"});
        server = new PageServer(pagesDir(), "silent.html");
        video = new PageServer(pagesDir(), "video.html");
    }
    static void TearDownTestSuite() {
        delete video;
        delete server;
        delete origin;
    }
    WindowApp w;
    Picture shot() { return windowPicture(w); }
    const platform::Rect wheel = platform::Rect::make(320 - 30, 180 - 30, 60, 60);
    const platform::Rect everywhere = platform::Rect::make(0, 0, 640, 360);
};
OriginProcess* CanvasOverThePage::origin = nullptr;
PageServer* CanvasOverThePage::server = nullptr;
PageServer* CanvasOverThePage::video = nullptr;

TEST_F(CanvasOverThePage, WheelOverThePageUntilReady) {
    ASSERT_TRUE(w.start(server->host()));
    ASSERT_TRUE(w.waitForPage("document.readyState == 'complete'"));
    ASSERT_TRUE(w.screen->mInd()->isSpinning());
    Picture loading = shot();
    ASSERT_EQ(loading.width, 640);
    EXPECT_GT(whites(loading, wheel), 10);

    w.eval("bridge(['set', 'ready']); 'sent'");
    ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    EXPECT_EQ(whites(shot(), everywhere), 0);
}

TEST_F(CanvasOverThePage, TheScreenFollowsTheWindowsSize) {
    ASSERT_TRUE(w.start(server->host()));
    ASSERT_TRUE(w.waitForPage("document.readyState == 'complete'"));
    gtk_window_resize(GTK_WINDOW(w.window->window()->widget()), 480, 270);
    const platform::Rect resized = platform::Rect::make(0, 0, 480, 270);
    ASSERT_TRUE(w.runUntil([&] {
        return w.app->window().view()->frame() == resized && w.screen->view()->frame() == resized;
    }));
    Picture small = shot();
    ASSERT_EQ(small.width, 480);
    // The wheel in the middle of the smaller window.
    EXPECT_GT(whites(small, platform::Rect::make(240 - 30, 135 - 30, 60, 60)), 10);
}

TEST_F(CanvasOverThePage, SubtitlesOverThePlayingVideoAtTheirCue) {
    ASSERT_TRUE(w.start(video->host()));
    ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    w.eval("play('" + origin->url("/vod/ch1.m3u8?bands=400.800.1600&chunk=1&end=8") + "'); 'sent'");
    ASSERT_TRUE(w.runUntil([&] { return w.screen->moviePlayer()->hasPicture(); }, std::chrono::seconds(30)))
        << w.consoleLog();
    w.eval("bridge(['set', 'subtitles', location.origin + '/cue.srt']); 'sent'");

    auto label = [&] { return w.screen->playerSubtitles() ? w.screen->playerSubtitles()->subtitleLabel() : nullptr; };
    auto player = w.screen->moviePlayer();
    ASSERT_TRUE(w.runUntil([&] { return label() && label()->text == "Hello" && !label()->hidden; },
                           std::chrono::seconds(15)));
    ASSERT_LT(player->position(), 2.2);
    Picture cue = shot();
    // The label lies 30 above the bottom of the picture, which fills the window.
    const platform::Rect place = platform::Rect::make(20, 360 - 60, 600, 30);
    EXPECT_GT(whites(cue, place), 4 * kVideoWhites);
    // The page's own panel (magenta) still shows at the left.
    auto panel = cue.at(80, 180);
    EXPECT_TRUE(panel[0] > 200 && panel[1] < 60 && panel[2] > 200);
    EXPECT_LT(whites(cue, platform::Rect::make(0, 0, 640, 290)), kVideoWhites);

    ASSERT_TRUE(w.runUntil([&] { return player->position() > 2.7; }, std::chrono::seconds(15)));
    EXPECT_LT(whites(shot(), place), kVideoWhites);
}

}  // namespace
