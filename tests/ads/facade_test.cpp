// The public facade against the ad server stand-in: zone status through the
// configuration's life, the configure guards, the play call's answers, the
// 128-character identifier limit, the system-version guard and the latch that
// one exception sets for every later call.
#include "ads/core/zelvaro.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "platform/reachability.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

// Each test calls make() itself, so it can pass device facts. The server is a member and exists
// before make() reads its URL.
class Facade : public ::testing::Test {
protected:
    void make(pf::DeviceFacts facts = {}) {
        a = std::make_unique<adstest::AdsApp>(std::move(facts));
        a->app->launch();
        a->app->becomeActive();
        ZLVCoreSettings settings{server.url("/zlv"),
                                 [](const std::string& h) {
                                     auto r = std::make_unique<pf::HeadlessReachability>(h);
                                     r->setFlags(pf::reachability_flags::reachable);
                                     return r;
                                 },
                                 5.0};
        sdk = std::make_unique<Zelvaro>(*a->app, settings);
    }
    void TearDown() override {
        // The SDK is reset before the app because it was built from *a->app.
        sdk.reset();
        a.reset();
    }
    // POST /zlv/configure answers with three zones. zempty is enabled but has no ads, zoff is
    // disabled, and zwait has one ad whose video URL has no rule on the server, so that video
    // never finishes loading.
    void serveZones() {
        json ad = {{"uuid", "ad1"},
                   {"video",
                    {{"enabled", true}, {"duration", 2}, {"url", server.url("/m/missing.mp4")}, {"last_modified", "a"}}}};
        json zones = json::array({{{"uuid", "zempty"}, {"enabled", true}, {"ads", json::array()}},
                                  {{"uuid", "zoff"}, {"enabled", false}, {"ads", json::array()}},
                                  {{"uuid", "zwait"}, {"enabled", true}, {"play_order", {"ad1"}}, {"ads", {ad}}}});
        server.addRule({{"method", "POST"},
                        {"path", "/zlv/configure"},
                        {"json", {{"app", {{"enabled", true}, {"zones", zones}}}}}});
    }
    void configure(std::weak_ptr<ZelvaroDelegate> delegate = {}) {
        sdk->configureWithAppID("app1", std::vector<std::string>{"zempty", "zoff", "zwait"}, delegate, true);
    }
    // Ticks the worker and runs the main loop until cond holds.
    bool tickUntil(const std::function<bool()>& cond) {
        // Stops after 30 seconds. The worker is only stepped once the core is prepared, and each
        // step moves the manual clock by 0.125 s.
        return adstest::untilSettled(
            sdk->core(),
            [&] {
                if (sdk->core().prepared()) adstest::stepWorker(sdk->core(), *a->clock, 0.125);
                a->app->mainLoop().runPending();
                return cond();
            },
            std::chrono::seconds(30));
    }
    // True once a configuration exists and both zempty and zwait have left kStateUnknown; zoff is
    // not checked.
    bool zonesEvaluated() {
        auto c = sdk->core().configuration();
        if (!c) return false;
        for (const char* id : {"zempty", "zwait"}) {
            auto z = c->getZone(id);
            if (!z || z->zoneState() == ZLVZone::kStateUnknown) return false;
        }
        return true;
    }

    vqtest::AdServerProcess server;
    adstest::LogLines log;
    std::unique_ptr<adstest::AdsApp> a;
    std::unique_ptr<Zelvaro> sdk;
};

TEST_F(Facade, ZoneStatusThroughTheConfigurationsLife) {
    make();
    serveZones();
    // Before configure, every zone reads as unavailable and a log line is written.
    EXPECT_EQ(sdk->zoneStatusForZone("zempty"), ZELVARO_ZONE_STATUS_UNAVAILABLE);  // not configured
    EXPECT_EQ(sdk->getZone("zempty"), nullptr);
    EXPECT_EQ(log.count("Zelvaro is not configured to play ads yet."), 1u);
    configure();
    ASSERT_TRUE(tickUntil([&] { return zonesEvaluated(); }));
    struct Case {
        const char* zone;
        std::uint64_t status;
    };
    for (const Case& c : {Case{"zempty", ZELVARO_ZONE_STATUS_UNAVAILABLE}, Case{"zoff", ZELVARO_ZONE_STATUS_DISABLED},
                          Case{"zwait", ZELVARO_ZONE_STATUS_NOT_READY}, Case{"nope", ZELVARO_ZONE_STATUS_UNKNOWN_ZONE}})
        EXPECT_EQ(sdk->zoneStatusForZone(c.zone), c.status) << c.zone;
    EXPECT_FALSE(sdk->didVideoFinishLoadingForZone("zwait"));
    EXPECT_FALSE(sdk->videoAdCurrentlyRunning());
    EXPECT_EQ(sdk->getVirtualCurrencyNameForZone("zwait"), std::string());
    // An unknown currency returns 0 and is logged.
    EXPECT_EQ(sdk->getVideoCreditBalance("gems"), 0);
    EXPECT_EQ(log.count("getVideoCreditBalance - Currency gems not found"), 1u);
}

