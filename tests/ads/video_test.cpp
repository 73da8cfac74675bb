// The ad video on scripted clip players, ticked as the core's 0.125 s timer
// ticks it: the file checks, the progress marks, the end of the item, the
// watchdog, player rebuilds, re-playing a stalled player, replay and the
// locked pause.
#include "ads/presentation/zlv_video.hpp"

#include "video_fixture.hpp"

#include <gtest/gtest.h>

#include <utility>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Event types as typeDesc names them, for comparing with the fixture's event lists.
const std::string kStart = "ZLVEventVideoStart", kFirst = "ZLVEventVideoFirstQuartile",
                  kMid = "ZLVEventVideoMidPoint", kThird = "ZLVEventVideoThirdQuartile",
                  kComplete = "ZLVEventVideoComplete", kCancel = "ZLVEventAdCancel";

// Shown and ready, so that the ticks read positions.
void startPlaying(adstest::VideoFixture& f) {
    // An ASSERT in a void helper returns only from the helper, so the calling test carries on
    // after a failed show.
    ASSERT_TRUE(f.video->show(f.container.get()));
    f.player->setStatus(pf::ClipStatus::ready);
}

// Keeps the three quartile marks and the completion, oldest first, and drops the start, the cancel
// and every other type.
std::vector<std::string> marks(const adstest::VideoFixture& f) {
    std::vector<std::string> out;
    for (const auto& e : f.events())
        if (e == kFirst || e == kMid || e == kThird || e == kComplete) out.push_back(e);
    return out;
}

}  // namespace

// Show clears the container, adds the player view and the countdown, and queues the start event at
// once. actualState stays at 0 until the player reports ready.
TEST(ZLVVideo, ShowPutsThePlayerAndHiddenCountdownInTheContainerAndStarts) {
    adstest::VideoFixture f;
    f.container->addChild(std::make_shared<pf::View>());
    ASSERT_TRUE(f.video->show(f.container.get()));
    ASSERT_EQ(f.container->children().size(), 2u);  // the old view went
    EXPECT_EQ(f.container->children()[0], f.video->playerView());
    EXPECT_EQ(f.container->children()[1], f.video->timer());
    EXPECT_TRUE(f.video->timer()->hidden);
    // A 39 by 39 countdown at the left edge, with its top at 320 - 39 = 281 so that it sits on the
    // container's bottom.
    EXPECT_EQ(f.video->timer()->frame(), pf::Rect::make(0, 320 - 39, 39, 39));
    EXPECT_EQ(f.video->playerView()->player(), f.player);
    EXPECT_EQ(f.video->desiredState(), 1);
    EXPECT_EQ(f.video->actualState(), 0);
    EXPECT_EQ(f.events(), std::vector<std::string>{kStart});
    f.player->setStatus(pf::ClipStatus::ready);
    // Becoming ready alone moves actualState to 1 and the rate to 1, before any tick.
    EXPECT_EQ(f.video->actualState(), 1);
    EXPECT_EQ(f.player->rate(), 1.0);
    // The first tick reads a position and unhides the countdown, fading it to 0.85 alpha over 0.5
    // s.
    f.tickAt(0.125);
    EXPECT_FALSE(f.video->timer()->hidden);
    const auto* fade = f.a.app->animator().lastFor(f.video->timer().get());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(*fade->to.alpha, 0.85);
    EXPECT_EQ(fade->duration, 0.5);
}

TEST(ZLVVideo, ProgressMarks) {
    struct Row {
        const char* name;
        double duration;
        double start;  // setPlaybackPosition before show; < 0: none
        std::vector<double> positions;
        std::vector<std::string> expected;
        double seek;
    };
    // For a 30 s file the quarter points are 7.5, 15 and 22.5, and a mark fires once a tick
    // reaches its point, several marks in one tick if needed. Starting at 14.7 seeks to 14, which
    // is already past 7.5, so the first quartile is never reported.
    const std::vector<Row> rows = {
        {"one by one", 30, -1, {7.4, 7.5, 15, 22.5}, {kFirst, kMid, kThird}, 0},
        {"several in one tick", 30, -1, {27.0}, {kFirst, kMid, kThird}, 0},
        {"start 14.7 seeks to 14, no first quartile", 30, 14.7, {14.8, 15.0, 22.5}, {kMid, kThird}, 14},
        {"duration 0: all at the first tick past 0.009", 0, -1, {0.009, 0.01}, {kFirst, kMid, kThird}, 0},
    };
    for (const auto& r : rows) {
        // The declared and probed durations match, so the file check passes.
        adstest::VideoFixture f(json{{"duration", r.duration}});
        f.probed = r.duration;
        if (r.start >= 0) f.video->setPlaybackPosition(r.start);
        startPlaying(f);
        EXPECT_EQ(f.player->lastSeek, r.seek) << r.name;
        for (double p : r.positions) f.tickAt(p);
        EXPECT_EQ(marks(f), r.expected) << r.name;
        // The ninety-percent flag is expected once a position reaches 27, which is 90% of 30, and
        // always for a zero duration.
        EXPECT_EQ(f.ad->play().ninetyPercentVideoPlayback, r.duration == 0 || r.positions.back() >= 27) << r.name;
    }
}

