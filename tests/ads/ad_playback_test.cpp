// One ad play on the real core and host with recording elements: the main road
// from the start to the cleanup, and the play-under-way rules.
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_session.hpp"

#include "play_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using adstest::PlayFixture;
using Calls = std::vector<std::string>;

TEST(ZLVAdPlayback, MainRoadFromStartToCleanup) {
    PlayFixture f;
    auto host = f.core->rootViewController();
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
    EXPECT_EQ(f.ad->playback().activeChild(), f.ad->getChild(37));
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
