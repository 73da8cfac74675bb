// Zones: the ad choice over the play order, the play interval, the reasons of
// refused requests at the event queue, states and the app's notices.
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"

#include "ad_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace velquor::ads;
using nlohmann::json;
namespace pf = velquor::platform;

namespace {

// Builds a minimal ad with an enabled video and no companion; update() replaces whole top-level
// values, so an extra "video" key swaps out the entire video object rather than merging into it,
// and a non-object extra is ignored.
json adOf(const std::string& uuid, json extra = json::object()) {
    json d = {{"uuid", uuid},
              {"ad_id", 100},
              {"video", {{"enabled", true}, {"url", "http://a.test/" + uuid + ".mp4"}, {"last_modified", "lm"}}},
              {"companion_ad", {{"enabled", false}}}};
    if (extra.is_object()) d.update(extra);
    return d;
}

// The play order lists the ads' uuids in the order given; the zone is always z1 with a request
// tracking URL, which is where request events go, and extra keys replace top-level values as in
// adOf.
json zoneOf(json ads, json extra = json::object()) {
    json order = json::array();
    for (auto& ad : ads) order.push_back(ad["uuid"]);
    json z = {{"uuid", "z1"},
              {"enabled", true},
              {"play_order", order},
              {"tracking", {{"request", "http://t.test/request"}}},
              {"ads", ads}};
    if (extra.is_object()) z.update(extra);
    return z;
}

struct ZoneFixture : adstest::AdCoreFixture {
    // The zone is built directly on the core, outside any configuration, so each test drives
    // update() and updateZoneState() by hand.
    std::shared_ptr<ZLVZone> zone = std::make_shared<ZLVZone>(*core, "z1");
    void cache(const std::string& uuid) {
        // An assertion failing inside this void helper only returns from the helper; the calling
        // test carries on.
        auto ad = ZLVAd::of(zone->getAdByUUID(uuid));
        ASSERT_NE(ad, nullptr);
        cacheAll(*ad);
    }
    std::string next() {
        // Type 1 is the request type the interstitial rows below use; "-" marks a refusal and "?"
        // an ad without a uuid.
        auto ad = zone->getNextAd(true, 1);
        return ad ? ad->uuid().value_or("?") : "-";
    }
    // The request events, oldest first, as (denied, reason).
    std::vector<std::pair<int, int>> requests() const {
        std::vector<std::pair<int, int>> out;
        // events() lists the newest first, so walking it backwards gives oldest first.
        auto all = core->eventManager()->events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->typeDesc() == "ZLVEventZoneAdRequest")
                out.emplace_back((*it)->payload().at("request_denied").get<int>(),
                                 (*it)->payload().at("request_denied_reason").get<int>());
        return out;
    }
};

}  // namespace

TEST(ZLVZone, RoundRobinPassesOverAnAdNotReadyAtItsTurn) {
    ZoneFixture f;
    f.zone->update(zoneOf({adOf("A"), adOf("B"), adOf("C")}));
    for (auto id : {"A", "B", "C"}) f.cache(id);
    EXPECT_EQ(f.next(), "A");
    // Purging B's video under the lowercase uuid "b" makes B not ready at its turn, so the search
    // moves on to C.
    ZLVAd::of(f.zone->getAdByUUID("b"))->getChild(ZLVAd::kVideoSlot)->getAsset(3)->purge();  // uuids compare without case
    EXPECT_EQ(f.next(), "C");
    f.cache("B");
    // The search resumes after the last ad given, C, and wraps to A even though B is ready again.
    EXPECT_EQ(f.next(), "A");  // the next search starts after C
    EXPECT_EQ(f.next(), "B");
    // Passing over B is not a refusal: each of the four calls logs one granted request with reason
    // 0.
    EXPECT_EQ(f.requests(), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
}

TEST(ZLVZone, PlayIntervalSkipsRequestsButNotOnARewardZone) {
    ZoneFixture f;
    // With an interval of 3, one request in three is served: calls 1, 4 and 7 get A, the rest are
    // refused.
    f.zone->update(zoneOf({adOf("A")}, {{"play_interval", 3}}));
    f.cache("A");
    std::vector<std::string> got;
    for (int i = 0; i < 7; ++i) got.push_back(f.next());
    EXPECT_EQ(got, (std::vector<std::string>{"A", "-", "-", "A", "-", "-", "A"}));
    // The second request, the first one skipped, is refused with reason 11.
    EXPECT_EQ(f.requests()[1], (std::pair<int, int>{1, 11}));

    // The same interval on a zone with an enabled rwdx block serves every request.
    f.zone->update(zoneOf({adOf("A")}, {{"play_interval", 3}, {"rwdx", {{"enabled", true}, {"reward_name", "gems"}}}}));
    f.cache("A");
    EXPECT_TRUE(f.zone->rwdx());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.next(), "A");
}

