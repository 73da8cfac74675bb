// The ad video on the real GStreamer clip player with media made by ffmpeg,
// ticked every 0.125 s of real time as the core ticks it: what each file comes
// to (played to its completion, refused before playing, or broken off).
#include "ads/presentation/zlv_video.hpp"
#include "platform/gst_clip_player.hpp"
#include "support/clip_media.hpp"
#include "support/time_budget.hpp"

#include "video_fixture.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Each play swaps in the real player and the real duration probe, copies a media file over the
// cached video, and then ticks the video itself on a 0.125 s timer until a completion or a cancel
// is queued.
struct RealVideo : vqtest::ClipMediaTest<pf::GstClipPlayer> {
    struct Outcome {
        bool shown = false;
        bool complete = false;
        bool cancel = false;
        double seconds = 0;  // from show to the end of the play
        // The frame count read at the latest tick from whichever player the video holds at that
        // moment.
        std::uint64_t frames = 0;
    };

    // Shows the video of `file` and ticks it
    // until it completes or is given up (at most 20 s).
    Outcome play(const char* file, adstest::VideoFixture& f) {
        auto loop = f.a.app->mainLoopPtr();
        // This replaces the fixture's scripted maker, so f.player is no longer updated and the
        // video's own player() must be read instead. The loop is captured so that every real
        // player runs on the app's main loop.
        f.a.app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
        f.a.app->setMediaDurationProbe(vqtest::realMediaDuration);
        // The real file overwrites the placeholder bytes the fixture wrote at the asset's content
        // path, so the size and duration checks see the real media.
        std::filesystem::copy_file(media->path() / file, f.video->getAsset(3)->contentPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        Outcome o;
        // Timing starts before show, so a refused file reports close to zero seconds.
        const auto start = std::chrono::steady_clock::now();
        o.shown = f.video->show(f.container.get());
        // A play is over once either a completion or a cancel event has been queued.
        auto ended = [&] { return f.count("ZLVEventVideoComplete") + f.count("ZLVEventAdCancel") > 0; };
        if (o.shown) {
            // Nothing else ticks the video here, so this repeating timer stands in for the core's
            // tick. The player is looked up on every tick because a failed one can be rebuilt.
            auto tick = loop->schedule(pf::seconds(0.125), pf::seconds(0.125), [&](pf::Timer&) {
                f.video->update(nullptr);
                if (f.video->player()) o.frames = f.video->player()->framesRendered();
            });
            // The result of runUntil is not checked. A play that neither completes nor cancels
            // within the patience shows up as both flags being false.
            loop->runUntil(ended, vqtest::patience(pf::seconds(20)));
            // The timer's callback captures this frame's locals by reference, so it must be
            // cancelled before play returns.
            tick->cancel();
        }
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.complete = f.count("ZLVEventVideoComplete") > 0;
        o.cancel = f.count("ZLVEventAdCancel") > 0;
        return o;
    }
};

// A fixture whose application runs on the system clock.
struct RealFixture : adstest::VideoFixture {
    // The row's declared duration goes into the video dictionary. The system clock and the tick
    // count from realWatchdogTicks make the watchdog run against real time.
    explicit RealFixture(double declared)
        : adstest::VideoFixture(json{{"duration", declared}}, 600000, json::object(),
                                std::make_shared<pf::SystemClock>(), adstest::realWatchdogTicks()) {}
};

}  // namespace

TEST_F(RealVideo, OutcomeByFile) {
    struct Row {
        const char* file;
        double declared;
        const char* refusal;  // nullptr: shown
        bool complete;
    };
    // a.mp4 plays when declared as 6 but is refused when declared as 8, so the declared duration
    // is checked against the probed one. The expected log text names which check refused each
    // file.
    const Row rows[] = {
        {"a.mp4", 6, nullptr, true},
        {"a.mp4", 8, "Invalid video file duration, skipping ad", false},
        {"d.mp4", 6, "Invalid video file duration, skipping ad", false},
        {"b.mp4", 6, "Corrupted video file, skipping ad", false},
        {"c.mp4", 1, nullptr, true},
        {"e.mp4", 6, nullptr, false},  // breaks off after about 2.9 s: a cancel
    };
    for (const auto& r : rows) {
        RealFixture f(r.declared);
        const Outcome o = play(r.file, f);
        const std::string what = std::string(r.file) + " as " + std::to_string(r.declared);
        // Refused rows must not be shown, must log their refusal exactly once and must queue no
        // start. Shown rows queue one start and end in exactly one of completion or cancel.
        EXPECT_EQ(o.shown, r.refusal == nullptr) << what;
        if (r.refusal) {
            EXPECT_EQ(f.log.count(r.refusal), 1u) << what;
            EXPECT_EQ(f.count("ZLVEventVideoStart"), 0u) << what;
            continue;
        }
        EXPECT_EQ(f.count("ZLVEventVideoStart"), 1u) << what;
        EXPECT_EQ(o.complete, r.complete) << what;
        EXPECT_EQ(o.cancel, !r.complete) << what;
    }
}

