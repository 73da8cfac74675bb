// The core on the manual clock: its worker's timers, the life cycle, layout and
// the trap that disables the SDK.
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_zone.hpp"
#include "platform/url.hpp"

#include "ads_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

struct CountingPart : ZLVCorePart {
    std::atomic<int> updates{0}, saves{0};
    std::atomic<bool> fail{false};
    void update() override {
        if (fail) throw std::runtime_error("boom");
        ++updates;
    }
    void save() override { ++saves; }
};

struct CoreFixture {
    explicit CoreFixture(pf::DeviceFacts facts = {}) : a(std::move(facts)) {
        a.app->defaults().set("ZLV_LOGGING", true);
        core = adstest::makeCore(*a.app, ZLVCoreSettings{"http://127.0.0.1:9/zlv", nullptr});
        core->setActiveAd(ad);
        core->addPart(part);
    }
    void prepare() {
        core->prepare(nlohmann::json::object());
        adstest::settleWorker(*core);
    }
    void step(double seconds) { adstest::stepWorker(*core, *a.clock, seconds); }
    adstest::LogLines log;
    adstest::AdsApp a;
    std::shared_ptr<adstest::CountingAd> ad = std::make_shared<adstest::CountingAd>();
    std::shared_ptr<CountingPart> part = std::make_shared<CountingPart>();
    std::unique_ptr<ZLVCore> core;
};

}  // namespace

TEST(ZLVCore, WorkerTimersOnTheManualClock) {
    pf::DeviceFacts facts;
    facts.advertisingTrackingEnabled = true;
    CoreFixture f(facts);
    f.a.clock->advance(pf::seconds(5));  // before prepare there is no worker and no tick
    EXPECT_EQ(f.ad->updates, 0);
    f.prepare();
    f.prepare();  // a second prepare is ignored
    EXPECT_EQ(f.log.count("Starting ZLVCore work thread..."), 1u);
    EXPECT_EQ(f.log.count("ZELVARO 2.6.1.1 [trace] Starting ZLVCore work thread..."), 1u);
    EXPECT_EQ(f.log.count("ZELVARO 2.6.1.1 [info] Zelvaro library version: 2.6.1.1 64-bit production"), 1u);

    f.step(1);
    EXPECT_EQ(f.ad->updates, 8);
    EXPECT_EQ(f.part->updates, 8);
    EXPECT_EQ(f.part->saves, 1);
    EXPECT_NEAR(f.core->session()->length(), 0.875, 1e-9);  // the first tick only records the time

    f.a.app->device().setAdvertisingTrackingEnabled(false);
    f.step(18.875);
    EXPECT_FALSE(f.core->device().limitTracking());
    f.step(0.125);  // 20 s after prepare: the device update
    EXPECT_TRUE(f.core->device().limitTracking());

    f.step(39.875);
    EXPECT_FALSE(f.core->networkTimeoutExpired());
    f.step(0.125);
    EXPECT_TRUE(f.core->networkTimeoutExpired());
    EXPECT_EQ(f.ad->updates, 480);

    // The core going away abandons the ad on screen once, after its worker
    // stopped (no tick comes after), and forgets it.
    f.core.reset();
    EXPECT_EQ(f.ad->abandons, 1);
    EXPECT_EQ(f.ad->updates, 480);
    EXPECT_EQ(f.ad.use_count(), 1);
}