TEST(ZLVZone, RefusalReasonsAtTheEventQueue) {
    struct Row {
        const char* what;
        json zone;
        std::function<void(ZoneFixture&)> prepare;
        // The request type passed to getNextAd; going by the last two refusal lines, 1 is the
        // interstitial API and 2 the native one.
        std::int64_t type;
        int denied, reason;
        const char* line;
    };
    auto cacheA = [](ZoneFixture& f) { f.cache("A"); };
    auto nothing = [](ZoneFixture&) {};
    const std::vector<Row> rows = {
        {"granted", zoneOf({adOf("A")}), cacheA, 1, 0, 0, nullptr},
        {"zone disabled", zoneOf({adOf("A")}, {{"enabled", false}}), cacheA, 1, 1, 1,
         "Tried to play an ad, but this zone is disabled"},
        {"no enabled key", [] { json z = zoneOf({adOf("A")}); z.erase("enabled"); return z; }(), cacheA, 1, 1, 1, nullptr},
        {"ads off", zoneOf({adOf("A")}),
         [](ZoneFixture& f) {
             f.cache("A");
             // Setting this default refuses the request with reason 2 even though A is cached.
             f.a.app->defaults().set("ZelvaroAdsAreOff", true);
         },
         1, 1, 2, "Tried to play an ad, but ads are permanently disabled for this user"},
        {"no ads", zoneOf(json::array()), nothing, 1, 1, 5, "Tried to play an ad, but the zone does not have any"},
        {"asset missing", zoneOf({adOf("A")}), nothing, 1, 1, 6,
         "Tried to play an ad, but they were still being prepared for display"},
        {"expires 0", zoneOf({adOf("A", {{"expires", 0}})}), cacheA, 1, 1, 7,
         "Tried to play an ad, but none were within their view limits"},
        {"video off offline", zoneOf({adOf("A", {{"video", {{"enabled", false}}}})}),
         [](ZoneFixture& f) { f.setNetwork(adstest::kOffline); }, 1, 1, 8, nullptr},
        {"filter refuses", zoneOf({adOf("A", {{"view_network_pass_filter", "cell"}})}), cacheA, 1, 1, 9, nullptr},
        {"only native", zoneOf({adOf("A", {{"native", {{"enabled", true}}}})}), cacheA, 1, 1, 12,
         "Zone z1 is configured for native ads but the interstitial ad API was used"},
        {"only interstitial", zoneOf({adOf("A")}), cacheA, 2, 1, 13,
         "Zone z1 is configured for interstitial ads but the native ad API was used"},
        {"no play order", [] { json z = zoneOf({adOf("A")}); z.erase("play_order"); return z; }(), cacheA, 1, 1, 0,
         nullptr},
        {"uuid matching no ad", zoneOf({adOf("A")}, {{"play_order", {"Q"}}}), cacheA, 1, 1, 0, nullptr},
    };
    // Each row gets a fresh fixture so events from one row never reach the next.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZoneFixture f;
        f.zone->update(row.zone);
        row.prepare(f);
        const bool granted = f.zone->getNextAd(true, row.type) != nullptr;
        // A non-null ad means granted, and the event's denied flag must agree with it.
        EXPECT_EQ(granted, row.denied == 0);
        EXPECT_EQ(f.requests(), (std::vector<std::pair<int, int>>{{row.denied, row.reason}}));
        // Rows without a line leave the log unchecked, as in the missing-enabled row, which is
        // still refused as disabled with reason 1.
        if (row.line) {
            EXPECT_EQ(f.log.count(row.line), 1u);
        }
        // The single queued event carries the zone's tracking URL and stores the reason as an
        // integer.
        auto all = f.core->eventManager()->events();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front()->url(), "http://t.test/request");
        EXPECT_TRUE(all.front()->payload().at("request_denied_reason").is_number_integer());
    }
    // Without tracking nothing is queued.
    ZoneFixture f;
    json z = zoneOf({adOf("A")});
    // Without a tracking block the request still runs, but no event is queued.
    z.erase("tracking");
    f.zone->update(z);
    f.zone->getNextAd(true, 1);
    EXPECT_TRUE(f.requests().empty());
}

