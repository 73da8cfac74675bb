// One ad play on the real core and host with recording elements: the main road
// from the start to the cleanup, and the play-under-way rules.
#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_session.hpp"
#include "platform/clip_player.hpp"

#include "play_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <thread>

using namespace velquor::ads;
namespace pf = velquor::platform;
using adstest::PlayFixture;
using Calls = std::vector<std::string>;

TEST(ZLVAdPlayback, MainRoadFromStartToCleanup) {
    PlayFixture f;
    auto host = std::dynamic_pointer_cast<ZLVRootViewController>(f.core->rootViewController());
    auto appDelegate = std::make_shared<pf::ApplicationDelegate>();
    f.a.app->setDelegate(appDelegate);

    ASSERT_TRUE(f.ad->startInZone(f.zone, f.options()));
    // The main-thread half comes on the next turn.
    EXPECT_EQ(f.ad->state(), 1);
    EXPECT_FALSE(host->inControl());
    f.runMain();

    EXPECT_EQ(f.ad->state(), 2);
    EXPECT_EQ(f.ad->lastState(), 1);
    EXPECT_TRUE(host->inControl());
    EXPECT_EQ(f.a.app->window().topController(), host.get());
    EXPECT_EQ(f.a.app->delegatePtr(), host->appDelegateOverride());
    EXPECT_EQ(f.core->activeAd().get(), static_cast<ZLVActiveAd*>(f.ad.get()));
    EXPECT_TRUE(f.a.app->statusBarConcealed());
    EXPECT_EQ(f.heard.calls, (Calls{"started zp"}));
    EXPECT_EQ(f.callsOf("video"), (Calls{"position 0", "show"}));
    EXPECT_EQ(f.ad->playback().activeChild(), f.ad->getChild(ZLVAd::kVideoSlot));
    EXPECT_FALSE(f.core->videoContainer()->hidden);
    EXPECT_TRUE(f.core->otherContainer()->hidden);
    EXPECT_TRUE(f.slot(37)->userInteractionEnabled());
    EXPECT_FALSE(f.slot(36)->userInteractionEnabled());

    f.ad->skipAd();
    // The app hears the end only once the host has given the screen back.
    EXPECT_EQ(f.heard.calls.size(), 1u);
    EXPECT_TRUE(host->inControl());
    EXPECT_FALSE(f.a.app->statusBarConcealed());
    f.runMain();

    EXPECT_EQ(f.heard.calls, (Calls{"started zp", "finished shown zp"}));
    EXPECT_FALSE(host->inControl());
    EXPECT_EQ(f.a.app->window().topController(), f.appRoot.get());
    EXPECT_EQ(f.a.app->delegatePtr(), appDelegate);
    EXPECT_EQ(f.ad->state(), 1);
    EXPECT_EQ(f.core->activeAd(), nullptr);
    EXPECT_FALSE(f.core->playUnderWay());
    EXPECT_TRUE(f.core->videoContainer()->children().empty());
    EXPECT_EQ(f.ad->play().activeZone, nullptr);

    // A new play is possible after the cleanup.
    EXPECT_TRUE(f.start());
    EXPECT_EQ(f.ad->state(), 2);
}

// One play per core from start to cleanup: a second start (two "show" in one
// turn) is refused and does not disturb the first; its refusal releases nothing.
TEST(ZLVAdPlayback, SecondStartIsRefusedUntilCleanup) {
    PlayFixture f;
    auto other = ZLVAd::make(*f.core, {{"uuid", "ad-q"}, {"video", {{"enabled", true}}}});
    ASSERT_TRUE(f.ad->startInZone(f.zone, f.options()));
    EXPECT_FALSE(f.ad->startInZone(f.zone, f.options()));
    EXPECT_FALSE(other->startInZone(f.zone, f.options()));
    f.runMain();
    EXPECT_EQ(f.ad->state(), 2);
    EXPECT_TRUE(f.core->rootViewController()->inControl());
    EXPECT_EQ(f.heard.calls, (Calls{"started zp"}));
    EXPECT_EQ(other->state(), 1);

    f.ad->closeAd();
    EXPECT_FALSE(other->startInZone(f.zone, f.options()));  // stopped, not yet cleaned up
    f.runMain();
    EXPECT_TRUE(other->startInZone(f.zone, f.options()));
}

