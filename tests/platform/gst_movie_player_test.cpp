// The GStreamer movie player on real media files (made with ffmpeg), headless:
// fake sinks that keep to the clock, so playback takes real time.
#include "platform/gst_movie_player.hpp"
#include "support/files.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velquor::platform;
namespace names = player_notifications;

namespace {

struct Seen {
    std::string name;
    nlohmann::json info;
    PlayerState state;
    unsigned bits;
    bool picture;
    double duration;
    bool onMainThread;
};

struct GstPlayerTest : ::testing::Test {
    static vqtest::TempDir* media;
    static void SetUpTestSuite() {
        media = new vqtest::TempDir("vqgst");
        for (auto [name, seconds] : {std::pair<const char*, int>{"two.ts", 2}, {"one.ts", 1}}) {
            vqtest::ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f",
                                         "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000", "-t", std::to_string(seconds),
                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                                         "aac", "-f", "mpegts", (media->path() / name).string()});
            ffmpeg.waitExit(std::chrono::seconds(60));
        }
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<SystemClock>());
    std::unique_ptr<NotificationCenter> center;
    std::unique_ptr<GstMoviePlayer> player;
    std::vector<NotificationCenter::Observation> observations;
    std::vector<Seen> seen;

    void SetUp() override {
        std::string why;
        if (!GstMoviePlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
        ASSERT_TRUE(std::filesystem::exists(media->path() / "two.ts")) << "ffmpeg made no media";
        loop->bindToCurrentThread();
        center = std::make_unique<NotificationCenter>(loop);
        player = std::make_unique<GstMoviePlayer>(*center, loop);
        for (const char* name : {names::kFinished, names::kLoadChanged, names::kStateChanged,
                                 names::kPictureChanged, names::kDurationKnown})
            observations.push_back(center->observe(name, player.get(), [this](const Notification& n) {
                seen.push_back({n.name, n.info, player->playerState(), player->loadBits(), player->hasPicture(),
                                player->duration(), loop->isCurrent()});
            }));
    }
    void TearDown() override {
        observations.clear();
        player.reset();
    }

    static std::string file(const char* name) { return "file://" + (media->path() / name).string(); }
    bool runUntil(const std::function<bool()>& cond, double seconds = 20) {
        auto tick = loop->schedule(velquor::platform::seconds(0.05), velquor::platform::seconds(0.05), [](Timer&) {});
        bool met = loop->runUntil(cond, vqtest::patience(velquor::platform::seconds(seconds)));
        tick->cancel();
        return met;
    }
    const Seen* last(const char* name) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    bool finished() const { return last(names::kFinished) != nullptr; }
};
vqtest::TempDir* GstPlayerTest::media = nullptr;

// GStreamer and its player library are installed (the player's tests below skip
// when they are not; this one says why).
TEST(GstRegistry, PlayerStartsWithItsPlaybackElements) {
    std::string why;
    EXPECT_TRUE(GstMoviePlayer::available(&why)) << why;
}

TEST_F(GstPlayerTest, PlaysAFileToItsEndReportingOnTheMainThread) {
    player->setSource(file("two.ts"));
    player->prepare();
    player->play();
    EXPECT_EQ(player->playerState(), PlayerState::playing);  // at once
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    for (const auto& s : seen) EXPECT_TRUE(s.onMainThread) << s.name;

    auto* load = last(names::kLoadChanged);
    ASSERT_NE(load, nullptr);
    bool couldPlayThrough = false;
    for (const auto& s : seen)
        couldPlayThrough |= s.name == names::kLoadChanged && s.bits == (load_bits::playable | load_bits::playthroughOK);
    EXPECT_TRUE(couldPlayThrough);
    auto* picture = last(names::kPictureChanged);
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->picture);
    auto* duration = last(names::kDurationKnown);
    ASSERT_NE(duration, nullptr);
    EXPECT_NEAR(duration->duration, 2.0, 0.15);

    // The end: the state stops first, then the finish with its reason.
    EXPECT_EQ(seen.back().name, names::kFinished);
    EXPECT_EQ(seen.back().info["reason"], static_cast<int>(FinishReason::playbackEnded));
    EXPECT_EQ(seen[seen.size() - 2].name, names::kStateChanged);
    EXPECT_EQ(seen[seen.size() - 2].state, PlayerState::stopped);
    // (Positions count from the stream's first clock reference, which ffmpeg's
    // MPEG-TS muxer puts 0.7 s before the first picture.)
    EXPECT_NEAR(player->position(), 2.7, 0.25);
}