TEST(ZLVZone, WindowsAndThreshold) {
    struct Row {
        json extra;
        int minWin, maxWin, threshold;
    };
    // Zero, negative or non-numeric window values such as -4 and "9" fall back to 60 and 600; a
    // threshold of 0 falls back to 1, while 2 and 3 are kept.
    const std::vector<Row> rows = {
        {json::object(), 60, 600, 1},
        {{{"min_config_win", 0}, {"max_config_win", 0}, {"min_ad_thresh", 0}}, 60, 600, 1},
        {{{"min_config_win", -4}, {"max_config_win", "9"}, {"min_ad_thresh", 2}}, 60, 600, 2},
        {{{"min_config_win", 5}, {"max_config_win", 50}, {"min_ad_thresh", 3}}, 5, 50, 3},
    };
    ZoneFixture f;
    for (const auto& row : rows) {
        f.zone->update(zoneOf({adOf("A")}, row.extra));
        EXPECT_EQ(f.zone->minConfigWindow(), row.minWin) << row.extra.dump();
        EXPECT_EQ(f.zone->maxConfigWindow(), row.maxWin) << row.extra.dump();
        EXPECT_EQ(f.zone->minAdThreshold(), row.threshold) << row.extra.dump();
    }
    // Eligible after the minimum window while short of ready ads, after the maximum always.
    f.zone->update(zoneOf({adOf("A")}, {{"min_config_win", 5}, {"max_config_win", 50}}));
    // Taking now as the last configuration time starts both windows.
    f.zone->setLastConfig(f.a.clock->now());
    f.cache("A");
    // 6 s is past the 5 s minimum but under the 50 s maximum, and with A cached the zone meets its
    // threshold of 1, so it is not yet eligible.
    f.a.clock->advance(pf::seconds(6));
    f.zone->updateZoneState();
    EXPECT_FALSE(f.zone->eligibleForReconfig());
    // Purging A leaves no ready ads, below the threshold, so the passed minimum window is enough.
    ZLVAd::of(f.zone->getAdByUUID("A"))->getChild(ZLVAd::kVideoSlot)->getAsset(3)->purge();
    f.zone->updateZoneState();
    EXPECT_TRUE(f.zone->eligibleForReconfig());
    f.cache("A");
    // 6 + 45 = 51 s passes the 50 s maximum, so the zone is eligible even with A ready.
    f.a.clock->advance(pf::seconds(45));
    f.zone->updateZoneState();
    EXPECT_TRUE(f.zone->eligibleForReconfig());
}

TEST(ZLVZone, StatesAreToldOnceOnTheMainLoop) {
    ZoneFixture f;
    auto told = std::make_shared<std::vector<std::pair<bool, std::string>>>();
    auto delegate = std::make_shared<ZelvaroDelegate>();
    delegate->onZelvaroAdAvailabilityChange = [told](bool yes, const std::string& zone) {
        told->emplace_back(yes, zone);
    };
    f.core->localEvents().setDelegate(delegate);
    // Before any update the status is 4, the same as a zone with no fill.
    EXPECT_EQ(f.zone->zoneStatus(), 4);
    f.zone->update(zoneOf({adOf("A")}));
    // Calling twice checks that an unchanged state posts no second notice.
    f.zone->updateZoneState();
    f.zone->updateZoneState();
    EXPECT_EQ(f.zone->zoneState(), ZLVZone::kStateNotReady);
    // Status 2 goes with not ready; below, 3 goes with ready, 4 with no fill and 1 with a disabled
    // zone.
    EXPECT_EQ(f.zone->zoneStatus(), 2);
    // Notices are posted to the main loop and only delivered by runPending.
    EXPECT_TRUE(told->empty());  // posted, not yet run
    f.a.app->mainLoop().runPending();
    f.cache("A");
    f.zone->updateZoneState();
    f.zone->updateZoneState();
    EXPECT_EQ(f.zone->zoneStatus(), 3);
    f.zone->update(zoneOf(json::array()));
    f.zone->updateZoneState();
    f.zone->updateZoneState();
    EXPECT_EQ(f.zone->zoneState(), ZLVZone::kStateNoFill);
    EXPECT_EQ(f.zone->zoneStatus(), 4);
    f.a.app->mainLoop().runPending();
    // Three changes give exactly three notices though updateZoneState ran six times; the ready and
    // no-fill log lines also appear once each.
    EXPECT_EQ(*told, (std::vector<std::pair<bool, std::string>>{{false, "z1"}, {true, "z1"}, {false, "z1"}}));
    EXPECT_EQ(f.log.count("Ads are ready for zone z1"), 1u);
    EXPECT_EQ(f.log.count("There is currently no fill for zone z1"), 1u);
    f.zone->update(zoneOf({adOf("A")}, {{"enabled", false}}));
    EXPECT_EQ(f.zone->zoneStatus(), 1);
}