TEST(ZLVCore, NoTickWhileInactiveAndFlushOnResign) {
    CoreFixture f;
    f.prepare();
    f.a.app->launch();
    f.a.app->becomeActive();
    EXPECT_EQ(f.ad->resumes, 1);
    f.step(0.5);
    EXPECT_EQ(f.ad->updates, 4);
    f.a.app->resignActive();
    EXPECT_EQ(f.ad->pauses, 1);
    EXPECT_EQ(f.part->saves, 1);  // the flush, though inactive
    f.step(3);
    EXPECT_EQ(f.ad->updates, 4);
    EXPECT_EQ(f.part->saves, 1);  // the save timer waits for an active app

    std::string before = f.core->session()->id();
    f.a.app->enterBackground();
    EXPECT_EQ(f.part->saves, 2);
    EXPECT_EQ(f.log.count("Session end detected with id: " + before), 1u);
    f.a.app->enterForeground();
    EXPECT_NE(f.core->session()->id(), before);
    EXPECT_EQ(f.log.count("New session detected with id: " + f.core->session()->id() + " and length: 0"), 1u);
    f.a.app->becomeActive();
    f.step(0.25);
    EXPECT_EQ(f.ad->updates, 6);
    f.a.app->terminate();
    EXPECT_GE(f.part->saves, 3);
}

TEST(ZLVCore, RunBlockBeforeTheWorkerStartsWaitsForIt) {
    CoreFixture f;
    std::atomic<bool> ran{false};
    f.core->runBlock([&] {
        EXPECT_TRUE(f.core->workThread().loop().isCurrent());
        ran = true;
    });
    f.a.app->mainLoop().runPending();
    EXPECT_FALSE(ran);
    f.prepare();
    EXPECT_TRUE(ran);
}

TEST(ZLVCore, PadInPortraitWithLandscapeSizesIsLaidOutTall) {
    pf::DeviceFacts facts;
    facts.idiom = pf::InterfaceIdiom::pad;
    facts.screenSize = {768, 1024};
    CoreFixture f(facts);
    ASSERT_EQ(f.a.app->window().orientation(), pf::Orientation::portrait);
    f.a.app->window().view()->setBounds(pf::Rect::make(0, 0, 1024, 768));
    f.a.app->notifications().post(pf::notifications::kOrientationChanged);
    for (const auto& view : {f.core->viewController()->view(), f.core->videoContainer(), f.core->coverScreen(),
                             f.core->otherContainer()})
        EXPECT_EQ(view->frame(), pf::Rect::make(0, 0, 768, 1024));
    EXPECT_EQ(f.ad->layouts, 1);

    // A landscape window of a phone keeps its sizes.
    f.a.app->window().rotate(pf::Orientation::landscapeLeft);
    EXPECT_EQ(f.core->otherContainer()->frame(), pf::Rect::make(0, 0, 1024, 768));
}

// From 9.0 the host view follows a window narrower than the screen (split
// screen): its bounds, then its frame. The main loop hears of it only while the
// two differ, never on a tick with nothing to follow.
TEST(ZLVCore, FromVersion9TheHostFollowsANarrowWindow) {
    for (const char* version : {"9.0", "8.4"}) {
        SCOPED_TRACE(version);
        const bool follows = std::string(version) == "9.0";
        pf::DeviceFacts facts;
        facts.systemVersion = version;
        facts.screenSize = {1024, 768};
        CoreFixture f(facts);
        f.prepare();
        auto host = f.core->viewController()->view();
        auto window = f.a.app->window().view();
        f.a.app->mainLoop().runPending();  // the start's own work
        f.step(1);
        EXPECT_EQ(f.a.app->mainLoop().runPending(), 0u);  // the whole screen: nothing to follow

        window->setFrame(pf::Rect::make(0, 0, 640, 768));  // split screen
        for (int tick = 0; tick < 2; ++tick) {  // the bounds first, the frame on the next tick
            f.step(0.125);
            EXPECT_EQ(f.a.app->mainLoop().runPending(), follows ? 1u : 0u);
        }
        EXPECT_EQ(host->bounds() == window->bounds(), follows);
        EXPECT_EQ(host->frame() == window->frame(), follows);
        f.step(1);
        EXPECT_EQ(f.a.app->mainLoop().runPending(), 0u);  // followed: nothing more

        window->setFrame(pf::Rect::make(0, 0, 1024, 768));  // the whole screen again: the host stays
        f.step(1);
        EXPECT_EQ(f.a.app->mainLoop().runPending(), 0u);
    }
}