// The rows bracket each check. 19999 bytes is refused as corrupted while 20000 plays. Against a
// declared 30, a probe of 31.9 plays while 32.0 and 28.9 are refused. A probe of 0 is refused as
// well.
TEST(ZLVVideo, FileChecks) {
    struct Row {
        std::int64_t size;
        int declared;
        double probed;
        const char* failure;  // nullptr: plays
    };
    const Row rows[] = {
        {19999, 30, 30, "Corrupted video file, skipping ad"},
        {20000, 30, 30, nullptr},
        {600000, 30, 31.9, nullptr},
        {600000, 30, 32.0, "Invalid video file duration, skipping ad"},
        {600000, 30, 28.9, "Invalid video file duration, skipping ad"},  // whole seconds: 28
        {600000, 8, 6.0, "Invalid video file duration, skipping ad"},
        {600000, 6, 0.0, "Invalid video file duration, skipping ad"},  // unreadable
    };
    for (const auto& r : rows) {
        adstest::VideoFixture f(json{{"duration", r.declared}}, r.size);
        f.probed = r.probed;
        const bool shown = f.video->show(f.container.get());
        EXPECT_EQ(shown, r.failure == nullptr) << r.size << " " << r.probed;
        if (r.failure) {
            EXPECT_EQ(f.log.count(r.failure), 1u) << r.size << " " << r.probed;
            // A refused file is stopped before any player is built or any start is queued.
            EXPECT_EQ(f.playersMade, 0);
            EXPECT_EQ(f.count(kStart), 0u);
        } else {
            EXPECT_EQ(f.playersMade, 1);
        }
    }
}

// While the ad waits in a ready zone its video has a player opened on the file,
// paused; the show takes it: ready already, it plays at once; still on its
// way, it plays once ready; failed, the show builds a player of its own.
TEST(ZLVVideo, AShowTakesThePlayerPrerolledOnItsFile) {
    for (auto status : {pf::ClipStatus::ready, pf::ClipStatus::unknown, pf::ClipStatus::failed}) {
        adstest::VideoFixture f;
        int probes = 0;
        // This probe counts its calls, which shows whether the show checks the file again.
        f.a.app->setMediaDurationProbe([&probes](const std::string&) { return ++probes, 30.0; });
        f.video->preroll();
        // A second preroll while one player is held builds no new player.
        f.video->preroll();
        ASSERT_EQ(f.playersMade, 1);
        auto prerolled = f.player;
        EXPECT_EQ(prerolled->path(), f.video->getAsset(3)->contentPath().string());
        // A prerolled player is open on the file but not playing.
        EXPECT_FALSE(prerolled->wantsToPlay());
        // unknown is left as the player starts, standing for a player that is still loading.
        if (status != pf::ClipStatus::unknown) prerolled->setStatus(status, "broken");
        ASSERT_TRUE(f.video->show(f.container.get()));
        const int label = static_cast<int>(status);
        if (status == pf::ClipStatus::failed) {
            EXPECT_EQ(f.playersMade, 2) << label;
            // A failed preroll is dropped: the show builds its own player and probes the file
            // again.
            EXPECT_EQ(probes, 2) << label;
            continue;
        }
        EXPECT_EQ(f.playersMade, 1) << label;
        // Otherwise the show reuses the preroll's check and takes its player, leaving no prerolled
        // player behind.
        EXPECT_EQ(probes, 1) << label;
        EXPECT_EQ(f.video->player(), prerolled) << label;
        EXPECT_EQ(f.video->prerolledPlayer(), nullptr) << label;
        if (status == pf::ClipStatus::unknown) {
            // A player that is still loading does not play until it reports ready.
            EXPECT_FALSE(prerolled->wantsToPlay());
            prerolled->setStatus(pf::ClipStatus::ready);
        }
        EXPECT_TRUE(prerolled->wantsToPlay()) << label;
        EXPECT_EQ(f.video->actualState(), 1) << label;
    }
}

