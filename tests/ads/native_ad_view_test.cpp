// The native in-feed view on a scripted clip player and the manual clock: its
// making and layout, the play states, the quartiles, the end told to the
// delegate, the expansion and the sound (the taps have a file of their own).
#include "native_fixture.hpp"

#include "ads/core/zlv_local_event_manager.hpp"
#include "platform/view_snapshot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pf = velquor::platform;
using velquor::ads::ZelvaroNativeAdView;
using velquor::ads::ZelvaroUsageException;
using adstest::NativeFixture;

namespace {

// Each test drives one native view through the fixture. It makes the view from the ad, puts it on
// screen with show, and moves the manual clock with advance so that fades and player observers
// run. It then checks the view's state, its subviews, the events queued by type and the strings
// the delegate's callbacks pushed into heard. These constants are the event type names those
// checks compare against. Layout checks read frames against a 320 x 220 design with a 40-high
// engagement strip, and play checks rely on the fixture's 6 s probed duration.
const char* const kStart = "ZLVEventNativeVideoStart";
const char* const kQ1 = "ZLVEventNativeVideoFirstQuartile";
const char* const kMid = "ZLVEventNativeVideoMidPoint";
const char* const kQ3 = "ZLVEventNativeVideoThirdQuartile";
const char* const kComplete = "ZLVEventNativeVideoComplete";
const char* const kPaused = "ZLVEventVideoPaused";
const char* const kResumed = "ZLVEventVideoResumed";
const char* const kExpanded = "ZLVEventVideoExpanded";

// Checks each coordinate on its own, so a failure names the field that differs rather than the
// whole rect.
void expectRect(pf::Rect r, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(r.origin.x, x);
    EXPECT_DOUBLE_EQ(r.origin.y, y);
    EXPECT_DOUBLE_EQ(r.width(), w);
    EXPECT_DOUBLE_EQ(r.height(), h);
}

// Both public constructors are tried in turn. An exception of another type escapes the catch and
// fails the test, and a constructor that returns normally reaches ADD_FAILURE.
TEST(NativeAdViewUsage, PublicConstructorsThrowWithNameAndReason) {
    for (int i = 0; i < 2; ++i) {
        try {
            if (i == 0)
                ZelvaroNativeAdView view;
            else
                ZelvaroNativeAdView view(pf::Rect::make(0, 0, 10, 10));
            ADD_FAILURE() << "no exception";
        } catch (const ZelvaroUsageException& e) {
            EXPECT_STREQ(e.name(), "ZelvaroUsageException");
            EXPECT_STREQ(e.what(), "ZelvaroNativeAdView instance must not be created directly; use the Zelvaro "
                                   "public API to create one instead.");
        }
    }
}

// A parent that is in no window never gets a display pass, so the view stays made even with the
// clock moved 3 s; only a real draw in the window starts the fade.
TEST(NativeAdViewUsage, AViewNeverInAWindowPlaysAndSendsNothing) {
    NativeFixture f;
    auto& v = f.make();
    auto detached = std::make_shared<pf::View>(pf::Rect::make(0, 0, 400, 400));
    detached->addChild(f.view);
    f.runMain();
    f.advance(3);
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kMade);
    EXPECT_EQ(f.player->playCount, 0);
    EXPECT_TRUE(f.events().empty());
    EXPECT_TRUE(f.heard.empty());
    // Hidden in the window: still not drawn.
    f.view->hidden = true;
    // Shown while hidden, the view is still not drawn, so the state cannot move.
    f.show();
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kMade);
    f.view->hidden = false;
    // Unhidden and marked for display, the view is drawn on the next main-loop turn, and that
    // first draw begins the fade.
    f.view->setNeedsDisplay();
    f.runMain();
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kFadingIn);
}

