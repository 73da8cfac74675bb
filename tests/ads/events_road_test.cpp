// Event reports end to end: a real application on the manual clock, the core
// and its event queue against the ad server stand-in, real files.
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// Records each reward verdict with its zone; the mutex guards the list because the test copies it
// through all() while the event queue may still add to it.
struct RecordingOutcome : ZLVRewardOutcome {
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> told;
    void onRWDXRewarded(const std::string& zone) override { add(zone, true); }
    void onRWDXNotRewarded(const std::string& zone) override { add(zone, false); }
    void add(const std::string& zone, bool r) {
        std::lock_guard<std::mutex> guard(lock);
        told.emplace_back(zone, r);
    }
    std::vector<std::pair<std::string, bool>> all() {
        std::lock_guard<std::mutex> guard(lock);
        return told;
    }
};

class EventsRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Every POST under /zlv/ succeeds and third-party requests under /t/ get 204; /zlv/fail
        // answers 500, so its event keeps failing.
        server.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        server.addRule({{"path", "/t/"}, {"prefix", true}, {"status", 204}});
        server.addRule({{"method", "POST"}, {"path", "/zlv/fail"}, {"status", 500}});
        start("1");
    }
    void TearDown() override {
        // The core goes before the application it was made from.
        core.reset();
        app.reset();
    }
    // A new process: a new application (bundle version given) and core, same home.
    void start(const std::string& version) {
        // A new process keeps home and clock, so the queue and defaults left by the last core are
        // read again; the bundle's version decides between install and update.
        core.reset();
        app.reset();
        vqtest::writeFile(bundle.path() / "Info.json",
                          nlohmann::json{{"CFBundleName", "vqplayer"}, {"CFBundleVersion", version},
                                         {"zelvaro_serverURL", server.url("/zlv")}}
                              .dump());
        pf::ApplicationConfig config;
        config.home = home.path();
        config.bundleDir = bundle.path();
        config.clock = clock;
        app = std::make_unique<pf::Application>(config);
        app->launch();
        app->becomeActive();
        core = adstest::makeCore(*app);
        // Running the main loop delivers reachability before prepare, so the worker starts with
        // the network up.
        app->mainLoop().runPending();  // reachability: wifi
        core->prepare(nlohmann::json::object());
        adstest::settleWorker(*core);
        events = core->eventManager();
        events->setRewardOutcome(outcome);
    }
    // The tracking table gives a URL for each first-party event, and no event is sent until it is
    // set; the third-party list adds one install URL.
    void knowTables() {
        nlohmann::json first = nlohmann::json::object();
        for (const char* name : {"install", "update", "session_start", "session_end", "user_meta_data",
                                 "dynamic_interests", "in_app_purchase"})
            first[name] = server.url(std::string("/zlv/") + name);
        events->setAppTrackingInfo(first);
        events->setThirdPartyAppTrackingInfo({{"install", {server.url("/t/install")}}});
    }
    // One clock step of the full length, so tick(60) moves 60 s in a single tick.
    void tick(double seconds = 0.125) { adstest::stepWorker(*core, *clock, seconds, seconds); }
    // Ticks until cond holds (the answers come in real time).
    bool tickUntil(const std::function<bool()>& cond) {
        return adstest::untilSettled(*core, [&] {
            tick();
            return cond();
        });
    }
    std::size_t requests(const std::string& path) {
        std::size_t n = 0;
        for (const auto& e : server.log())
            if (e["path"] == path) ++n;
        return n;
    }
    std::shared_ptr<ZLVEvent> find(const std::string& type) {
        for (const auto& e : events->events())
            if (e->typeDesc() == type) return e;
        return nullptr;
    }

    vqtest::AdServerProcess server;
    vqtest::TempDir home{"vqads-road"};
    vqtest::TempDir bundle{"vqads-road-bundle"};
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    std::unique_ptr<pf::Application> app;
    std::unique_ptr<ZLVCore> core;
    std::shared_ptr<ZLVEventManager> events;
    std::shared_ptr<RecordingOutcome> outcome = std::make_shared<RecordingOutcome>();
};

}  // namespace