TEST(ZLVLocalEventManager, FinishedNotices) {
    adstest::AdCoreFixture f;
    auto& notices = f.core->localEvents();
    ZelvaroAdInfo current;
    current.zoneID = "other";
    current.iapEnabled = true;
    current.iapProductID = "p1";
    current.iapQuantity = 2;
    notices.setCurrentAdInfo(current);

    auto attemptOnly = std::make_shared<ZelvaroAdDelegate>();
    std::vector<std::pair<bool, std::string>> attempts;
    attemptOnly->onZelvaroAdAttemptFinished = [&](bool shown, const std::string& z) { attempts.emplace_back(shown, z); };
    // A delegate with only the attempt callback hears false for an ad that could not play and true
    // for one that ended.
    notices.onAdCouldNotPlay(attemptOnly, "z1", false);
    notices.onAdEnded(attemptOnly, "z1", false);
    EXPECT_EQ(attempts, (std::vector<std::pair<bool, std::string>>{{false, "z1"}, {true, "z1"}}));

    auto both = std::make_shared<ZelvaroAdDelegate>();
    std::vector<ZelvaroAdInfo> infos;
    int attemptCalls = 0;
    // When the info callback is set it is used instead of the attempt callback, which is never
    // called.
    both->onZelvaroAdFinishedWithInfo = [&](const ZelvaroAdInfo& info) { infos.push_back(info); };
    both->onZelvaroAdAttemptFinished = [&](bool, const std::string&) { ++attemptCalls; };
    notices.onAdCouldNotPlay(both, "z1", false);
    notices.onAdEnded(both, "z1", false);
    ASSERT_EQ(infos.size(), 2u);
    // The could-not-play info carries the zone passed in, not the current info's "other", and its
    // purchase fields are cleared; the ended info keeps the current product.
    EXPECT_FALSE(infos[0].shown);
    EXPECT_EQ(infos[0].zoneID, "z1");
    EXPECT_FALSE(infos[0].iapEnabled);
    EXPECT_EQ(infos[0].iapProductID, "");
    EXPECT_EQ(infos[0].iapQuantity, 0);
    EXPECT_TRUE(infos[1].shown);
    EXPECT_EQ(infos[1].iapProductID, "p1");
    EXPECT_EQ(attemptCalls, 0);
    // The shown flag set on the handed-out infos does not reach the stored current info.
    EXPECT_EQ(notices.currentAdInfo().shown, false);  // copies were handed out

    // Without a delegate the refusal is still logged; the three counted lines come from the three
    // could-not-play calls.
    notices.onAdCouldNotPlay(nullptr, "z1", false);
    EXPECT_EQ(f.log.count("Video ad requested but not played in zone z1"), 3u);
}

TEST(ZLVIAPManager, PurchaseRequestReadsTheCurrentAdInfo) {
    adstest::AdCoreFixture f;
    auto& notices = f.core->localEvents();
    ZelvaroAdInfo info;
    info.zoneID = "z1";
    info.iapEnabled = true;
    info.iapProductID = "p1";
    info.iapQuantity = 2;
    notices.setCurrentAdInfo(info);
    // With a quantity of 2 the request is accepted and the current info is left as it was.
    EXPECT_TRUE(f.core->iapManager().handleRWIAPRequest(true));
    EXPECT_EQ(notices.currentAdInfo().iapProductID, "p1");
    info.iapQuantity = 11;
    notices.setCurrentAdInfo(info);
    // With a quantity of 11 it is refused, and the current info loses its purchase fields but
    // keeps its zone.
    EXPECT_FALSE(f.core->iapManager().handleRWIAPRequest(true));
    EXPECT_EQ(notices.currentAdInfo().iapProductID, "");
    EXPECT_FALSE(notices.currentAdInfo().iapEnabled);
    EXPECT_EQ(notices.currentAdInfo().zoneID, "z1");
}