// The 6 s file must render at least 140 frames over at least 5.5 s of wall time. Its first-party
// events whose type begins with ZLVEventVideo (rfind at 0 is a prefix test) must be exactly the
// start, the three marks and the completion, in that order.
TEST_F(RealVideo, WholeFilePlaysItsFramesWithEveryMarkBeforeTheCompletion) {
    RealFixture f(6);
    const Outcome o = play("a.mp4", f);
    ASSERT_TRUE(o.complete);
    EXPECT_GE(o.frames, 140u);
    EXPECT_GE(o.seconds, 5.5);
    std::vector<std::string> seen;
    for (const auto& e : f.events())
        if (e.rfind("ZLVEventVideo", 0) == 0) seen.push_back(e);
    EXPECT_EQ(seen, (std::vector<std::string>{"ZLVEventVideoStart", "ZLVEventVideoFirstQuartile",
                                              "ZLVEventVideoMidPoint", "ZLVEventVideoThirdQuartile",
                                              "ZLVEventVideoComplete"}));
    EXPECT_TRUE(f.ad->play().ninetyPercentVideoPlayback);
}

// e.mp4 breaks off, so the play ends with a cancel after at least 2.5 s of wall time and within
// the patience for 6 s, with between 60 and 80 frames shown.
TEST_F(RealVideo, FileBreakingOffIsCancelledAfterWhatItShowed) {
    RealFixture f(6);
    const Outcome o = play("e.mp4", f);
    ASSERT_TRUE(o.cancel);
    EXPECT_FALSE(o.complete);
    EXPECT_GE(o.seconds, 2.5);
    EXPECT_LT(o.seconds, vqtest::patienceSeconds(6.0));
    EXPECT_GE(o.frames, 60u);
    EXPECT_LE(o.frames, 80u);
}