TEST(ZLVCore, AnExceptionInATickDisablesTheSdkAndEndsTheWorker) {
    CoreFixture f;
    f.prepare();
    f.part->fail = true;
    f.a.clock->advance(pf::seconds(0.125));
    ASSERT_TRUE(f.log.waitFor("Zelvaro work thread stopped due to exception."));
    EXPECT_EQ(f.log.count("ZELVARO 2.6.1.1 [*** ERROR ***] Disabling Zelvaro due to exception: boom"), 1u);
    EXPECT_TRUE(f.core->context().disabled());
    std::atomic<bool> ran{false};
    f.core->runBlock([&] { ran = true; });
    f.a.clock->advance(pf::seconds(1));
    EXPECT_FALSE(ran);
    EXPECT_EQ(f.log.count("Zelvaro work thread stopped due to exception."), 1u);
}

TEST(ZLVCore, ServerAddressFromSettingsBundleOrDefault) {
    {
        adstest::AdsApp a({}, {{"zelvaro_serverURL", "https://ads.example.test/v2"}});
        EXPECT_EQ(ZLVCore(*a.app).serverUrl(), "https://ads.example.test/v2");
    }
    adstest::AdsApp a;
    EXPECT_EQ(ZLVCore(*a.app).serverUrl(), kDefaultServerUrl);
    // Scheme and host only: the requests add their own paths.
    auto url = velquor::platform::Url::parse(kDefaultServerUrl);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_FALSE(url->host.empty());
    EXPECT_TRUE(url->path.empty() || url->path == "/");
}

TEST(ZLVCore, EveryEntryTrapsExceptions) {
    struct ThrowingAd : adstest::CountingAd {
        void resumeAd() override { throw std::runtime_error("from a notification"); }
    };
    const char* entries[] = {"runBlock", "background", "notification"};
    for (const char* entry : entries) {
        CoreFixture f;
        f.prepare();
        std::string which = entry;
        if (which == "runBlock") f.core->runBlock([] { throw std::runtime_error("from runBlock"); });
        if (which == "background")
            f.core->runInBackground([](const pf::CancelToken&) { throw std::runtime_error("from background"); });
        if (which == "notification") {
            f.core->setActiveAd(std::make_shared<ThrowingAd>());
            f.a.app->launch();
            f.a.app->becomeActive();
        }
        ASSERT_TRUE(f.log.waitFor("Zelvaro work thread stopped due to exception.")) << entry;
        EXPECT_EQ(f.log.count("Disabling Zelvaro due to exception: from "), 1u) << entry;
        EXPECT_TRUE(f.core->context().disabled());
        f.core->prepare(nlohmann::json::object());  // disabled: nothing more starts
    }
}

TEST(ZLVCore, OnItsOwnItHasNoHostAndItsZonesHoldNoAds) {
    // A core given no presentation: it still lays out its containers and its
    // zones read their answers, but there is no host and no ad is made.
    pf::DeviceFacts facts;
    facts.idiom = pf::InterfaceIdiom::pad;
    facts.screenSize = {768, 1024};
    adstest::AdsApp a(facts);
    auto core = std::make_unique<ZLVCore>(*a.app, ZLVCoreSettings{"http://127.0.0.1:9/zlv", nullptr});
    EXPECT_EQ(core->rootViewController(), nullptr);
    EXPECT_EQ(core->viewController(), nullptr);
    a.app->window().view()->setBounds(pf::Rect::make(0, 0, 1024, 768));
    a.app->notifications().post(pf::notifications::kOrientationChanged);
    for (const auto& view : {core->videoContainer(), core->coverScreen(), core->otherContainer()})
        EXPECT_EQ(view->frame(), pf::Rect::make(0, 0, 768, 1024));
    auto zone = std::make_shared<ZLVZone>(*core, "z");
    zone->update({{"ads", {{{"uuid", "a1"}, {"video", {{"enabled", true}}}}}}});
    EXPECT_TRUE(zone->initialized());
    EXPECT_EQ(zone->getTotalAdCount(), 0);
}