namespace {

std::size_t eventsOfType(PlayFixture& f, const std::string& type) {
    std::size_t n = 0;
    for (const auto& e : f.core->eventManager()->events())
        if (e->typeDesc() == type) ++n;
    return n;
}

const nlohmann::json kTracked = {{"ad_tracking",
                                  {{"skip", "http://t.test/skip"},
                                   {"cancel", "http://t.test/cancel"},
                                   {"continue", "http://t.test/continue"}}}};

}  // namespace

// A play stops once: a second skip tap, a close after "continue", later actions
// and element ticks only log until the cleanup.
TEST(ZLVAdPlayback, StopsOncePerPlay) {
    PlayFixture f(false, kTracked);
    f.start();
    f.ad->update();
    EXPECT_EQ(f.callsOf("video").back(), "update");
    f.ad->skipAd();
    f.ad->skipAd();
    f.ad->closeAd();
    f.ad->performAction("continue", "command");
    f.ad->stop(true);
    f.calls->clear();
    f.ad->update();
    EXPECT_TRUE(f.calls->empty());
    EXPECT_EQ(eventsOfType(f, "ZLVEventAdSkip"), 1u);
    EXPECT_EQ(eventsOfType(f, "ZLVEventContinue"), 0u);
    EXPECT_EQ(f.log.count("ignored: the play of ad ad-p has already stopped"), 3u);
    EXPECT_EQ(f.log.count("Stop of ad ad-p ignored"), 1u);
    f.runMain();
    EXPECT_EQ(f.heard.calls, (Calls{"started zp", "finished shown zp"}));

    // "continue" and then the card's dissolve closing the ad.
    ASSERT_TRUE(f.start());
    f.ad->performAction("continue", "command");
    f.ad->closeAd();
    f.runMain();
    EXPECT_EQ(eventsOfType(f, "ZLVEventContinue"), 1u);
    EXPECT_EQ(f.heard.calls, (Calls{"started zp", "finished shown zp", "started zp", "finished shown zp"}));
}

// A video that never got going is a play that could not happen; a stall after
// it played stays a cancel of a shown ad.
TEST(ZLVAdPlayback, CancelBeforeAnyProgressIsNotShown) {
    {
        PlayFixture f(false, kTracked);
        f.start();
        f.ad->cancelAd();
        f.runMain();
        EXPECT_EQ(f.heard.calls, (Calls{"started zp", "finished notShown zp"}));
        EXPECT_EQ(eventsOfType(f, "ZLVEventAdCancel"), 1u);
        EXPECT_TRUE(f.ad->expired());
        EXPECT_FALSE(f.ad->ready());
    }
    {
        PlayFixture f(false, kTracked);
        f.start();
        f.ad->onEventVideoStart();
        f.ad->cancelAd();
        f.runMain();
        EXPECT_EQ(f.heard.calls, (Calls{"started zp", "finished shown zp"}));
        EXPECT_EQ(eventsOfType(f, "ZLVEventAdCancel"), 1u);
    }
}

// The app hears 'started' only once the screen is taken; a play that could not
// take it hears only that it could not play, and the host stays untouched.
TEST(ZLVAdPlayback, StartedOnlyAfterTheTake) {
    PlayFixture f;
    f.a.app->window().setRootController(nullptr);
    f.start();
    EXPECT_EQ(f.heard.calls, (Calls{"finished notShown zp"}));
    EXPECT_FALSE(f.core->rootViewController()->inControl());
    EXPECT_FALSE(f.core->playUnderWay());
    EXPECT_EQ(f.log.count("Video ad started playing"), 0u);
}

// Work posted for one play does nothing in the next.
TEST(ZLVAdPlayback, DelayedWorkOfAnEarlierPlayIsDropped) {
    PlayFixture f;
    f.start();
    f.ad->showCompanionAd();
    f.ad->replayVideo(true);  // replays in 0.1 s
    f.ad->skipAd();
    f.runMain();
    ASSERT_TRUE(f.start());
    f.ad->showCompanionAd();
    f.calls->clear();
    pf::advanceAndRun(*f.a.clock, f.a.app->mainLoop(), pf::seconds(0.2));
    EXPECT_EQ(f.ad->state(), 3);
    EXPECT_TRUE(f.callsOf("video").empty());
}