// A whole play on the real player and the core's own 0.125 s tick: the marks
// at their positions, the skip button at the first tick past its delay, the
// end card, a replay playing the file again, and the card dissolving.
TEST_F(RealVideo, PlayRoadWithReplayAndDissolve) {
    // An end card that dissolves after a delay of 1, with a static 480 by 320 layer carrying a
    // replay button whose click runs the replay command.
    json cardDict = {{"enabled", true},
                     {"dissolve", true},
                     {"dissolve_delay", 1},
                     {"static",
                      {{"enabled", true},
                       {"width", 480},
                       {"height", 320},
                       {"replay", {{"enabled", true}, {"width", 40}, {"height", 20}, {"event", "replay"},
                                   {"click_action", "replay"}, {"click_action_type", "command"}}}}}};
    // The skip button is unhidden after a delay of 2, and video_events_on_replays makes the replay
    // queue its start and marks again.
    adstest::VideoFixture f(json{{"duration", 6}, {"skip_video", {{"enabled", true}, {"delay", 2}, {"width", 40},
                                                                 {"height", 30}}}},
                            600000, {{"companion_ad", cardDict}, {"video_events_on_replays", true}},
                            std::make_shared<pf::SystemClock>(), adstest::realWatchdogTicks());
    auto loop = f.a.app->mainLoopPtr();
    // The maker and probe are replaced before startPlay, so the play builds a real player.
    f.a.app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
    f.a.app->setMediaDurationProbe(vqtest::realMediaDuration);
    std::filesystem::copy_file(media->path() / "a.mp4", f.video->getAsset(3)->contentPath(),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(f.startPlay());
    // The ad is in state 2 right after the start; the waits below end when it reaches state 3,
    // after which a completion and the card are expected.
    ASSERT_EQ(f.ad->state(), 2);

    // Where the player was when each thing was first seen.
    std::map<std::string, double> seenAt;
    std::uint64_t frames = 0;
    // Every 0.01 s, much finer than the 0.125 s tick, this records the player position at which
    // each mark and the unhidden skip button were first seen. It also keeps the highest frame
    // count reported by any player.
    auto watch = loop->schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        auto player = f.video->player();
        if (!player) return;
        frames = std::max(frames, player->framesRendered());
        for (const char* e : {"ZLVEventVideoFirstQuartile", "ZLVEventVideoMidPoint", "ZLVEventVideoThirdQuartile"})
            if (f.count(e) > 0 && !seenAt.count(e)) seenAt[e] = player->currentTime();
        auto skip = std::dynamic_pointer_cast<ZLVSkipVideoButton>(f.video->getChild(ZLVVideo::kSkipSlot));
        if (skip && skip->button() && !skip->button()->hidden && !seenAt.count("skip"))
            seenAt["skip"] = player->currentTime();
    });
    ASSERT_TRUE(loop->runUntil([&] { return f.ad->state() == 3; }, vqtest::patience(pf::seconds(15))));
    // Each expected position is its quarter point of the 6 s file plus one 0.125 s tick: 1.5 +
    // 0.125 = 1.625, 3.0 + 0.125 = 3.125 and 4.5 + 0.125 = 4.625. The tolerance is a little over
    // one tick.
    EXPECT_NEAR(seenAt["ZLVEventVideoFirstQuartile"], 1.625, 0.13);
    EXPECT_NEAR(seenAt["ZLVEventVideoMidPoint"], 3.125, 0.13);
    EXPECT_NEAR(seenAt["ZLVEventVideoThirdQuartile"], 4.625, 0.13);
    // The skip button appears only after its 2 s delay, and by 2.3 at the latest.
    EXPECT_GT(seenAt["skip"], 2.0);
    EXPECT_LE(seenAt["skip"], 2.3);
    EXPECT_TRUE(f.ad->play().ninetyPercentVideoPlayback);
    EXPECT_EQ(f.count("ZLVEventVideoComplete"), 1u);
    EXPECT_GE(frames, 140u);
    auto card = std::dynamic_pointer_cast<ZLVCompanionAd>(f.ad->getChild(ZLVAd::kEndCardSlot));
    ASSERT_NE(card->background(), nullptr);
    // The card's background is placed in the core's other container.
    EXPECT_EQ(card->background()->parent(), f.core->otherContainer().get());

    // The replay command puts the ad back in state 2 and plays the file again.
    f.ad->performAction("replay", "command");
    ASSERT_EQ(f.ad->state(), 2);
    ASSERT_TRUE(loop->runUntil([&] { return f.ad->state() == 3; }, vqtest::patience(pf::seconds(15))));
    // frames is a maximum over all reads, so reaching 280 means some player's count climbed to
    // twice the first play's floor.
    EXPECT_GE(frames, 280u);  // the file played again
    EXPECT_EQ(f.count("ZLVEventVideoComplete"), 2u);
    // events() lists the newest first, so the card-shown event was queued after the second
    // completion.
    EXPECT_EQ(f.core->eventManager()->events().front()->typeDesc(), "ZLVEventCardShown");
    bool replayFlag = false;
    // Walking from the newest event, the first first-party completion found is the replay's.
    for (const auto& e : f.core->eventManager()->events())
        if (e->typeDesc() == "ZLVEventVideoComplete" && !e->thirdParty()) {
            replayFlag = e->payload().value("replay", false);
            break;  // the newest
        }
    EXPECT_TRUE(replayFlag);

    // The close: the continue event 1.25 s of display time after the card came.
    const auto cardShown = std::chrono::steady_clock::now();
    // The time is measured from when the second card is up.
    ASSERT_TRUE(loop->runUntil([&] { return f.count("ZLVEventContinue") > 0; }, vqtest::patience(pf::seconds(5))));
    const double closedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - cardShown).count();
    // This waits for the delegate's finish call, which is anything other than the start.
    ASSERT_TRUE(loop->runUntil([&] { return !f.heard.empty() && f.heard.back() != "started zv"; }, vqtest::patience(pf::seconds(5))));
    // The watcher captures locals by reference, so it must stop before they go out of scope.
    watch->cancel();
    EXPECT_EQ(f.heard.back(), "finished shown zv");
    EXPECT_GT(closedAfter, 1.0);
    EXPECT_LT(closedAfter, vqtest::patienceSeconds(2.0));
    bool dissolved = false;
    // With no break, the value kept comes from the last match in newest-first order, which is the
    // oldest first-party continue event.
    for (const auto& e : f.core->eventManager()->events())
        if (e->typeDesc() == "ZLVEventContinue" && !e->thirdParty()) dissolved = e->payload().value("endcard_dissolved", false);
    EXPECT_TRUE(dissolved);
}