// Width 320 on a 640 x 360 clip gives 320 * 360 / 640 = 180 for the video, plus 40 for the
// engagement strip when the overlay is on. A zero height still yields 180, so the expected value
// depends only on the overlay.
TEST(NativeAdViewLayout, RecommendedHeightForWidth) {
    struct Case {
        int width, height;
        bool engagement;
        double expected;
    } cases[] = {{640, 360, true, 220}, {640, 360, false, 180}, {640, 0, true, 220}, {640, 0, false, 180}};
    for (const auto& c : cases) {
        nlohmann::json native = nlohmann::json::object();
        // Replaces the default overlay object as a whole, so the overlay is off and has no label
        // or action.
        if (!c.engagement) native["overlay"] = {{"enabled", false}};
        // This video object replaces the ad's default one, so only the width and height differ
        // between cases.
        NativeFixture f(native, {{"video",
                                  {{"enabled", true},
                                   {"url", "http://a.test/n.mp4"},
                                   {"width", c.width},
                                   {"height", c.height}}}});
        EXPECT_NEAR(f.make().recommendedHeightForWidth(320), c.expected, 1e-4) << c.height << " " << c.engagement;
    }
}

TEST(NativeAdViewLayout, MadeAtTheDesignSizeAndFollowsItsFrame) {
    NativeFixture f;
    auto& v = f.make();
    // At the design width the strip takes the bottom 40 points, and the mute button sits in the
    // top right corner at 320 - 40 = 280.
    expectRect(v.frame(), 0, 0, 320, 220);
    expectRect(v.videoContainer()->frame(), 0, 0, 320, 180);
    expectRect(v.engagementButton()->frame(), 0, 180, 320, 40);
    EXPECT_EQ(v.engagementButton()->title(pf::ControlState::normal), "Get it");
    expectRect(v.muteButton()->frame(), 280, 0, 40, 30);
    EXPECT_TRUE(v.muteButton()->hidden);
    EXPECT_TRUE(v.videoView()->hidden);
    EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0);
    EXPECT_EQ(v.advertiserName(), "Maker");
    EXPECT_EQ(v.adTitle(), "A title");
    // The default ad has no description key, so the value is absent rather than an empty string.
    EXPECT_FALSE(v.adDescription().has_value());

    // After the resize the container is 400 - 40 = 360 high and the mute button moves to 640 - 40
    // = 600, so the layout follows the new frame and not the design size.
    v.setFrame(pf::Rect::make(0, 0, 640, 400));
    expectRect(v.videoContainer()->frame(), 0, 0, 640, 360);
    expectRect(v.engagementButton()->frame(), 0, 360, 640, 40);
    expectRect(v.muteButton()->frame(), 600, 0, 40, 30);
    expectRect(v.videoView()->frame(), 0, 0, 640, 360);
}

TEST(NativeAdViewLayout, TheEngagementTitleShowsOnItsLightButton) {
    NativeFixture f;
    // On a white page, as an app shows it.
    auto page = std::make_shared<pf::View>(pf::Rect::make(0, 0, 320, 220));
    // The white page puts an opaque backdrop behind the view in the snapshot.
    page->background = pf::Color{1, 1, 1, 1};
    page->addChild(f.make().shared_from_this());
    const pf::Snapshot shot = pf::snapshotView(*page);
    // The button's strip under the video: light, with the title's ink on it.
    std::size_t light = 0, ink = 0, all = 0;
    // The strip runs over y 182 to 217 and x 2 to 317, 36 x 316 = 11376 pixels, inset from the
    // button's edges. Light means an average channel above 230 and ink an average below 170, both
    // counted only on opaque pixels.
    for (int y = 182; y < 218; ++y)
        for (int x = 2; x < 318; ++x) {
            const pf::Rgba c = shot.pixel(x, y);
            ++all;
            if (c.a > 200 && c.r + c.g + c.b > 3 * 230) ++light;
            if (c.a > 200 && c.r + c.g + c.b < 3 * 170) ++ink;
        }
    // Light pixels must number more than half the strip (5688 of 11376) for the button's
    // background, and over 40 dark pixels must show for the drawn title.
    EXPECT_GT(light, all / 2) << "the light button";
    EXPECT_GT(ink, 40u) << "the title's text";
}

TEST(NativeAdViewLayout, WithoutTheEngagementButtonTheVideoTakesTheWholeView) {
    NativeFixture plain(nlohmann::json{{"overlay", {{"enabled", false}}}});
    auto& p = plain.make();
    p.setFrame(pf::Rect::make(0, 0, 640, 400));
    expectRect(p.videoContainer()->frame(), 0, 0, 640, 400);
}