TEST(ZLVAdPlayback, MusicPausedDuringTheAdOnADevice) {
    pf::DeviceFacts phone;
    phone.idiom = pf::InterfaceIdiom::phone;
    phone.model = "phone9,1";
    for (bool simulator : {false, true}) {
        SCOPED_TRACE(simulator ? "simulator" : "device");
        PlayFixture f(false, nlohmann::json::object(), simulator ? pf::DeviceFacts{} : phone);
        auto music = std::make_shared<pf::HeadlessMusicPlayer>();
        music->setPlaybackState(pf::MusicPlaybackState::playing);
        f.core->setMusicPlayer(music);
        f.start();
        EXPECT_EQ(music->pauses(), simulator ? 0 : 1);
        EXPECT_EQ(music->playbackState(),
                  simulator ? pf::MusicPlaybackState::playing : pf::MusicPlaybackState::paused);
        f.ad->skipAd();
        f.runMain();
        EXPECT_EQ(music->plays(), simulator ? 0 : 1);
        EXPECT_EQ(music->playbackState(), pf::MusicPlaybackState::playing);
    }
}

// What the app's SDK-wide delegate hears of a reward play when it stops, and
// after: the holding's answer, or the play's own outcome; once.
TEST(ZLVAdPlayback, RewardOutcomeAtStop) {
    enum Holding { none, yes, no, pending };
    struct Row {
        const char* name;
        bool reward;
        Holding holding;
        bool ninety, didReward;
        const char* heard;       // at stop
        const char* lateAnswer;  // after a callback answering yes later
    };
    const std::vector<Row> rows = {
        {"rewarded without a holding", true, none, true, true, "yes", ""},
        {"short of 90 %", true, none, false, false, "no", ""},
        {"past 90 %, no reward due yet", true, none, true, false, "", ""},
        {"holding answered yes", true, yes, true, true, "yes", ""},
        {"holding answered no", true, no, true, true, "no", ""},
        {"holding pending", true, pending, true, true, "", "yes"},
        {"holding pending, short of 90 %", true, pending, false, false, "no", ""},
        {"no reward play", false, none, true, true, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlayFixture f;
        std::string heard;
        auto sdkDelegate = std::make_shared<ZelvaroDelegate>();
        sdkDelegate->onZelvaroRWDXReward = [&heard](bool success, const std::optional<std::string>&, std::int32_t,
                                                    const std::string& zone) {
            heard += std::string(heard.empty() ? "" : ",") + (success ? "yes" : "no") + (zone == "zp" ? "" : "?");
        };
        f.core->localEvents().setDelegate(sdkDelegate);
        auto o = f.options();
        o.forReward = row.reward;
        o.withRewardCallback = row.holding != none;
        f.start(o);
        auto p = f.ad->play();
        p.ninetyPercentVideoPlayback = row.ninety;
        p.didReward = row.didReward;
        f.ad->setPlay(p);
        auto holding = p.rwdxHolding;
        ASSERT_EQ(holding != nullptr, row.holding != none);
        if (row.holding == yes || row.holding == no) holding->onCallbackAnswer(row.holding == yes);
        f.ad->skipAd();
        f.runMain();
        EXPECT_EQ(heard, row.heard);
        heard.clear();
        if (holding) {
            // What the event pusher would tell on a late answer.
            auto late = holding->onCallbackAnswer(true);
            EXPECT_EQ(late ? (*late ? "yes" : "no") : "", std::string(row.lateAnswer));
        }
    }
}

TEST(ZLVAdPlayback, TicksPausesAndEndCardTime) {
    PlayFixture f;
    f.start();
    f.calls->clear();
    f.ad->pauseAd(true);
    f.ad->unlockPause();
    f.a.app->setStatusBarConcealed(false);
    f.ad->resumeAd();
    EXPECT_EQ(f.callsOf("video"), (Calls{"pause-lock", "unlockPause", "resume"}));
    EXPECT_TRUE(f.a.app->statusBarConcealed());

    // On the end card the video is not paused or resumed; its time is counted
    // in steps shorter than a second.
    f.ad->showCompanionAd();
    f.calls->clear();
    f.ad->pauseAd(false);
    f.ad->resumeAd();
    EXPECT_TRUE(f.callsOf("video").empty());
    f.ad->update();
    f.a.clock->advance(pf::seconds(0.5));
    f.ad->update();
    f.a.clock->advance(pf::seconds(3));
    f.ad->update();
    EXPECT_DOUBLE_EQ(f.ad->play().endcardTimeSpent, 0.5);
    EXPECT_EQ(f.callsOf("card"), (Calls{"update", "update", "update"}));

    // A tick from the worker comes back to the main thread.
    f.calls->clear();
    std::thread([&] { f.ad->update(); }).join();
    EXPECT_TRUE(f.calls->empty());
    f.runMain();
    EXPECT_FALSE(f.callsOf("card").empty());  // with the worker's own ticks, all on the main thread

    // Relayout after a rotation goes to the element on screen.
    f.ad->layout();
    EXPECT_EQ(f.callsOf("card").back(), "layout");
}

namespace {

// A zone "zq" holding one ready video ad "ad-z" over an app window.
std::shared_ptr<ZLVZone> zoneWithOneReadyAd(adstest::AdCoreFixture& f) {
    f.a.app->window().setRootController(std::make_shared<pf::ViewController>());
    auto zone = std::make_shared<ZLVZone>(*f.core, "zq");
    zone->update({{"uuid", "zq"},
                  {"enabled", true},
                  {"play_order", {"ad-z"}},
                  {"ads", {{{"uuid", "ad-z"}, {"video", {{"enabled", true}, {"url", "http://a.test/z.mp4"}}}}}}});
    auto ad = ZLVAd::of(zone->getAdByUUID("ad-z"));
    if (!ad) return zone;
    f.cacheAll(*ad);
    // The video plays only from a file of at least 20,000 bytes.
    auto file = ad->getChild(ZLVAd::kVideoSlot)->getAsset(3)->contentPath();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(20000, 'v');
    return zone;
}

}  // namespace

// The zone starts its next ready ad on the real elements; one play at a time.
TEST(ZLVAdPlayback, ZoneStartsItsNextAd) {
    adstest::AdCoreFixture f;
    auto zone = zoneWithOneReadyAd(f);
    auto ad = ZLVAd::of(zone->getAdByUUID("ad-z"));
    ASSERT_NE(ad, nullptr);
    adstest::HeardCalls heard;
    EXPECT_EQ(zone->playNextAd(heard.delegate(), false, false), ad);
    EXPECT_EQ(zone->playNextAd(heard.delegate(), false, false), nullptr);
    while (f.a.app->mainLoop().runPending() > 0) {
    }
    EXPECT_EQ(ad->state(), 2);
    EXPECT_EQ(heard.calls, (Calls{"started zq"}));
    EXPECT_FALSE(ad->play().reward);
    EXPECT_EQ(ad->play().rwdxHolding, nullptr);
    // Ended, the ad lets go of its zone.
    ad->skipAd();
    while (f.a.app->mainLoop().runPending() > 0) {
    }
    EXPECT_EQ(heard.calls, (Calls{"started zq", "finished shown zq"}));
    EXPECT_EQ(ad->play().activeZone, nullptr);
}

// The core going away with an ad on screen (the app ending mid-play) ends the
// play: the ad holds its zone and the zone the ad, and the ad's player holds
// the main loop; none of them may outlive the core.
TEST(ZLVAdPlayback, TheCoreGoingMidPlayLetsTheAdItsZoneAndItsPlayerGo) {
    adstest::AdCoreFixture f;
    std::weak_ptr<pf::ClipPlayer> player;
    f.a.app->setClipPlayerMaker([&player](pf::Application& app) {
        auto made = std::make_shared<pf::ScriptedClipPlayer>(app.mainLoopPtr());
        player = made;
        return made;
    });
    auto zone = zoneWithOneReadyAd(f);
    auto ad = ZLVAd::of(zone->getAdByUUID("ad-z"));
    ASSERT_NE(ad, nullptr);
    adstest::HeardCalls heard;
    ASSERT_EQ(zone->playNextAd(heard.delegate(), false, false), ad);
    while (f.a.app->mainLoop().runPending() > 0) {
    }
    ASSERT_EQ(ad->state(), 2);
    ASSERT_FALSE(player.expired());
    std::weak_ptr<ZLVAd> weakAd = ad;
    std::weak_ptr<ZLVZone> weakZone = zone;
    ad.reset();
    zone.reset();

    f.core.reset();
    EXPECT_TRUE(weakAd.expired());
    EXPECT_TRUE(weakZone.expired());
    EXPECT_TRUE(player.expired());
    EXPECT_EQ(heard.calls, (Calls{"started zq"}));  // quietly
}
