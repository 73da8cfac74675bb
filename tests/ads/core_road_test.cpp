// The core's whole road against the ad server stand-in: a real application on
// the manual clock, the server's address from the bundle.
#include "ads/core/zlv_core.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {
// A part whose update throws once the test sets fail; the flag is atomic because the test thread
// writes it while the worker's ticks read it.
struct ThrowingPart : ZLVCorePart {
    std::atomic<bool> fail{false};
    void update() override {
        if (fail) throw std::runtime_error("tick failed");
    }
};
}  // namespace

TEST(ZLVCoreRoad, LifeCycleAgainstTheAdServer) {
    vqtest::AdServerProcess server;
    server.addRule({{"path", "/zlv/ping"}, {"json", {{"status", "success"}}}});
    adstest::LogLines log;
    adstest::AdsApp a({}, {{"zelvaro_serverURL", server.url("/zlv")}});
    a.app->defaults().set("ZLV_LOGGING", true);
    a.app->launch();
    a.app->becomeActive();
    ZLVCore core(*a.app);
    auto ad = std::make_shared<adstest::CountingAd>();
    auto failing = std::make_shared<ThrowingPart>();
    core.setActiveAd(ad);
    core.addPart(failing);

    // Running the main loop delivers the first reachability report, which makes the network type
    // wifi and the internet working.
    a.app->mainLoop().runPending();
    EXPECT_EQ(core.device().networkType(), "wifi");
    EXPECT_TRUE(core.device().internetWorking());
    EXPECT_EQ(log.count("Valid reachability object created with host: 127.0.0.1"), 1u);

    a.clock->advance(pf::seconds(30));  // the 60 s count starts at prepare, not before
    core.prepare(nlohmann::json::object());
    adstest::settleWorker(core);
    EXPECT_EQ(log.count("Starting ZLVCore work thread..."), 1u);

    // A blocking request on the SDK's background queue, its answer handled on the worker.
    std::atomic<long> status{0};
    std::atomic<bool> onWorker{false};
    core.runBlock([&] {
        core.runInBackground([&](const pf::CancelToken&) {
            // The status is copied into answer by value because result goes away when this
            // background block returns; 0 means no response, which leaves the wait below
            // unsatisfied.
            auto result = a.app->urlLoader().fetch(pf::UrlRequest::get(core.serverUrl() + "/ping", 5));
            long answer = result.response ? result.response->status : 0L;
            core.runBlock([&, answer] {
                onWorker = core.workThread().loop().isCurrent();
                status = answer;
            });
        });
    });
    ASSERT_TRUE(vqtest::waitFor([&] { return status.load() != 0; }));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(onWorker);
    EXPECT_EQ(server.log().at(0)["path"], "/zlv/ping");

    a.app->device().setAdvertisingTrackingEnabled(false);
    // Ticks come every 0.125 s, so 19.875 s gives 159 updates; the device data keeps the old
    // tracking flag until 20 s after prepare, which the next 0.125 s reaches.
    adstest::stepWorker(core, *a.clock, 19.875);
    EXPECT_EQ(ad->updates, 159);
    EXPECT_FALSE(core.device().limitTracking());
    adstest::stepWorker(core, *a.clock, 0.125);
    EXPECT_TRUE(core.device().limitTracking());
    // The network timeout expires 60 s after prepare: 20 + 39.875 s stays just short of it, and
    // the next 0.125 s crosses it.
    adstest::stepWorker(core, *a.clock, 39.875, 0.5);
    EXPECT_FALSE(core.networkTimeoutExpired());
    adstest::stepWorker(core, *a.clock, 0.125);
    EXPECT_TRUE(core.networkTimeoutExpired());

    int before = ad->updates;
    // While inactive no tick updates the ad; background then foreground gives the session a new
    // id, and once active again 0.25 s gives two updates.
    a.app->resignActive();
    adstest::stepWorker(core, *a.clock, 2);
    EXPECT_EQ(ad->updates, before);
    std::string session = core.session()->id();
    a.app->enterBackground();
    a.app->enterForeground();
    EXPECT_NE(core.session()->id(), session);
    a.app->becomeActive();
    adstest::stepWorker(core, *a.clock, 0.25);
    EXPECT_EQ(ad->updates, before + 2);

    // The next tick throws inside the part; the worker logs its stop on its own thread, so the
    // test waits for the line instead of counting at once.
    failing->fail = true;
    a.clock->advance(pf::seconds(0.125));
    ASSERT_TRUE(log.waitFor("ZELVARO 2.6.1.1 [*** ERROR ***] Zelvaro work thread stopped due to exception."));
    EXPECT_EQ(log.count("Disabling Zelvaro due to exception: tick failed"), 1u);
}
