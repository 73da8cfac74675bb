// The GStreamer clip player on real MP4 files made with ffmpeg, headless: fake
// sinks that keep to the clock, so playback takes real time (every wait bounded).
//   a.mp4  6 s 640x360 25 fps H.264 + AAC, moov in front (150 pictures)
//   b.mp4  a.mp4's first 19,999 bytes (its index and two whole pictures)
//   head.mp4  a.mp4's first 12,000 bytes (its index and part of the first picture)
//   c.mp4  a 1 s clip padded by a trailing "free" box to exactly 20,000 bytes
//   d.mp4  a.mp4 with the moov at the end, cut in half (no moov left)
//   e.mp4  a.mp4 cut in half
#include "platform/gst_clip_player.hpp"
#include "support/clip_media.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace velquor::platform;

namespace {

struct GstClipTest : vqtest::ClipMediaTest<GstClipPlayer> {
    static std::string file(const char* name) { return (media->path() / name).string(); }

    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<SystemClock>());
    std::unique_ptr<GstClipPlayer> player;
    std::vector<ClipStatus> statuses;
    int ends = 0;
    bool observersOnMainThread = true;

    void SetUp() override {
        ClipMediaTest::SetUp();
        if (setUpStopped()) return;
        loop->bindToCurrentThread();
        player = std::make_unique<GstClipPlayer>(loop, scaledOptions());
        player->setStatusObserver([this](ClipStatus s) {
            statuses.push_back(s);
            observersOnMainThread &= loop->isCurrent();
        });
        player->setEndObserver([this] {
            ++ends;
            observersOnMainThread &= loop->isCurrent();
        });
    }
    void TearDown() override { player.reset(); }

    // The product's preroll limit, scaled like the tests' own waits.
    static GstPlayerOptions scaledOptions() {
        GstPlayerOptions options;
        options.prerollLimitSeconds = vqtest::patienceSeconds(options.prerollLimitSeconds);
        return options;
    }

    bool runUntil(const std::function<bool()>& cond, double secs = 20) {
        auto tick = loop->schedule(seconds(0.01), seconds(0.01), [](Timer&) {});
        bool met = loop->runUntil(cond, vqtest::patience(seconds(secs)));
        tick->cancel();
        return met;
    }
    // Opens, waits for ready and plays; the time it took from play to the end.
    double playToEnd(const char* name) {
        player->open(file(name));
        EXPECT_TRUE(runUntil([&] { return player->status() != ClipStatus::unknown; }));
        EXPECT_EQ(player->status(), ClipStatus::ready) << player->failure();
        EXPECT_EQ(player->rate(), 0.0);  // paused at open
        int before = ends;
        auto start = std::chrono::steady_clock::now();
        player->play();
        EXPECT_TRUE(runUntil([&] { return ends > before; }));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(GstClipTest, PlaysToTheEndOnceAndPlaysAgainAfterASeekToTheStart) {
    std::vector<double> heard;
    player->addTimeObserver(seconds(0.5), [&](double t) { heard.push_back(t); });
    double took = playToEnd("a.mp4");
    EXPECT_GT(took, 5.5);  // in real time (slower under a sanitizer)
    EXPECT_LT(took, vqtest::patienceSeconds(12.0));
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 150, 3);
    EXPECT_NEAR(player->currentTime(), 6.0, 0.1);
    EXPECT_EQ(player->rate(), 0.0);
    ASSERT_GE(heard.size(), 8u);
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_GE(heard[i], heard[i - 1]);
    player->pause();  // as the ad does at the end: the time stays there
    runUntil([] { return false; }, 0.3);
    EXPECT_EQ(ends, 1);  // once
    EXPECT_NEAR(player->currentTime(), 6.0, 0.1);

    player->pause();
    player->seek(0);
    EXPECT_EQ(player->currentTime(), 0.0);  // the target, not the old end
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->rate() > 0; }));
    EXPECT_LT(player->currentTime(), 1.0);
    ASSERT_TRUE(runUntil([&] { return ends == 2; }));
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 300, 6);
    EXPECT_EQ(statuses, (std::vector<ClipStatus>{ClipStatus::ready}));
    EXPECT_TRUE(observersOnMainThread);
}

