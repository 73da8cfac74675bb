// getNativeAdForZone through the public facade against the ad server stand-in:
// nothing before the configuration or for an unknown zone, the interstitial
// zone refused, and a ready native ad's view.
#include "ads/core/zelvaro.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_zone.hpp"
#include "platform/reachability.hpp"
#include "platform/view_controller.hpp"

#include "ad_fixture.hpp"
#include "native_fixture.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

// Marks every asset of an element and of all its children as downloaded, depth first, so the
// configured native ad counts as cached. The tests start an app and the SDK facade against a local
// ad server process. They call getNativeAdForZone in each refusal case, before and after
// configuration, and check both the null result and the single log line each case writes. The
// second test varies only the reported system version.
void cacheTree(ZLVViewElement& element) {
    for (auto& asset : element.assets()) asset->finishedDownload();
    for (auto& child : element.children()) cacheTree(*child);
}

TEST(NativeFacade, GetNativeAdForZoneGivesAReadyAdsView) {
    vqtest::AdServerProcess server;
    adstest::LogLines log;
    auto a = std::make_unique<adstest::AdsApp>();
    a->app->launch();
    a->app->becomeActive();
    // Each host's reachability object is made already reporting reachable.
    ZLVCoreSettings settings{server.url("/zlv"),
                             [](const std::string& h) {
                                 auto r = std::make_unique<pf::HeadlessReachability>(h);
                                 r->setFlags(pf::reachability_flags::reachable);
                                 return r;
                             },
                             5.0};
    auto sdk = std::make_unique<Zelvaro>(*a->app, settings);
    json interstitial = {{"uuid", "ad1"},
                         {"video", {{"enabled", true}, {"duration", 2}, {"url", server.url("/m/x.mp4")}}}};
    json zones = json::array({{{"uuid", "zn"}, {"enabled", true}, {"play_order", {"ad-n"}}, {"ads", {adstest::nativeAd()}}},
                              {{"uuid", "zi"}, {"enabled", true}, {"play_order", {"ad1"}}, {"ads", {interstitial}}}});
    // The server answers configure with both zones: zn holding the native ad and zi the
    // interstitial.
    server.addRule({{"method", "POST"}, {"path", "/zlv/configure"}, {"json", {{"app", {{"enabled", true}, {"zones", zones}}}}}});
    auto controller = std::make_shared<pf::ViewController>();

    // Before configureWithAppID the call returns null and logs that the SDK is not configured yet.
    EXPECT_EQ(sdk->getNativeAdForZone("zn", controller), nullptr);
    EXPECT_EQ(log.count("Zelvaro is not configured to play ads yet."), 1u);
    sdk->configureWithAppID("app1", std::vector<std::string>{"zn", "zi"}, {}, true);
    ASSERT_TRUE(vqtest::waitFor(
        [&] {
            // Once the core is prepared, each poll steps its worker 0.125 s on the app's clock and
            // runs the main loop. Polling stops when both zones hold ads, or fails after 30 s.
            if (sdk->core().prepared()) adstest::stepWorker(sdk->core(), *a->clock, 0.125);
            a->app->mainLoop().runPending();
            auto c = sdk->core().configuration();
            auto zn = c ? c->getZone("zn") : nullptr;
            auto zi = c ? c->getZone("zi") : nullptr;
            return zn && zi && zn->getTotalAdCount() > 0 && zi->getTotalAdCount() > 0;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(sdk->getNativeAdForZone("nope", controller), nullptr);
    // A zone whose ads are interstitial returns null and writes its own log line.
    EXPECT_EQ(sdk->getNativeAdForZone("zi", controller), nullptr);
    EXPECT_EQ(log.count("Zone zi is configured for interstitial ads but the native ad API was used"), 1u);

    // The native ad's media in the cache: its view, 320 x 220.
    auto zone = sdk->core().configuration()->getZone("zn");
    auto ad = ZLVAd::of(zone->getAdByUUID("ad-n"));
    ASSERT_NE(ad, nullptr);
    {
        // The core's recursive lock is held while the ad's tree is marked cached.
        std::lock_guard<std::recursive_mutex> hold(sdk->core().lock());
        cacheTree(*ad);
    }
    // Without a controller the call is refused before the zone: the ready ad stays.
    EXPECT_EQ(sdk->getNativeAdForZone("zn", {}), nullptr);
    EXPECT_EQ(log.count("Zelvaro native ads require a pointer to the UIViewController in which they will be "
                        "displayed."),
              1u);
    auto view = sdk->getNativeAdForZone("zn", controller);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame().width(), 320);
    EXPECT_EQ(view->frame().height(), 220);
    // The view wraps the same ad object that was cached.
    EXPECT_EQ(view->ad(), ad);
    // The view is dropped before the SDK that owns the core.
    view.reset();
    sdk.reset();
}

// Below 7.0 the native call is refused at once, whatever the zone holds.
TEST(NativeFacade, SystemsBelowSevenAreRefused) {
    adstest::LogLines log;
    // Each version is paired with whether it is below 7. The log is shared across iterations, so
    // each count is compared with its value before the call.
    const std::pair<const char*, bool> cases[] = {{"6.1.3", true}, {"6", true}, {"7.0", false}, {"12", false}};
    for (const auto& [version, old] : cases) {
        pf::DeviceFacts facts;
        facts.systemVersion = version;
        auto a = std::make_unique<adstest::AdsApp>(facts);
        a->app->launch();
        // configureWithAppID is never called in this test.
        auto sdk = std::make_unique<Zelvaro>(*a->app, ZLVCoreSettings{"http://127.0.0.1:9/zlv", nullptr, 5.0});
        const std::size_t before = log.count("Zelvaro native ads require iOS 7.0+. Ignoring Zelvaro API call.");
        const std::size_t unconfigured = log.count("Zelvaro is not configured to play ads yet.");
        // An old system logs the version line and never reaches the configuration check. A newer
        // one passes the version check and logs that the SDK is not configured.
        EXPECT_EQ(sdk->getNativeAdForZone("zn", std::make_shared<pf::ViewController>()), nullptr);
        EXPECT_EQ(log.count("Zelvaro native ads require iOS 7.0+. Ignoring Zelvaro API call."), before + (old ? 1 : 0))
            << version;
        EXPECT_EQ(log.count("Zelvaro is not configured to play ads yet."), unconfigured + (old ? 0 : 1)) << version;
    }
}

}  // namespace