TEST(NativeAdViewLayout, ASizeChangeRedrawsTheView) {
    NativeFixture f;
    auto& v = f.make();
    f.show();
    // The display pass inside show leaves nothing pending.
    EXPECT_FALSE(v.needsDisplay());
    v.setFrame(pf::Rect::make(0, 0, 480, 310));
    // A frame change alone marks the view for display, and the next main-loop turn clears the
    // mark.
    EXPECT_TRUE(v.needsDisplay());
    f.runMain();
    EXPECT_FALSE(v.needsDisplay());
}

TEST(NativeAdViewPlay, FirstDrawFadesThePosterThenStarts) {
    NativeFixture f;
    auto& v = f.make();
    // Before any draw the player already exists, with volume 0.05 and no external playback.
    EXPECT_DOUBLE_EQ(f.player->volume(), 0.05);
    EXPECT_FALSE(f.player->externalPlayback());
    f.show();
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kFadingIn);
    EXPECT_FALSE(v.videoView()->hidden);
    EXPECT_TRUE(f.events().empty());
    // Half a second into the fade the poster is partly transparent. By 1.1 s the fade is over and
    // play has started.
    f.advance(0.5);
    EXPECT_GT(v.posterView()->opacity, 0.0);
    EXPECT_LT(v.posterView()->opacity, 1.0);
    f.advance(0.6);
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPlaying);
    EXPECT_DOUBLE_EQ(v.posterView()->opacity, 0.0);
    EXPECT_FALSE(v.muteButton()->hidden);
    EXPECT_EQ(f.player->playCount, 1);
    EXPECT_EQ(f.events(), std::vector<std::string>{kStart});
    // The start is sent twice: once first-party and once to the ad's third-party native_start URL.
    EXPECT_EQ(f.events(true), std::vector<std::string>{kStart});
    // The manager lists events newest first, so back() is the oldest queued event: the first-party
    // start with its tracking URL.
    EXPECT_EQ(f.core->eventManager()->events().back()->url(), "http://t.test/native_start");
    EXPECT_TRUE(f.sessionPlaying());
    // Starting play marks the ad expired and counts one play for the zone's session.
    EXPECT_TRUE(f.ad->expired());
    EXPECT_EQ(f.zone->sessionPlays(), 1);
    EXPECT_EQ(f.heard, std::vector<std::string>{"started"});
    // A second draw starts nothing again.
    v.setNeedsDisplay();
    f.advance(2);
    EXPECT_EQ(f.count(kStart), 1u);
}

TEST(NativeAdViewPlay, PauseAndResumeByState) {
    {  // playing: pause and resume
        NativeFixture f;
        auto& v = f.make();
        f.showAndStart();
        v.pause();
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPaused);
        EXPECT_EQ(f.player->pauseCount, 1);
        v.pause();  // nothing in state 4
        v.resume();
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPlaying);
        v.resume();  // nothing in state 3
        EXPECT_EQ(f.events(), (std::vector<std::string>{kStart, kPaused, kResumed}));
        EXPECT_TRUE(f.sessionPlaying());
    }
    {  // paused while the poster fades: the first resume starts the ad once
        NativeFixture f;
        auto& v = f.make();
        f.show();
        // Paused during the fade, the view neither finishes starting nor sends the start while the
        // clock passes 1.5 s.
        v.pause();
        f.advance(1.5);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPaused);
        EXPECT_EQ(f.count(kStart), 0u);
        EXPECT_TRUE(f.heard.empty());
        // The start is sent on this resume, between the paused and the resumed events.
        v.resume();
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPlaying);
        EXPECT_EQ(f.events(), (std::vector<std::string>{kPaused, kStart, kResumed}));
        EXPECT_TRUE(f.sessionPlaying());
        EXPECT_TRUE(f.ad->expired());
        EXPECT_EQ(f.zone->sessionPlays(), 1);
        EXPECT_EQ(f.heard, std::vector<std::string>{"started"});
        // A later pause and resume cycle sends no second start.
        v.pause();
        v.resume();
        EXPECT_EQ(f.count(kStart), 1u);
    }
    {  // the application's notifications pause and resume; never drawn: nothing
        NativeFixture f;
        auto& v = f.make();
        // Losing active status before the first draw leaves the view in the made state.
        f.a.app->notifications().post(pf::notifications::kResigningActive);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kMade);
        f.showAndStart();
        f.a.app->notifications().post(pf::notifications::kResigningActive);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPaused);
        f.a.app->notifications().post(pf::notifications::kBecameActive);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kPlaying);
    }
}