TEST_F(GstClipTest, AFileCutShortEndsWhereItsDataEnds) {
    double took = playToEnd("e.mp4");
    EXPECT_GT(took, 2.5);
    EXPECT_LT(took, vqtest::patienceSeconds(6.0));
    EXPECT_NEAR(player->currentTime(), 2.9, 0.3);
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 73, 5);

    took = playToEnd("c.mp4");  // a new file counts its own frames
    EXPECT_GT(took, 0.7);
    EXPECT_LT(took, vqtest::patienceSeconds(4.0));
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 25, 3);
}

TEST_F(GstClipTest, ExactSeekWhilePausedAndPlayingAfterIt) {
    player->open(file("a.mp4"));
    ASSERT_TRUE(runUntil([&] { return player->status() == ClipStatus::ready; }));
    player->seek(4.0);
    EXPECT_EQ(player->currentTime(), 4.0);
    runUntil([] { return false; }, 0.3);
    EXPECT_NEAR(player->currentTime(), 4.0, 0.001);  // no tolerance: not the key frame at 0
    player->play();
    ASSERT_TRUE(runUntil([&] { return ends == 1; }));
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 50, 4);
}

TEST_F(GstClipTest, AFileWithoutAPictureToShowFailsAndStaysFailed) {
    // (d.mp4 fails on the library's error or, when the library waits, on the
    // preroll limit.)
    for (const char* name : {"head.mp4", "d.mp4", "missing.mp4"}) {
        statuses.clear();
        player->open(file(name));
        ASSERT_TRUE(runUntil([&] { return player->status() == ClipStatus::failed; }, 10)) << name;
        EXPECT_FALSE(player->failure().empty());
        player->play();
        runUntil([] { return false; }, 0.2);
        EXPECT_EQ(player->status(), ClipStatus::failed) << name;
        EXPECT_EQ(player->rate(), 0.0);
        EXPECT_EQ(statuses.back(), ClipStatus::failed) << name;
    }
    EXPECT_EQ(ends, 0);

    // The first 19,999 bytes hold two pictures: it plays them and ends.
    double took = playToEnd("b.mp4");
    EXPECT_LT(took, vqtest::patienceSeconds(2.0));
    EXPECT_LE(player->framesRendered(), 3u);
    EXPECT_LT(player->currentTime(), 0.2);
}

TEST_F(GstClipTest, VolumeAndMuteReachThePipeline) {
    player->setVolume(0.05);  // before open: given at open
    player->open(file("a.mp4"));
    EXPECT_NEAR(player->pipelineVolume(), 0.05, 1e-6);
    EXPECT_FALSE(player->pipelineMuted());
    player->setMuted(true);
    player->setVolume(0.5);
    EXPECT_TRUE(player->pipelineMuted());
    EXPECT_NEAR(player->pipelineVolume(), 0.5, 1e-6);
}

TEST_F(GstClipTest, TheDiscovererReadsWholeAndCutFilesButNotALostIndex) {
    std::ofstream(file("text.mp4"), std::ios::binary) << "not a movie";
    struct Case {
        const char* name;
        double seconds;
    };
    for (Case c : {Case{"a.mp4", 6.0}, {"e.mp4", 6.0}, {"c.mp4", 1.0}, {"d.mp4", 0}, {"text.mp4", 0},
                   {"missing.mp4", 0}})
        EXPECT_NEAR(probeMediaDuration(file(c.name), vqtest::patienceSeconds(5.0)), c.seconds, 0.0015) << c.name;
}

}  // namespace

// The library reads the duration as the position just before it reports the
// end: a cut file must not seem to have played to its declared end.
TEST_F(GstClipTest, CutFileNeverReadsPastItsLastPicture) {
    player->open(file("e.mp4"));
    ASSERT_TRUE(runUntil([&] { return player->status() == ClipStatus::ready; }));
    player->play();
    double furthest = 0;
    ASSERT_TRUE(runUntil([&] {
        furthest = std::max(furthest, player->currentTime());
        return ends > 0;
    }));
    EXPECT_GT(furthest, 2.5);
    EXPECT_LT(furthest, 3.2);
}