// An ad dropped by a new answer while it is on screen keeps its files until it leaves.
TEST(ZLVZone, AdDroppedWhileOnScreenKeepsItsAssetsUntilItLeaves) {
    ZoneFixture f;
    f.zone->update(zoneOf({adOf("A"), adOf("B")}));
    auto a = ZLVAd::of(f.zone->getAdByUUID("A")), b = ZLVAd::of(f.zone->getAdByUUID("B"));
    auto fileA = a->getChild(ZLVAd::kVideoSlot)->getAsset(3), fileB = b->getChild(ZLVAd::kVideoSlot)->getAsset(3);
    // Counts are read after the update that created the assets, so each later check is relative to
    // them.
    const int refsA = fileA->referenceCount(), refsB = fileB->referenceCount();
    // Marking A as the active ad is what keeps its files through the next update.
    f.core->setActiveAd(a);
    // Emptying the zone releases B's video at once but holds A's.
    f.zone->update(zoneOf(json::array()));
    EXPECT_EQ(fileA->referenceCount(), refsA);  // on screen: kept
    EXPECT_EQ(fileB->referenceCount(), refsB - 1);
    f.zone->updateZoneState();
    EXPECT_EQ(fileA->referenceCount(), refsA);
    f.core->setActiveAd(nullptr);
    // Once A leaves the screen the next state update releases its reference; the call after that
    // releases nothing more.
    f.zone->updateZoneState();
    EXPECT_EQ(fileA->referenceCount(), refsA - 1);
    f.zone->updateZoneState();
    EXPECT_EQ(fileA->referenceCount(), refsA - 1);  // released once

    // A zone dropped whole (the app's zones loaded again) mid-play: the ad
    // releases its files when it goes.
    f.zone->update(zoneOf({adOf("C")}));
    auto c = ZLVAd::of(f.zone->getAdByUUID("C"));
    auto fileC = c->getChild(ZLVAd::kVideoSlot)->getAsset(3);
    const int refsC = fileC->referenceCount();
    f.core->setActiveAd(c);
    // The zone and the test's pointer to C are both gone, yet C's file keeps its count until C
    // stops being the active ad.
    f.zone->dereference();
    f.zone.reset();
    c.reset();
    EXPECT_EQ(fileC->referenceCount(), refsC);
    f.core->setActiveAd(nullptr);
    EXPECT_EQ(fileC->referenceCount(), refsC - 1);
}

// While the zone is ready its next ad's video is prerolled, once; when the
// zone's ads are replaced the player goes with its ad and the new next one is
// prerolled.
TEST(ZLVZone, TheNextAdsVideoIsPrerolledWhileTheZoneIsReady) {
    ZoneFixture f;
    std::vector<std::shared_ptr<pf::ScriptedClipPlayer>> players;
    // Every player the app makes is kept here, so the test can count them and check which file
    // each was given.
    f.a.app->setClipPlayerMaker([&players](pf::Application& app) {
        players.push_back(std::make_shared<pf::ScriptedClipPlayer>(app.mainLoopPtr()));
        return players.back();
    });
    f.a.app->setMediaDurationProbe([](const std::string&) { return 0.0; });  // the ads declare no duration
    // Caches the ad and writes 30000 bytes at its video's content path so a player has a real file
    // to open; returns that path.
    auto ready = [&f](const std::string& uuid) {
        f.cache(uuid);
        auto path = ZLVAd::of(f.zone->getAdByUUID(uuid))->getChild(ZLVAd::kVideoSlot)->getAsset(3)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(30000, 'v');
        return path.string();
    };
    f.zone->update(zoneOf({adOf("A"), adOf("B")}));
    const std::string a = ready("A");
    ready("B");
    // After both ads are ready and the notice runs, exactly one player exists, loaded with A, the
    // next ad, and not set to play.
    f.zone->updateZoneState();
    f.zone->updateZoneState();
    f.a.app->mainLoop().runPending();
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0]->path(), a);
    EXPECT_FALSE(players[0]->wantsToPlay());

    // After the ads are replaced and the loop runs, the zone no longer holds A's player, and a
    // second player holds C, the new next ad.
    f.zone->update(zoneOf({adOf("C")}));
    const std::string c = ready("C");
    f.zone->updateZoneState();
    f.a.app->mainLoop().runPending();
    EXPECT_EQ(players[0].use_count(), 1);  // only this test holds it now
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(players[1]->path(), c);
}
