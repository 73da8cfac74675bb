// Streams watched for minutes, as a person watches them: the sample operator's
// page (examples/middleware.html) in a 1280x720 window over the test origin and
// the streaming proxy on port 8081; a person presses the page's buttons and
// resizes the window with the X server; screen reads tell whether the picture
// still moves. Holds the "port8081" resource lock.
#include "person.hpp"
#include "window_harness.hpp"

#include "support/origin_process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velquor;
using namespace vqtest;
using namespace std::chrono_literals;

namespace {

// Pixels (every third of a box) whose colour changed between two reads.
std::size_t changedIn(const Picture& a, const Picture& b, int x0, int y0, int x1, int y1) {
    if (a.width != b.width || a.height != b.height) return 0;
    std::size_t changed = 0;
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) {
            const auto p = a.at(x, y), q = b.at(x, y);
            if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 48) ++changed;
        }
    return changed;
}

// Whether every pixel (every third) of a box is the window's black.
bool blackIn(const Picture& p, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) {
            const auto c = p.at(x, y);
            if (c[0] > 24 || c[1] > 24 || c[2] > 24) return false;
        }
    return true;
}

struct StreamRoad : ::testing::Test {
    std::unique_ptr<OriginProcess> origin;
    std::unique_ptr<PageServer> pages;
    app::CProxyControl proxy;
    WindowApp w;
    std::unique_ptr<Person> person;

    // The origin as scripts/demo starts it, with `args` added.
    void open(std::vector<std::string> args = {}) {
        ASSERT_TRUE(waitFor([] { return !portListening(8081); })) << "port 8081 is taken by someone else";
        args.insert(args.begin(), {"--live-base", "61"});
        origin = std::make_unique<OriginProcess>(args);
        pages = std::make_unique<PageServer>(std::string(VQ_SOURCE_DIR) + "/examples", "middleware.html",
                                             std::vector<std::string>{"origin=" + origin->hostPort()});
        w.proxy = &proxy;
        w.options.window.width = 1280;
        w.options.window.height = 720;
        ASSERT_TRUE(w.start(pages->host())) << "no window";
        person = std::make_unique<Person>(w);
        ASSERT_TRUE(w.waitForPage("lines.join('|').indexOf('ready; streams from') >= 0"));
        // Every player event the page hears, kept whole (the page shows the last ten).
        w.eval("var heard = []; var shown = onPlayer;"
               " onPlayer = function (t, n, v) { heard.push(n + ':' + v); shown(t, n, v); }; 'kept'");
    }
    // The page heard of no end and no error of the stream.
    void heardItPlayOn() {
        const std::string events = "," + w.eval("heard.join(',')") + ",";
        EXPECT_EQ(events.find(",end_reached:"), std::string::npos) << events;
        EXPECT_EQ(events.find(",encountered_error:"), std::string::npos) << events;
    }

    // Presses a stream's button and waits for its first picture; the player's
    // position then.
    double play(const std::string& button) {
        person->clickPageButton(button);
        EXPECT_TRUE(w.runUntil([&] { return w.screen->moviePlayer()->hasPicture(); }, 60s)) << w.consoleLog();
        EXPECT_TRUE(w.runUntil([&] { return w.screen->moviePlayer()->position() > 0; }, 20s));
        return w.screen->moviePlayer()->position();
    }
    // Plays until the player's position is `seconds` past `from`.
    bool playsTo(double from, double seconds) {
        return w.runUntil([&] { return w.screen->moviePlayer()->position() >= from + seconds; },
                          std::chrono::seconds(int(seconds) + 60));
    }
    // Two screen reads of the picture (below the page's panel) differ.
    bool pictureMoves() {
        const Picture first = windowPicture(w);
        const auto deadline = std::chrono::steady_clock::now() + patience(10s);
        while (std::chrono::steady_clock::now() < deadline) {
            const Picture next = windowPicture(w);
            if (changedIn(first, next, 0, first.height * 2 / 3, first.width, first.height) > 100) return true;
        }
        return false;
    }
    // Watches for 90 s of the stream, the picture moving at 30, 60 and 90.
    void watch(const std::string& button) {
        const double start = play(button);
        for (int mark : {30, 60, 90}) {
            SCOPED_TRACE(testing::Message() << button << " at " << mark << " s");
            ASSERT_TRUE(playsTo(start, mark)) << "the position stands at " << w.screen->moviePlayer()->position();
            EXPECT_TRUE(pictureMoves()) << "the picture stands still";
        }
        heardItPlayOn();
    }
};

TEST_F(StreamRoad, VodThroughTheProxyStillMovesAfterNinetySeconds) {
    open();
    watch("VOD proxy=1");
}

TEST_F(StreamRoad, LiveThroughTheProxyStillMovesAfterNinetySeconds) {
    open();
    watch("Live proxy=1");
}

// The media's own timestamps, which jump back 60 s where its six chunks start
// again (an encoder's restart): the picture plays on over the jump.
TEST_F(StreamRoad, AStreamWhoseTimestampsJumpSixtySecondsBackPlaysOn) {
    open({"--timestamps", "repeat"});
    const double start = play("VOD proxy=1");
    ASSERT_TRUE(playsTo(start, 70)) << "the position stands at " << w.screen->moviePlayer()->position();
    EXPECT_TRUE(pictureMoves());
    EXPECT_NE(w.consoleLog().find("timestamps jumped by -60.0 s"), std::string::npos);
    heardItPlayOn();
}

// The desktop resizes the window while a stream plays (its rotation): the
// picture, fitted into the window ("Fit"), is laid out again at the new size:
// bars of the window's black beside it where the window is wider than the
// picture, below and above it where it is taller.
TEST_F(StreamRoad, AResizedWindowLaysThePictureOutAtItsNewSize) {
    open();
    play("VOD proxy=1");
    person->clickPageButton("Fit");
    ASSERT_TRUE(w.runUntil([&] { return w.screen->now_scalingMode() == "1"; }));
    struct Shape {
        int width, height;
        // A box of the window's black beside the picture, and one of the picture.
        int bar[4], picture[4];
    } shapes[] = {
        // 1200x400: the 16:9 picture is 711 wide, from x = 244 to 956.
        {1200, 400, {985, 150, 1195, 395}, {420, 150, 930, 395}},
        // 500x700: the picture is 281 high, from y = 210 to 490 (boxes right
        // of the page's panel).
        {500, 700, {345, 515, 495, 695}, {345, 230, 495, 470}},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        person->resizeWindow(s.width, s.height);
        bool black = false;
        std::size_t in = 0;
        int width = 0, height = 0;
        const auto laidOut = [&] {
            const Picture p = windowPicture(w);
            width = p.width;
            height = p.height;
            if (width != s.width || height != s.height) return false;
            black = blackIn(p, s.bar[0], s.bar[1], s.bar[2], s.bar[3]);
            in = coloursIn(p, s.picture[0], s.picture[1], s.picture[2], s.picture[3]);
            return black && in > 6;
        };
        EXPECT_TRUE(w.runUntil(laidOut, 15s)) << "window " << width << "x" << height << ", black beside the picture "
                                              << black << ", colours in it " << in;
    }
}

}  // namespace