TEST(ZLVVideo, AFileThatWouldNotPlayIsNotPrerolled) {
    // Each pair is a file that fails one check: too small, or probed as too long.
    for (const auto& [size, probed] : {std::pair{std::int64_t{19999}, 30.0}, std::pair{std::int64_t{600000}, 32.0}}) {
        adstest::VideoFixture f(json::object(), size);
        f.probed = probed;
        f.video->preroll();
        EXPECT_EQ(f.playersMade, 0) << size << " " << probed;
        EXPECT_FALSE(f.video->show(f.container.get()));  // the show says why, as before
    }
}

// For a 6 s file, the tick at 5.6 is within 0.5 s of the end, so the end of the item is a
// completion. All three marks come ahead of it, there is no cancel, and the desired state drops to
// 0.
TEST(ZLVVideo, EndOfItemNearTheFilesEndCompletesWithTheMissedMarks) {
    adstest::VideoFixture f(json{{"duration", 6}});
    f.probed = 6.0;
    startPlaying(f);
    f.tickAt(1.0);
    f.tickAt(5.6);  // the last tick within 0.5 s of the end
    f.player->finish();
    EXPECT_EQ(marks(f), (std::vector<std::string>{kFirst, kMid, kThird, kComplete}));
    EXPECT_TRUE(f.ad->play().ninetyPercentVideoPlayback);
    EXPECT_EQ(f.video->desiredState(), 0);
    EXPECT_EQ(f.count(kCancel), 0u);
}

TEST(ZLVVideo, EndOfItemFarFromTheFilesEndIsACancel) {
    adstest::VideoFixture f(json{{"duration", 6}});
    f.probed = 6.0;
    startPlaying(f);
    f.tickAt(1.0);
    // 2.9 is more than 0.5 s short of the 6 s end, so the end of the item is a cancel. Only the
    // 1.5 first quartile was passed, not the 3.0 midpoint.
    f.tickAt(2.9);  // the file broke off
    f.player->finish();
    EXPECT_EQ(marks(f), (std::vector<std::string>{kFirst}));
    EXPECT_EQ(f.count(kComplete), 0u);
    EXPECT_EQ(f.count(kCancel), 1u);
}

// The move to 1.0 clears the count and 19 frozen ticks bring it to 19. Ticks while paused leave it
// alone, and resume seeks to the whole second, 1.0. The tick that reaches 21 queues the single
// cancel, later frozen ticks queue no other, and a move clears the count.
TEST(ZLVVideo, WatchdogCountsFrozenTicksAndFiresOncePerShowing) {
    adstest::VideoFixture f;
    startPlaying(f);
    f.tickAt(1.0);
    f.ticks(19);
    EXPECT_EQ(f.video->watchdog(), 19);
    f.video->pause(false);  // a pause neither counts nor clears
    f.ticks(5);
    EXPECT_EQ(f.video->watchdog(), 19);
    f.video->resume();
    EXPECT_EQ(f.player->lastSeek, 1.0);
    f.ticks(1);
    EXPECT_EQ(f.video->watchdog(), 20);
    EXPECT_EQ(f.count(kCancel), 0u);
    f.ticks(1);
    EXPECT_EQ(f.video->watchdog(), 21);
    EXPECT_EQ(f.count(kCancel), 1u);
    f.ticks(3);
    EXPECT_EQ(f.count(kCancel), 1u);
    f.tickAt(1.125);  // moving again clears it
    EXPECT_EQ(f.video->watchdog(), 0);
}

// The player stays in unknown status, and its ticks count as frozen too, so the cancel comes on
// the 21st.
TEST(ZLVVideo, WatchdogCountsAPlayerThatNeverGetsReady) {
    adstest::VideoFixture f;
    ASSERT_TRUE(f.video->show(f.container.get()));
    f.ticks(20);
    EXPECT_EQ(f.count(kCancel), 0u);
    f.ticks(1);
    EXPECT_EQ(f.video->watchdog(), 21);
    // The log holds this message at least once.
    EXPECT_FALSE(f.log.count("The ad video stopped moving") == 0);
}