TEST_F(EventsRoad, FirstPartyEventPostsItsSignedFieldsAndGoesOnSuccess) {
    tick();
    // A tick before knowTables sends nothing at all.
    EXPECT_EQ(server.log().size(), 0u);  // nothing before the tables are known
    knowTables();
    // The install event leaves the queue once its POST succeeds.
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/install") == 1 && !find("ZLVEventAppInstall"); }));
    auto entry = server.log();
    nlohmann::json install;
    for (const auto& e : entry)
        if (e["path"] == "/zlv/install") install = e;
    auto body = nlohmann::json::parse(install["body"].get<std::string>());
    EXPECT_EQ(install["method"], "POST");
    EXPECT_EQ(install["headers"]["content-type"], "application/json");
    EXPECT_EQ(install["guid_key_ok"], true);
    EXPECT_EQ(body["sid"], core->session()->id());
    EXPECT_EQ(body["app_bundle_info"]["CFBundleVersion"], "1");
    EXPECT_TRUE(vqtest::isUpperUuid(body["guid"]));
    // The third-party install goes out as a GET with no body, alongside the first session start.
    ASSERT_TRUE(tickUntil([&] { return requests("/t/install") == 1 && requests("/zlv/session_start") == 1; }));
    for (const auto& e : server.log())
        if (e["path"] == "/t/install") {
            EXPECT_EQ(e["method"], "GET");
            EXPECT_EQ(e["body"], "");
        }

    // Session start again after a return to the foreground; an install only on the first run.
    app->resignActive();
    app->enterBackground();
    app->enterForeground();
    app->becomeActive();
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/session_start") == 2 && requests("/zlv/session_end") == 1; }));
    // The same version on restart sends a session start but neither an install nor an update.
    start("1");
    knowTables();
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/session_start") == 3; }));
    EXPECT_EQ(requests("/zlv/install"), 1u);
    EXPECT_EQ(requests("/zlv/update"), 0u);
    // Version 2 sends one update and stores 2 as the last seen version.
    start("2");
    knowTables();
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/update") == 1; }));
    EXPECT_EQ(app->defaults().string("zlv_last_seen_app_version"), std::optional<std::string>("2"));
}

TEST_F(EventsRoad, FailuresAreRetriedOnTheirBackoffThenPurgedAndSurviveARestart) {
    events->queueCustomURL(server.url("/zlv/fail"), "T", false, {{"n", 1}}, nullptr, std::nullopt);
    auto event = find("T");
    // Each send starts within its tick; its answer comes back without a tick.
    auto answered = [&](std::size_t n) {
        return vqtest::waitFor([&] { return requests("/zlv/fail") == n && !event->executing; });
    };
    tick();
    ASSERT_TRUE(answered(1));
    // The wait before each retry: 2 s, then 60, 300 and 1200 s, then 3600 s for every later one.
    const double waits[] = {2, 60, 300, 1200, 3600, 3600, 3600, 3600, 3600, 3600, 3600, 3600};
    for (int attempt = 1; attempt <= 12; ++attempt) {
        if (attempt == 2) {
            // A restart keeps the queue with its attempts and the time of the last one.
            app->resignActive();
            start("1");
            event = find("T");
            ASSERT_TRUE(event);
            EXPECT_EQ(event->attempts(), 2);
            EXPECT_EQ(event->payload(), (nlohmann::json{{"n", 1}}));
        }
        // A tick of the full wait leaves the count unchanged, and the retry starts only on the
        // next tick. On the restart step the 60 s wait is split into 59 s and then 1.125 s, still
        // 60.125 s in all.
        tick(waits[attempt - 1] - (attempt == 2 ? 1 : 0));  // never before the wait
        EXPECT_EQ(event->attempts(), attempt) << attempt;
        tick(attempt == 2 ? 1.125 : 0.125);
        EXPECT_EQ(event->attempts(), attempt + 1) << attempt;
        ASSERT_TRUE(answered(static_cast<std::size_t>(attempt + 1))) << attempt;
    }
    // One first send and twelve retries make 13 attempts; the next tick drops the event, and two
    // more hours bring no further send.
    EXPECT_EQ(event->attempts(), 13);
    tick();
    EXPECT_FALSE(find("T"));
    tick(7200);
    EXPECT_EQ(requests("/zlv/fail"), 13u);
}

TEST_F(EventsRoad, AtMostTwoSendsAreInFlight) {
    // Each slow answer takes 0.5 s, so sends started in one tick are still running when they are
    // counted.
    server.addRule({{"method", "POST"}, {"path", "/zlv/slow"}, {"json", {{"status", "success"}}}, {"delay", 0.5}});
    for (int i = 0; i < 3; ++i)
        events->queueCustomURL(server.url("/zlv/slow"), "S", false, {{"i", i}}, nullptr, std::nullopt);
    tick();
    auto all = events->events();
    int started = 0;
    for (const auto& e : all) started += e->attempts();
    // Three events are queued but only two attempts have started, because at most two sends run at
    // once.
    EXPECT_EQ(started, 2);
    EXPECT_EQ(events->senderCount(), 3u);
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/slow") == 3; }));
    ASSERT_TRUE(tickUntil([&] { return events->events().empty(); }));
}