TEST_F(Facade, PlayAnswersEachCaseOnTheCallersThread) {
    make();
    serveZones();
    std::vector<std::pair<bool, std::string>> heard;
    auto delegate = std::make_shared<ZelvaroAdDelegate>();
    delegate->onZelvaroAdAttemptFinished = [&](bool shown, const std::string& zone) { heard.emplace_back(shown, zone); };

    // Before configure the call only writes a log line; the delegate hears nothing.
    sdk->playVideoAdForZone("zempty", delegate);  // before configure: a log line only
    EXPECT_EQ(log.count("Zelvaro is not configured to play ads yet."), 1u);
    configure();
    ASSERT_TRUE(tickUntil([&] { return zonesEvaluated(); }));
    sdk->playVideoAdForZone("nope", delegate);
    EXPECT_EQ(log.count("The Zelvaro zone ID you provided (nope) is not valid. No ad will display."), 1u);
    EXPECT_TRUE(heard.empty());

    // zwait has no ready ad, so the delegate is told "not shown" synchronously, inside the call.
    sdk->playVideoAdForZone("zwait", delegate);  // no ready ad: told at once, unshown
    EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{false, "zwait"}}));

    // The delegate is held weakly: once the app lets it go, it hears nothing.
    std::weak_ptr<ZelvaroAdDelegate> weak = delegate;
    delegate.reset();
    // The weak pointer can no longer be locked, so no second entry is recorded.
    sdk->playVideoAdForZone("zwait", weak);
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(Facade, ConfigureOnlyOnTheMainThreadAndOnlyOnce) {
    make();
    serveZones();
    // The call from a background thread is refused, logged, and leaves the SDK unconfigured.
    std::thread([&] { configure(); }).join();
    EXPECT_EQ(log.count("Detecting an attempt to configure Zelvaro from a background thread. Ignoring."), 1u);
    EXPECT_FALSE(sdk->configured());

    // IDs that look wrong only draw warnings, and the SDK is still configured. Only xyz1 and q1
    // are flagged, which is the two lines counted below.
    sdk->configureWithAppID("xyz1", std::vector<std::string>{"q1", "z2", "vz3"}, {}, false);
    EXPECT_TRUE(sdk->configured());
    EXPECT_EQ(log.count("The Zelvaro app ID you provided (xyz1) is probably not correct."), 1u);
    EXPECT_EQ(log.count("One of the Zelvaro zone IDs you provided (q1) is probably not correct."), 1u);
    EXPECT_EQ(log.count("is probably not correct."), 2u);
    ASSERT_TRUE(tickUntil([&] { return sdk->core().configuration() != nullptr; }));

    const std::size_t lines = log.lines().size();
    sdk->configureWithAppID(std::nullopt, std::nullopt, {}, true);  // ignored without a word
    std::thread([&] { configure(); }).join();                       // still refused off the main thread
    // The second main-thread call writes nothing. The background call still logs its refusal,
    // which is the single extra line.
    EXPECT_EQ(log.lines().size(), lines + 1);
    // The configuration keeps the zones from the first accepted call.
    EXPECT_NE(sdk->core().configuration()->getZone("q1"), nullptr);
    EXPECT_EQ(sdk->core().configuration()->getZone("zempty"), nullptr);
}

TEST_F(Facade, NoAppIdLeavesTheSdkUnconfigured) {
    make();
    sdk->configureWithAppID(std::nullopt, std::nullopt, {}, true);
    EXPECT_EQ(log.count("Cannot start Zelvaro; configure Zelvaro with an app ID."), 1u);
    EXPECT_FALSE(sdk->configured());
    EXPECT_FALSE(sdk->core().prepared());
}