TEST(NativeAdViewPlay, QuartilesOnceEachInOrder) {
    NativeFixture f;
    auto& v = f.make();
    // Times are fractions of the 6 s duration, fed in directly without drawing the view. 0.6 s
    // passes no mark, while 4.8 s passes 1.5, 3 and 4.5 at once, and the three events go out in
    // that order.
    v.onVideoTimeChanged(0.1 * 6);
    EXPECT_TRUE(f.events().empty());
    v.onVideoTimeChanged(0.8 * 6);
    EXPECT_EQ(f.events(), (std::vector<std::string>{kQ1, kMid, kQ3}));
    // A later or earlier time does not resend a mark already passed, so the count stays at 3.
    v.onVideoTimeChanged(0.9 * 6);
    v.onVideoTimeChanged(0.3 * 6);
    EXPECT_EQ(f.events().size(), 3u);
}

TEST(NativeAdViewPlay, NoQuartileWithoutADuration) {
    NativeFixture none;
    none.probed = 0;  // an unreadable file
    auto& n = none.make();
    // A probe of 0 gives a zero duration, and with it a report at 3 s crosses no mark.
    EXPECT_DOUBLE_EQ(n.videoDuration(), 0.0);
    n.onVideoTimeChanged(3);
    EXPECT_TRUE(none.events().empty());
}

TEST(NativeAdViewPlay, ThePlayersObserverSendsQuartilesAsItPlays) {
    NativeFixture f;
    f.make();
    f.showAndStart();
    // With the rate set, the observer reports the time as the clock advances. 1.6 s passes the 1.5
    // s first quartile, and later 3.1 s passes the 3 s midpoint.
    f.player->setRate(1);
    f.player->setTime(1.6);
    f.advance(0.5);
    EXPECT_EQ(f.count(kQ1), 1u);
    EXPECT_EQ(f.count(kMid), 0u);
    f.player->setTime(3.1);
    f.advance(0.5);
    EXPECT_EQ(f.count(kMid), 1u);
}

TEST(NativeAdViewEnd, TheEndFadesThePosterInAndTellsOnce) {
    NativeFixture f;
    auto& v = f.make();
    f.showAndStart();
    // The end hides the mute button and sends complete at once; the poster then fades back in over
    // the next second.
    f.player->finish();
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kEnding);
    EXPECT_TRUE(v.muteButton()->hidden);
    EXPECT_EQ(f.count(kComplete), 1u);
    f.advance(1.1);
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);
    EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0);
    EXPECT_TRUE(v.videoView()->hidden);
    // Once done, the video view no longer holds the player.
    EXPECT_EQ(v.videoView()->player(), nullptr);
    // The delegate hears the end once, as inline and shown, for zone zn.
    EXPECT_EQ(f.heard, (std::vector<std::string>{"started", "finished-info inline shown zn"}));
    // A later background tells nothing again; resume does nothing.
    f.a.app->notifications().post(pf::notifications::kEnteredBackground);
    v.resume();
    EXPECT_EQ(f.heardCount("finished"), 1u);
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);
}

TEST(NativeAdViewEnd, BackgroundEndsForGoodOnceAfterADraw) {
    struct Case {
        const char* name;
        int steps;  // 0 never drawn, 1 fading, 2 playing, 3 ending
        std::size_t told;
    } cases[] = {{"made", 0, 0}, {"fading", 1, 1}, {"playing", 2, 1}, {"ending", 3, 1}};
    for (const auto& c : cases) {
        NativeFixture f;
        auto& v = f.make();
        if (c.steps >= 1) f.show();
        if (c.steps >= 2) f.advance(1.1);
        if (c.steps >= 3) f.player->finish();
        // Backgrounding twice checks that the end is told at most once. A never-drawn view still
        // goes to done but tells the delegate nothing.
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        f.advance(2);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone) << c.name;
        EXPECT_EQ(f.heardCount("finished-info inline"), c.told) << c.name;
        EXPECT_EQ(v.player(), nullptr) << c.name;
        EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0) << c.name;
        v.resume();
        // A done view ignores resume, so no resumed event follows.
        EXPECT_EQ(f.count(kResumed), 0u) << c.name;
    }
}