TEST_F(EventsRoad, RewardDecidedByTheCallbackAnswer) {
    // The approved answer names a callback that replies VC_SUCCESS; the denied answer has a false
    // status and no callback.
    server.addRule({{"method", "POST"}, {"path", "/zlv/reward_ok"},
                     {"json", {{"status", "success"}, {"rwdx_status", true}, {"rwdx_callback", server.url("/cb/ok")}}}});
    server.addRule({{"path", "/cb/ok"}, {"body", "result=VC_SUCCESS"}});
    server.addRule({{"method", "POST"}, {"path", "/zlv/reward_denied"},
                     {"json", {{"status", "success"}, {"rwdx_status", false}}}});
    auto approved = std::make_shared<ZLVRWDXHolding>("zone-ok");
    auto denied = std::make_shared<ZLVRWDXHolding>("zone-denied");
    events->queueURL(server.url("/zlv/reward_ok"), "ZLVEventRewardRWDX", false, false, true, approved, std::string("asi"));
    events->queueURL(server.url("/zlv/reward_denied"), "ZLVEventRewardRWDX", false, false, true, denied, std::nullopt);
    // Neither reward is decided before its answer arrives.
    EXPECT_FALSE(approved->onAdFinished());
    EXPECT_FALSE(denied->onAdFinished());
    ASSERT_TRUE(tickUntil([&] { return outcome->all().size() == 2; }));
    auto told = outcome->all();
    // Sorted because the two verdicts can arrive in either order.
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"zone-denied", false}, {"zone-ok", true}}));
    EXPECT_EQ(requests("/cb/ok"), 1u);
}

TEST_F(EventsRoad, UserDataAndCachedPurchasesWaitForTheirTime) {
    // The purchase notice is refused before the tables are known; the report saved next waits in
    // the IAP cache.
    EXPECT_FALSE(events->notifyIAPComplete("t1", "gold", 2, 1.99, std::string("EUR")));
    core->iapManager().saveIAPReportNow({{"trans_id", "t1"}, {"product_id", "gold"}, {"quantity", 2}});
    app->defaults().set("zlv_user_meta_data", {{"age", 30}});
    events->onUserMetaDataChanged();
    app->defaults().set("zlv_user_dynamic_interests", {{"sport", true}});
    events->onDynamicInterestsChanged();
    knowTables();
    // Once the tables are known the cached purchase goes out first and the cache empties, while
    // user meta data still waits.
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/in_app_purchase") == 1; }));
    EXPECT_TRUE(core->iapManager().cachedIAPReports().value().empty());
    EXPECT_EQ(requests("/zlv/user_meta_data"), 0u);
    // User meta data goes out only after 60 s more, and dynamic interests after a further 60 s.
    tick(60);
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/user_meta_data") == 1; }));
    EXPECT_EQ(requests("/zlv/dynamic_interests"), 0u);
    tick(60);
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/dynamic_interests") == 1; }));
    // Once sent, the interests are removed from the defaults.
    EXPECT_FALSE(app->defaults().object("zlv_user_dynamic_interests"));
    // With the tables known a new purchase is accepted at once, and its nullopt price leaves price
    // out of the body.
    EXPECT_TRUE(events->notifyIAPComplete("t2", "gold", 1, std::nullopt, std::nullopt));
    ASSERT_TRUE(tickUntil([&] { return requests("/zlv/in_app_purchase") == 2; }));
    auto last = nlohmann::json::parse(server.log().back()["body"].get<std::string>());
    EXPECT_EQ(last["trans_id"], "t2");
    EXPECT_FALSE(last.contains("price"));
}

TEST_F(EventsRoad, ACoreGoingAwayEndsItsSendsInFlight) {
    // The server holds this answer back for 60 s.
    server.addRule({{"method", "POST"}, {"path", "/zlv/hang"}, {"json", {{"status", "success"}}}, {"delay", 60}});
    events->queueCustomURL(server.url("/zlv/hang"), "H", false, {}, nullptr, std::nullopt);
    tick();
    ASSERT_TRUE(vqtest::waitFor([&] { return requests("/zlv/hang") == 1; }));
    std::atomic<bool> gone{false};
    // The test's reference to the event manager is dropped before the core is reset.
    events.reset();
    // The reset runs on another thread so the test can bound it: it must finish within 20 s, far
    // sooner than the 60 s answer.
    std::thread ending([&] {
        core.reset();
        gone = true;
    });
    // Far sooner than the server's answer.
    EXPECT_TRUE(vqtest::waitFor([&] { return gone.load(); }, std::chrono::milliseconds(20000)));
    ending.join();
}