TEST_F(Facade, PurchaseIdentifiersUpTo128Characters) {
    make();
    const std::string id128(128, 't'), id129(129, 't');
    std::string e128, e129;  // characters, not bytes, count: "é" is two bytes
    // 128 two-byte "é" characters make 256 bytes, which is still within the limit.
    for (int i = 0; i < 128; ++i) e128 += "\xC3\xA9";
    e129 = e128 + "\xC3\xA9";
    struct Case {
        std::optional<std::string> transaction, product;
        long quantity;
        const char* line;
    };
    const Case cases[] = {
        {id128, id128, 1, nullptr},  // kept until the SDK knows where to send it
        {std::string(), "p", 1, nullptr},
        {e128, e128, 1, nullptr},
        {e129, "p", 1, "You must supply a transaction identifier"},
        {"t", e129, 1, "You must supply a product identifier"},
        {id129, "p", 1, "You must supply a transaction identifier"},
        {std::nullopt, "p", 1, "You must supply a transaction identifier"},
        {"t", id129, 1, "You must supply a product identifier"},
        {"t", "p", 0, "You must supply a quantity that has a value greater than zero"},
    };
    // Accepted calls add no "You must supply" line, and each refused call adds exactly its own
    // line once.
    for (const Case& c : cases) {
        const std::size_t refused = log.count("You must supply");
        const std::size_t before = c.line ? log.count(c.line) : 0;
        // Every call passes price 1.0 and currency e128, which is accepted and logs nothing.
        sdk->notifyIAPComplete(c.transaction, c.product, c.quantity, 1.0, e128);
        if (c.line)
            EXPECT_EQ(log.count(c.line), before + 1) << c.line;
        else
            EXPECT_EQ(log.count("You must supply"), refused) << c.transaction->size();
    }
    // The three accepted reports stay cached because no tracking table is known, and the test
    // polls because saving is asynchronous.
    std::optional<json> saved;
    ASSERT_TRUE(vqtest::waitFor([&] {
        saved = sdk->core().iapManager().cachedIAPReports();
        return saved && saved->size() == 3;
    }));
    // Each report is saved on the background queue: they may land in any order.
    auto byTransaction = [&](const std::string& id) {
        // A missing report yields null JSON, so a check fails by mismatch rather than by throwing.
        for (const auto& report : *saved)
            if (report["trans_id"] == id) return report;
        return json();
    };
    EXPECT_EQ(byTransaction(id128)["product_id"], id128);
    EXPECT_EQ(byTransaction("")["product_id"], "p");
    EXPECT_EQ(byTransaction(e128)["product_id"], e128);
    EXPECT_EQ(byTransaction(e128)["price_currency_code"], e128);
    EXPECT_EQ(log.count("currency string containing more than 128"), 0u);
}

TEST_F(Facade, OneExceptionDisablesEveryLaterCall) {
    make();
    serveZones();
    auto delegate = std::make_shared<ZelvaroAdDelegate>();
    // The throw happens inside playVideoAdForZone, because the delegate is called synchronously.
    delegate->onZelvaroAdAttemptFinished = [](bool, const std::string&) { throw std::runtime_error("app fault"); };
    configure();
    ASSERT_TRUE(tickUntil([&] { return zonesEvaluated(); }));
    // Before the latch this returns an empty string; after it, nullopt.
    EXPECT_EQ(sdk->getCustomID(), std::string());

    sdk->playVideoAdForZone("zwait", delegate);  // the app's delegate throws inside the call
    EXPECT_EQ(log.count("Disabling Zelvaro due to exception: app fault"), 1u);
    EXPECT_TRUE(log.waitFor("Zelvaro work thread stopped due to exception."));

    const std::size_t before = log.count(kZelvaroDisabledLine);
    EXPECT_EQ(sdk->zoneStatusForZone("zwait"), ZELVARO_ZONE_STATUS_UNAVAILABLE);
    EXPECT_EQ(sdk->getCustomID(), std::nullopt);
    EXPECT_FALSE(sdk->isVirtualCurrencyRewardAvailableForZone("zwait"));
    sdk->playVideoAdForZone("zwait", delegate);
    // Each of the four calls after the latch writes the disabled line once and returns its
    // default, so the count rises by 4. The latch is never set a second time.
    EXPECT_EQ(log.count(kZelvaroDisabledLine), before + 4);
    EXPECT_EQ(log.count("Disabling Zelvaro due to exception"), 1u);
}

TEST_F(Facade, TooOldASystemIgnoresEveryCall) {
    pf::DeviceFacts facts;
    // With this version, each of the three calls that follow logs the version line once and
    // returns its default.
    facts.systemVersion = "5.1.1";
    make(facts);
    configure();
    EXPECT_FALSE(sdk->configured());
    EXPECT_EQ(sdk->zoneStatusForZone("zempty"), ZELVARO_ZONE_STATUS_UNAVAILABLE);
    EXPECT_EQ(sdk->getVendorIdentifier(), std::nullopt);
    EXPECT_EQ(log.count("Zelvaro requires iOS 6.0+. Ignoring Zelvaro API call."), 3u);
}

}  // namespace