TEST(NativeAdViewEnd, TellingTheEndByWhatTheDelegateAnswers) {
    {  // with info: the current ad info filled, the inline purchase handed over
        NativeFixture f(nlohmann::json::object(), {{"rwiap", {{"enabled", true}, {"product_ids", {"com.p"}}, {"quantity", 2}}}});
        velquor::ads::ZelvaroAdInfo seen;
        // This test's own callback replaces the fixture's one, so heard records nothing in this
        // block.
        f.delegate->onZelvaroNativeAdFinishedWithInfo = [&seen](ZelvaroNativeAdView&,
                                                                const velquor::ads::ZelvaroAdInfo& info, bool) {
            seen = info;
        };
        auto& v = f.make();
        f.showAndStart();
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        EXPECT_TRUE(seen.shown);
        EXPECT_EQ(seen.zoneID, "zn");
        EXPECT_TRUE(seen.iapEnabled);
        EXPECT_EQ(seen.iapProductID, "com.p");
        EXPECT_EQ(seen.iapQuantity, 2);
        EXPECT_EQ(seen.iapEngagementType, 1u);
        (void)v;
    }
    {  // only finished
        NativeFixture f;
        // With the info callback cleared, the view falls back to the plain finished callback, with
        // expanded false.
        f.delegate->onZelvaroNativeAdFinishedWithInfo = nullptr;
        f.delegate->onZelvaroNativeAdFinished = [&f](ZelvaroNativeAdView&, bool expanded) {
            f.heard.push_back(expanded ? "finished expanded" : "finished inline");
        };
        f.make();
        f.showAndStart();
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        EXPECT_EQ(f.heard.back(), "finished inline");
    }
    {  // none, and a delegate that went away
        NativeFixture f;
        // No delegate is set at all, so the end is told to no one.
        f.make(false);
        f.showAndStart();
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        EXPECT_TRUE(f.heard.empty());
    }
    {
        NativeFixture g;
        auto& v = g.make();
        // Only the fixture's own reference is dropped; the check is that the view still ends in
        // the done state.
        g.delegate.reset();
        g.showAndStart();
        g.a.app->notifications().post(pf::notifications::kEnteredBackground);
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);
    }
}

TEST(NativeAdViewExpand, HandsOverAtThePositionOrReplays) {
    struct Case {
        const char* name;
        int steps;  // 1 fading, 2 playing at 2.4 s (no time report since 0 s), 3 ended (no report either)
        double position;
        bool replay;
        std::size_t firstQuartiles;  // the inline play's marks count up to the position handed over
    } cases[] = {{"fading", 1, 0.0, false, 0}, {"playing", 2, 2.4, false, 1}, {"ended", 3, 0.0, true, 0}};
    for (const auto& c : cases) {
        NativeFixture f;
        auto& v = f.make();
        f.show();
        if (c.steps >= 2) {
            f.advance(1.1);
            // Setting the time sends no report, yet the handed-over position is 2.4 s, read from
            // the player at the tap.
            f.player->setTime(2.4);
        }
        if (c.steps >= 3) {
            f.player->finish();
            f.advance(1.1);
        }
        // The tap hands the ad to the full-screen play. An ended view is handed over as a replay
        // from 0.
        v.playButton()->send(pf::ControlEvent::touchUpInside);
        f.runMain();
        const auto play = f.ad->play();
        EXPECT_DOUBLE_EQ(play.playbackStartTime, c.position) << c.name;
        EXPECT_EQ(f.ad->replaying(), c.replay) << c.name;
        EXPECT_TRUE(play.startedFromNative) << c.name;
        EXPECT_EQ(play.sessionGuid, v.adSessionGUID()) << c.name;
        // Slot 7 is the value the fixture passes when it makes the view.
        EXPECT_EQ(play.adSlot, 7) << c.name;
        EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone) << c.name;
        EXPECT_TRUE(v.muteButton()->hidden) << c.name;
        EXPECT_TRUE(v.videoView()->hidden) << c.name;
        EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0) << c.name;
        EXPECT_EQ(f.count(kExpanded), 1u) << c.name;
        EXPECT_EQ(f.count(kQ1), c.firstQuartiles) << c.name;
        const auto sent = f.events();
        if (c.firstQuartiles) {
            // The first quartile at 1.5 s, passed by the 2.4 s position, is queued before the
            // expanded event.
            EXPECT_LT(std::find(sent.begin(), sent.end(), kQ1), std::find(sent.begin(), sent.end(), kExpanded))
                << c.name;
        }
        EXPECT_EQ(f.heardCount("expanded"), 1u) << c.name;
        // The full-screen play's engagement and its end reach the app's delegate.
        // The press of the play's in-video engagement button, as the button sends it.
        ASSERT_TRUE(play.nativeAdEngagementDelegate) << c.name;
        // The full-screen play's engagement reaches the delegate with expanded true, once.
        f.ad->onEventInVideoEngagement();
        EXPECT_EQ(f.heard.back(), "engagement expanded") << c.name;
        EXPECT_EQ(f.heardCount("engagement"), 1u) << c.name;
        ASSERT_TRUE(play.takeoverDelegate) << c.name;
        play.takeoverDelegate->onZelvaroAdAttemptFinished(true, "zn");
        EXPECT_EQ(f.heard.back(), "finished-info expanded shown zn") << c.name;
        // Backgrounding during the full-screen play leaves the telling to it.
        const auto before = f.heardCount("finished");
        f.a.app->notifications().post(pf::notifications::kEnteredBackground);
        EXPECT_EQ(f.heardCount("finished"), before) << c.name;
    }
}