TEST_F(GstPlayerTest, StopEndsThePlaybackAndNothingOfItFollows) {
    player->setSource(file("two.ts"));
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->duration() > 0 && player->position() > 0.3; }));
    player->seek(100);  // beyond the end: kept inside the stream
    EXPECT_LE(player->position(), player->duration());
    player->stop();
    EXPECT_EQ(player->playerState(), PlayerState::stopped);
    ASSERT_TRUE(finished());
    EXPECT_EQ(last(names::kFinished)->info["reason"], static_cast<int>(FinishReason::playbackEnded));
    EXPECT_EQ(player->loadBits(), load_bits::unknown);
    EXPECT_FALSE(player->hasPicture());
    size_t count = seen.size();
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(seen.size(), count);
    EXPECT_EQ(player->position(), 0.0);
}

TEST_F(GstPlayerTest, ContentThatCannotPlayFinishesWithAnError) {
    player->play();  // no content at all
    ASSERT_TRUE(finished());
    EXPECT_EQ(last(names::kFinished)->info["reason"], static_cast<int>(FinishReason::playbackError));
    seen.clear();

    player->setSource(file("missing.ts"));
    player->play();
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    auto* end = last(names::kFinished);
    EXPECT_EQ(end->info["reason"], static_cast<int>(FinishReason::playbackError));
    EXPECT_FALSE(end->info.value("error", std::string()).empty());
    EXPECT_EQ(end->state, PlayerState::stopped);
}

TEST_F(GstPlayerTest, ReportsOfReplacedContentAreDropped) {
    player->setSource(file("two.ts"));
    player->play();
    ASSERT_TRUE(runUntil([&] { return player->position() > 0.2; }));
    player->setSource(file("one.ts"));
    seen.clear();
    player->play();
    ASSERT_TRUE(runUntil([&] { return finished(); }));
    for (const auto& s : seen) {
        if (s.name == names::kDurationKnown) {
            EXPECT_NEAR(s.duration, 1.0, 0.15);
        }
    }
    EXPECT_EQ(last(names::kFinished)->info["reason"], static_cast<int>(FinishReason::playbackEnded));
    EXPECT_NEAR(player->position(), 1.7, 0.25);
}


// The test origin's programme served directly as HLS, with the media's own
// timestamps: 2 s chunks, six media chunks, so the times jump back 12 s where
// chunk 7 follows chunk 6 (as at an encoder's restart). The picture plays on
// over the jump to the programme's end, on one timeline.
TEST_F(GstPlayerTest, PlaysOnWhereTheStreamsTimestampsJumpBack) {
    vqtest::OriginProcess origin({"--live-base", "1", "--chunk-duration", "2", "--timestamps", "repeat"});
    player->setSource(origin.url("/vod/ch1.m3u8?bandwidth=400&chunk=1&end=8"));
    player->play();
    double furthest = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            furthest = std::max(furthest, player->position());
            return finished();
        },
        40));
    EXPECT_EQ(last(names::kFinished)->info["reason"], static_cast<int>(FinishReason::playbackEnded));
    // 16 s of programme; before the mend the position stood at the jump (12 s)
    // with the picture frozen there.
    EXPECT_GT(furthest, 15.0);
}

}  // namespace
