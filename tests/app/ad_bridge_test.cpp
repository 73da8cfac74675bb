// The real ad bridge in the screen: the page's "zelvaro" commands reach the ad
// SDK's facade, configured from the bundle settings against the ad server
// stand-in; the page hears each answer as its own callback.
#include "app_harness.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_zone.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "support/adserver_process.hpp"
#include "support/standin_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using Scripts = std::vector<std::string>;

namespace {

// splitZoneIDs splits on ';' and drops empty pieces. For example "z1;;z2;" gives z1 and z2, while
// ";" or "" gives no zones at all.
TEST(AdBridgeZones, EmptyZoneIdsOfTheListAreDropped) {
    using V = std::vector<std::string>;
    struct Case {
        const char* text;
        V ids;
    } cases[] = {{"z1;;z2;", {"z1", "z2"}}, {";", {}}, {"", {}}, {"vz5", {"vz5"}}, {";z3", {"z3"}}};
    for (const auto& c : cases) EXPECT_EQ(app::VQZelvaroViewController::splitZoneIDs(c.text), c.ids) << c.text;
}

struct AdBridge : vqtest::StandInTest {
    vqtest::AdServerProcess ads;
    vqtest::AppHarness h;

    void start(const std::string& zoneIDs) {
        auto info = vqtest::AppHarness::info(server->httpHost());
        info["zelvaro_zoneIDs"] = zoneIDs;
        info["zelvaro_serverURL"] = ads.url("/zlv");
        ads.addRule({{"method", "POST"},
                     {"path", "/zlv/configure"},
                     {"json", {{"app", {{"enabled", true}, {"zones", nlohmann::json::array()}}}}}});
        h.adBridgeMaker = [this] {
            return std::make_shared<app::VQZelvaroViewController>(*h.app);
        };
        h.start(info);
        ASSERT_TRUE(h.settle());
    }
    app::VQZelvaroViewController& bridge() {
        // The reference dynamic_cast throws std::bad_cast if the screen holds any other ad
        // controller.
        return dynamic_cast<app::VQZelvaroViewController&>(*h.screen->zelvaroViewController());
    }
};

TEST_F(AdBridge, ConfiguresTheListedZonesAndAnswersAZoneWithoutAdAtOnce) {
    start("z1;;z2;");
    // The bridge keeps the list exactly as written, empty pieces included; only the SDK
    // configuration gets the split list.
    EXPECT_EQ(bridge().zoneIDs(), "z1;;z2;");
    EXPECT_EQ(bridge().appID(), "app-1");
    auto& core = bridge().zelvaro().core();
    ASSERT_TRUE(vqtest::waitFor([&] { return core.configuration() && core.configuration()->hasZones(); }));
    std::vector<std::string> zones;
    for (const auto& zone : core.configuration()->getZones()) zones.push_back(zone->uuid());
    EXPECT_EQ(zones, (std::vector<std::string>{"z1", "z2"}));

    // With no callback named, a show is dropped without a script. Once a callback is named, a zone
    // with no ad answers notShown within the same navigation.
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*any"), Scripts{});  // no callback named yet: nothing called
    h.page("objc:*set:*zelvaro:*callback:*onAd");
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*any"), Scripts{"onAd('finished','notShown')"});
    // Status "0" means no ad is playing.
    EXPECT_EQ(bridge().status(), "0");
    EXPECT_NE(h.consoleLog().find("[Zelvaro] zoneStatusForZone = 0"), std::string::npos);
}

TEST_F(AdBridge, WithoutZonesTheSdkStaysUnconfigured) {
    // An empty list and a list of separators alone both give no zones. The SDK then stays
    // unconfigured, yet a show still answers notShown.
    for (const char* ids : {"", ";;"}) {
        start(ids);
        EXPECT_FALSE(bridge().zelvaro().configured()) << ids;
        h.page("objc:*set:*zelvaro:*callback:*onAd");
        EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*1"), Scripts{"onAd('finished','notShown')"});
        // The screen is released before the app it was made from, so the next round's start()
        // builds both from scratch.
        h.screen.reset();
        h.app.reset();
    }
}

TEST_F(AdBridge, StartAndFinishReachThePageWithTheStatus) {
    start("vz5e19c0d7a4b3f28e61");
    h.page("objc:*set:*zelvaro:*callback:*onAd");
    h.web().evaluatedScripts();
    // Calls the bridge's SDK callbacks directly. The status is "1" while the ad plays and returns
    // to "0" after either kind of finish.
    bridge().onZelvaroAdStartedInZone("vz5e19c0d7a4b3f28e61");
    EXPECT_EQ(bridge().status(), "1");
    EXPECT_EQ(h.web().evaluatedScripts().back(), "onAd('started')");
    for (bool shown : {true, false}) {
        bridge().onZelvaroAdAttemptFinished(shown, "vz5e19c0d7a4b3f28e61");
        EXPECT_EQ(bridge().status(), "0");
        EXPECT_EQ(h.web().evaluatedScripts().back(), shown ? "onAd('finished','shown')" : "onAd('finished','notShown')");
    }
}

}  // namespace