TEST(NativeAdViewSound, MuteButtonAndTheAppsSetting) {
    NativeFixture f;
    auto& v = f.make();
    f.showAndStart();
    // A tap counts as a user action. The delegate hears it, and the button takes the unmute
    // image's 50 x 36 size at 320 - 50 = 270.
    v.muteButton()->send(pf::ControlEvent::touchUpInside);
    EXPECT_TRUE(v.muted());
    EXPECT_TRUE(f.player->muted());
    expectRect(v.muteButton()->frame(), 270, 0, 50, 36);
    EXPECT_EQ(f.heard.back(), "muted yes");
    auto all = f.core->eventManager()->events();
    // front() is the newest event, which is the mute just sent.
    EXPECT_EQ(all.front()->typeDesc(), "ZLVEventSoundMute");
    EXPECT_EQ(all.front()->payload().value("user_action", false), true);

    // Set from code, the unmute is queued with user_action false and the delegate is not told, so
    // "muted" is still heard only once.
    v.setMuted(false);
    EXPECT_FALSE(f.player->muted());
    expectRect(v.muteButton()->frame(), 280, 0, 40, 30);
    all = f.core->eventManager()->events();
    EXPECT_EQ(all.front()->typeDesc(), "ZLVEventSoundUnmute");
    EXPECT_EQ(all.front()->payload().value("user_action", true), false);
    EXPECT_EQ(f.heardCount("muted"), 1u);

    v.setVolume(0.3);
    EXPECT_DOUBLE_EQ(f.player->volume(), 0.3);
}

TEST(NativeAdViewRoad, TheZoneGivesTheViewOnce) {
    NativeFixture f;
    // The zone gets the native ad as its only ad, listed in its play order.
    f.zone->update({{"uuid", "zn"}, {"enabled", true}, {"play_order", {"ad-n"}}, {"ads", {adstest::nativeAd()}}});
    f.ad = velquor::ads::ZLVAd::of(f.zone->getAdByUUID("ad-n"));
    ASSERT_TRUE(f.ad);
    f.cacheAll(*f.ad);
    EXPECT_FALSE(f.zone->getNextAd(false, 1));  // not for the interstitial road
    auto v = f.zone->getNativeAdViewWithViewController(f.appRoot, {});
    ASSERT_TRUE(v);
    v->setDelegate(f.delegate);
    f.view = v;
    f.showAndStart();
    EXPECT_TRUE(f.ad->expired());
    // Once played, the ad is expired and the zone hands out no second view.
    EXPECT_FALSE(f.zone->getNativeAdViewWithViewController(f.appRoot, {}));
    // When the view goes the session hears the end.
    EXPECT_TRUE(f.sessionPlaying());
    // The session keeps the ad playing until the view is detached and both references to it are
    // dropped.
    f.view->detachFromParent();
    f.view.reset();
    v.reset();
    EXPECT_FALSE(f.sessionPlaying());
}

}  // namespace
