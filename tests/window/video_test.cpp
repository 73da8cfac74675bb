// The movie player's picture under the page in the window: the test origin's VOD
// played directly (no proxy), the window's pixels read back from the display.
#include "window_harness.hpp"

#include "support/origin_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

using namespace velquor;
using namespace vqtest;

namespace {

bool near(std::array<int, 3> px, std::array<int, 3> want, int tolerance = 40) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(px[i] - want[i]) > tolerance) return false;
    return true;
}

bool dark(std::array<int, 3> px) { return px[0] < 24 && px[1] < 24 && px[2] < 24; }

// Distinct colours (to 1/16) on a row between x0 and x1.
size_t colours(const Picture& p, int y, int x0, int x1) {
    std::set<int> seen;
    for (int x = x0; x < x1; x += 4) {
        auto px = p.at(x, y);
        seen.insert((px[0] / 16) << 8 | (px[1] / 16) << 4 | (px[2] / 16));
    }
    return seen.size();
}

struct VideoUnderThePage : ::testing::Test {
    static OriginProcess* origin;
    static PageServer* server;
    static void SetUpTestSuite() {
        // Programmes lie before the live number (chunks past it are not there yet);
        // 61 keeps chunk n on media chunk n - 1.
        origin = new OriginProcess({"--live-base", "61"});
        server = new PageServer(pagesDir(), "video.html");
    }
    static void TearDownTestSuite() {
        delete server;
        delete origin;
    }
    WindowApp w;
    Picture shot() { return windowPicture(w); }
    // Snapshots until one shows what `seen` asks for (the player draws a moved or
    // new picture on its own time), or the limit passed: the last one taken.
    Picture shotShowing(const std::function<bool(const Picture&)>& seen) {
        const auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(10));
        Picture p = shot();
        while (!seen(p) && std::chrono::steady_clock::now() < deadline) p = shot();
        return p;
    }
};
OriginProcess* VideoUnderThePage::origin = nullptr;
PageServer* VideoUnderThePage::server = nullptr;

TEST_F(VideoUnderThePage, PictureShowsWhereThePageIsTransparentAndFollowsResize) {
    ASSERT_TRUE(w.start(server->host()));
    ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    Picture before = shot();
    ASSERT_EQ(before.width, 640);
    ASSERT_EQ(before.height, 360);
    EXPECT_TRUE(near(before.at(80, 180), {255, 0, 255}));
    EXPECT_TRUE(dark(before.at(400, 180)));

    w.eval("play('" + origin->url("/vod/ch1.m3u8?bands=400.800.1600&chunk=1&end=3") + "'); 'sent'");
    ASSERT_TRUE(w.runUntil([&] { return w.screen->moviePlayer()->hasPicture(); }, std::chrono::seconds(30)));
    Picture playing = shotShowing([](const Picture& p) { return colours(p, 180, 200, 636) > 6u; });
    // The page's own content where it draws, the picture where it is transparent.
    EXPECT_TRUE(near(playing.at(80, 180), {255, 0, 255}));
    EXPECT_GT(colours(playing, 180, 200, 636), 6u);
    EXPECT_GT(colours(playing, 60, 200, 636), 3u);

    // The page moves the picture into the top right quarter.
    w.eval("bridge(['resize', '', '320', '0', '320', '180', '1']); 'sent'");
    ASSERT_TRUE(w.runUntil(
        [&] { return w.screen->moviePlayer()->view()->frame() == platform::Rect::make(320, 0, 320, 180); }));
    Picture moved = shotShowing([](const Picture& p) { return colours(p, 90, 330, 636) > 6u; });
    EXPECT_GT(colours(moved, 90, 330, 636), 6u);
    EXPECT_TRUE(dark(moved.at(480, 300)));
    EXPECT_TRUE(dark(moved.at(250, 300)));
    EXPECT_TRUE(near(moved.at(80, 300), {255, 0, 255}));
}

}  // namespace