TEST(ZLVVideo, WatchdogWaitsTheTicksTheCoreWasGiven) {
    // A slow machine's core waits longer for a player to get ready; a count
    // below one still waits one tick.
    for (const auto& [given, waited] : {std::pair{60, 60}, std::pair{0, 1}}) {
        // given is passed as the core's watchdog tick count. A count of 60 waits 60 ticks and a
        // count of 0 waits 1, with the cancel coming on the last tick counted.
        adstest::VideoFixture f(json::object(), 600000, json::object(), nullptr, given);
        ASSERT_TRUE(f.video->show(f.container.get()));
        f.ticks(waited - 1);
        EXPECT_EQ(f.count(kCancel), 0u) << given;
        f.ticks(1);
        EXPECT_EQ(f.count(kCancel), 1u) << given;
    }
}

TEST(ZLVVideo, FailedPlayersAreRebuiltUpToTen) {
    adstest::VideoFixture f;
    f.video->setPlaybackPosition(3.6);
    ASSERT_TRUE(f.video->show(f.container.get()));
    // f.player follows the newest player the maker built, so each failure hits the current one.
    // After nine failures the tenth player exists, and later failures rebuild nothing.
    for (int i = 0; i < 12; ++i) f.player->setStatus(pf::ClipStatus::failed, "broken");
    EXPECT_EQ(f.playersMade, 10);
    EXPECT_EQ(f.video->playersBuilt(), 10);
    EXPECT_EQ(f.player->lastSeek, 3.0);  // each new player seeks back to the whole second
    EXPECT_EQ(f.player->status(), pf::ClipStatus::failed);  // the last one stays
    f.video->reset();
    // reset clears the build count for a later show.
    EXPECT_EQ(f.video->playersBuilt(), 0);
}

TEST(ZLVVideo, StalledPlayerIsToldToPlayAgain) {
    adstest::VideoFixture f;
    startPlaying(f);
    const int before = f.player->playCount;
    // At rate 0.05 the tick calls play again, but at 0.1 it does not. A paused video is left alone
    // even at rate 0.
    f.player->setRate(0.05);
    f.tickAt(1.0);
    EXPECT_EQ(f.player->playCount, before + 1);
    f.player->setRate(0.1);
    f.tickAt(1.1);
    EXPECT_EQ(f.player->playCount, before + 1);
    f.video->pause(false);  // not while paused
    f.player->setRate(0);
    f.tickAt(1.1);
    EXPECT_EQ(f.player->playCount, before + 1);
}

TEST(ZLVVideo, ResumeWhileLockedDoesNothing) {
    adstest::VideoFixture f;
    startPlaying(f);
    f.tickAt(4.7);
    f.video->pause(true);
    // The seek count shows whether the locked resume sought.
    const int seeks = f.player->seekCount;
    f.video->resume();
    EXPECT_EQ(f.video->desiredState(), 2);
    EXPECT_EQ(f.player->seekCount, seeks);
    f.video->unlockPause();
    f.video->resume();
    EXPECT_EQ(f.video->desiredState(), 1);
    // Once unlocked, resume seeks back from 4.7 to the whole second, 4.0, and plays at rate 1.
    EXPECT_EQ(f.player->lastSeek, 4.0);
    EXPECT_EQ(f.player->rate(), 1.0);
}

TEST(ZLVVideo, ReplayReportsTheStartAndEveryMarkAgain) {
    // video_events_on_replays makes the replay queue its start and every mark again.
    adstest::VideoFixture f(json{{"duration", 6}}, 600000, {{"video_events_on_replays", true}});
    f.probed = 6.0;
    startPlaying(f);
    f.tickAt(5.9);
    f.player->finish();
    ASSERT_EQ(f.count(kComplete), 1u);
    // replay seeks to 0, plays at rate 1 and queues a second start.
    f.video->replay();
    EXPECT_TRUE(f.video->replaying());
    EXPECT_EQ(f.player->lastSeek, 0.0);
    EXPECT_EQ(f.player->rate(), 1.0);
    EXPECT_EQ(f.count(kStart), 2u);
    // 3.0 passes the 1.5 and 3.0 points, 5.9 passes the 4.5 point, and finish then completes.
    f.tickAt(3.0);
    f.tickAt(5.9);
    f.player->finish();
    EXPECT_EQ(marks(f), (std::vector<std::string>{kFirst, kMid, kThird, kComplete, kFirst, kMid, kThird, kComplete}));
    auto all = f.core->eventManager()->events();
    // The raw list is newest first, so front() is the last event the replay queued, and its
    // payload carries replay as true.
    EXPECT_EQ(all.front()->payload().value("replay", false), true);
}
