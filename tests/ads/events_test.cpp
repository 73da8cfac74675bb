// Event records, the queue's rules and the answer table, without the network.
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/url_loading.hpp"

#include "ads_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// Records each reward verdict in the order it arrives, as a (zone, rewarded) pair, so a test can
// compare the whole sequence or check that nothing was told.
struct RecordingOutcome : ZLVRewardOutcome {
    std::vector<std::pair<std::string, bool>> told;
    void onRWDXRewarded(const std::string& zone) override { told.emplace_back(zone, true); }
    void onRWDXNotRewarded(const std::string& zone) override { told.emplace_back(zone, false); }
};

// A core whose worker is not started: senders are made but their requests wait.
struct EventsFixture {
    // Builds a core that points at a local URL and keeps the reachability object the core creates,
    // so tests can change its flags later. Pending main-loop work runs before the event manager is
    // made, so the core's startup tasks have finished first.
    EventsFixture() {
        a.app->defaults().set("ZLV_LOGGING", true);
        // The factory keeps only a raw pointer to the reachability it hands over, and the core
        // takes ownership, so reach is valid only while core lives.
        core = adstest::makeCore(*a.app, ZLVCoreSettings{"http://127.0.0.1:9/zlv", [this](const std::string& h) {
                                                                     auto r = std::make_unique<pf::HeadlessReachability>(h);
                                                                     reach = r.get();
                                                                     return r;
                                                                 }});
        a.app->mainLoop().runPending();
        events = std::make_shared<ZLVEventManager>(*core);
        events->setRewardOutcome(outcome);
        core->context().setPublisherLogging(true);
    }
    // Members are destroyed in reverse order: outcome and events go before core, and log goes
    // last, so it outlives everything that can still write a line.
    adstest::LogLines log;
    adstest::AdsApp a;
    pf::HeadlessReachability* reach = nullptr;
    std::unique_ptr<ZLVCore> core;
    std::shared_ptr<ZLVEventManager> events;
    // Initialised before the constructor body runs, so it already exists when setRewardOutcome is
    // called.
    std::shared_ptr<RecordingOutcome> outcome = std::make_shared<RecordingOutcome>();
};

// Builds a loader result with a response present, holding the given status and body. Tests pass it
// straight to a pusher's onResponse, so no request is ever made.
pf::FetchResult answer(long status, std::string body) {
    pf::FetchResult r;
    r.response = pf::UrlResponse{};
    r.response->status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

// After n pushes an event waits waits[n-1] seconds from its last push. At exactly that wait it is
// not ready, and 1 ms later it is. For example, 3 pushes wait 300 s, and from the fifth push on
// the wait stays at 3600 s.
TEST(ZLVEvent, BackoffByAttemptsAtTheExactSecond) {
    auto clock = std::make_shared<pf::ManualClock>();
    vqtest::TempDir dir;
    ZLVContext context(dir.path(), dir.path(), clock);
    const double waits[] = {2, 60, 300, 1200, 3600, 3600, 3600};
    for (int attempts = 1; attempts <= 7; ++attempts) {
        // A fresh event each round, so its attempts count from zero and its last push is taken at
        // the current manual-clock time.
        ZLVEvent event(context, "http://t.test/e", "T", false, {}, nullptr, std::nullopt, std::nullopt);
        EXPECT_TRUE(event.isReadyForDispatch());  // never tried
        for (int i = 0; i < attempts; ++i) event.onStartPush();
        clock->advance(pf::seconds(waits[attempts - 1]));
        EXPECT_FALSE(event.isReadyForDispatch()) << attempts;  // not at the second itself
        clock->advance(pf::seconds(0.001));
        EXPECT_TRUE(event.isReadyForDispatch()) << attempts;
    }
    // A last attempt in the future (a file written by a clock that ran ahead) is corrected to now.
    ZLVEvent event(context, "http://t.test/e", "T", false, {}, nullptr, std::nullopt, std::nullopt);
    for (int i = 0; i < 3; ++i) event.onStartPush();
    event.setLastAttempt(clock->wallNow() + std::chrono::hours(5));
    EXPECT_FALSE(event.isReadyForDispatch());
    clock->advance(pf::seconds(300.001));
    EXPECT_TRUE(event.isReadyForDispatch());
}

// The event goes through its plist dictionary, XML text and a parse, and the copy must match on
// every stored field.
TEST(ZLVEvent, DictionaryFormRoundTripsWithoutTheReward) {
    auto clock = std::make_shared<pf::ManualClock>();
    vqtest::TempDir dir;
    ZLVContext context(dir.path(), dir.path(), clock);
    ZLVEvent event(context, "http://t.test/e", "ZLVEventAppInstall", true, {{"a", 1}, {"n", nullptr}},
                   std::make_shared<ZLVRWDXHolding>("z"), std::string("asi-1"), std::string("sid-1"));
    event.onStartPush();
    auto back = ZLVEvent::fromDictionary(context, pf::parsePlist(pf::plistToXml(event.getDictionary())).value());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->guid(), event.guid());
    EXPECT_EQ(back->attempts(), 1);
    EXPECT_TRUE(back->thirdParty());
    EXPECT_TRUE(back->detect200());
    // The "n": null entry does not survive the round trip; only {"a": 1} comes back.
    EXPECT_EQ(back->payload(), (nlohmann::json{{"a", 1}}));
    EXPECT_EQ(back->adSessionGuid(), std::optional<std::string>("asi-1"));
    // The reward holding is not part of the dictionary form, so a reloaded event has none.
    EXPECT_FALSE(back->rwdxHolding());
    pf::PlistValue::Dictionary wrong = *event.getDictionary().dictionary();
    // One field of the wrong type makes fromDictionary reject the whole record rather than fill in
    // a default.
    wrong["attempts"] = "three";
    EXPECT_FALSE(ZLVEvent::fromDictionary(context, pf::PlistValue(wrong)));
}

// Payload fields are copied into the body as they are. "sid" and "asi" are replaced by the event's
// own session values, so the payload's "old" sid is not sent.
TEST(ZLVEventPusher, BodySignsTheEventsOwnGuid) {
    auto clock = std::make_shared<pf::ManualClock>();
    vqtest::TempDir dir;
    ZLVContext context(dir.path(), dir.path(), clock);
    ZLVEvent event(context, "http://t.test/e", "T", false, {{"guid", "from-payload"}, {"sid", "old"}, {"x", 1}},
                   nullptr, std::string("asi-1"), std::string("sid-1"));
    auto body = ZLVEventPusher::requestBody(event);
    EXPECT_EQ(body["guid"], "from-payload");  // the payload's "guid" is sent
    // The key is the SHA-1 of the event's own guid followed by a fixed suffix, not of the payload
    // guid that is sent beside it.
    EXPECT_EQ(body["guid_key"], ZLVUtilities::sha1(event.guid() + "Qm7tRw2XkLp9ZvN4hJc8YsFe"));
    EXPECT_EQ(body["sid"], "sid-1");
    EXPECT_EQ(body["asi"], "asi-1");
    EXPECT_EQ(body["x"], 1);
}

TEST(ZLVEventManager, QueueRulesCapUrlsAndExpiry) {
    EventsFixture f;
    // "http" is refused and logged, while "http:" is accepted.
    EXPECT_FALSE(f.events->queueURL("http", "T", false, false, false, nullptr, std::nullopt));
    EXPECT_EQ(f.log.count("Bad URL: http given for event"), 1u);
    // The two true flags become "replay" and "reward" keys in the payload.
    EXPECT_TRUE(f.events->queueURL("http:", "T", false, true, true, nullptr, std::nullopt));
    EXPECT_EQ(f.events->events().at(0)->payload(), (nlohmann::json{{"replay", true}, {"reward", true}}));
    // The cap is 5000. Filling the queue to exactly 5000 gives no warning, and the 5001st event
    // drops the oldest one.
    for (int i = 1; i < 5000; ++i) f.events->queueURL("http://t.test/" + std::to_string(i), "T", false, false, false, nullptr, std::nullopt);
    EXPECT_EQ(f.events->events().size(), 5000u);
    EXPECT_EQ(f.log.count("Event queue is getting too big"), 0u);
    f.events->queueURL("http://t.test/5000", "T", false, false, false, nullptr, std::nullopt);
    auto all = f.events->events();
    EXPECT_EQ(all.size(), 5000u);
    // events() lists the newest event first, so back() is the oldest one left. The first-queued
    // "http:" event is the one that was dropped.
    EXPECT_EQ(all.back()->url(), "http://t.test/1");  // the oldest went
    EXPECT_EQ(f.log.count("Event queue is getting too big, dropping the oldest element"), 1u);
}

// Flags of 0 make the device report no internet. A pass still purges finished and expired events,
// but it starts no sender.
TEST(ZLVEventManager, OfflinePassRemovesButSendsNothing) {
    EventsFixture f;
    f.reach->setFlags(0);
    f.a.app->mainLoop().runPending();
    ASSERT_FALSE(f.core->device().internetWorking());
    for (const char* url : {"http://t.test/12", "http://t.test/13", "http://t.test/ok"})
        f.events->queueURL(url, "T", false, false, false, nullptr, std::nullopt);
    auto all = f.events->events();
    // The list is newest first, so all[2] is /12, all[1] is /13 and all[0] is /ok.
    for (int i = 0; i < 12; ++i) all[2]->onStartPush();
    for (int i = 0; i < 13; ++i) all[1]->onStartPush();
    all[0]->successful = true;
    f.events->update();
    auto left = f.events->events();
    ASSERT_EQ(left.size(), 1u);
    // 12 pushes are kept and 13 are purged. The successful /ok event also goes, but only /13
    // writes the "Purged expired event" line.
    EXPECT_EQ(left[0]->url(), "http://t.test/12");  // 12 attempts stay, 13 go
    EXPECT_EQ(f.log.count("Purged expired event"), 1u);
    EXPECT_EQ(f.events->senderCount(), 0u);
}

TEST(ZLVEventManager, AFailedSaveIsWrittenOnceItCan) {
    EventsFixture f;
    // create_directories turns the queue file's own path into a directory, so writing the file
    // fails.
    auto file = f.a.app->folders().caches() / "zlv" / "config" / "event_queue";
    std::filesystem::create_directories(file / "in-the-way");
    f.events->queueURL("http://t.test/e", "T", false, false, false, nullptr, std::nullopt);
    EXPECT_FALSE(f.events->saveEvents());
    // A failed save leaves the queue marked dirty, so the next save tries again.
    EXPECT_TRUE(f.events->dirty());
    std::filesystem::remove_all(file);
    EXPECT_TRUE(f.events->saveEvents());
    EXPECT_FALSE(f.events->dirty());
    // The queue is stored as a plist array with one dictionary per event.
    auto stored = pf::readPlistFile(file);
    ASSERT_TRUE(stored && stored->array());
    EXPECT_EQ(stored->array()->size(), 1u);
}

// Each case gets a fresh fixture, so log counts and recorded verdicts belong to that case alone.
TEST(ZLVEventPusher, AnswerTable) {
    struct Case {
        const char* name;
        bool thirdParty;
        bool reward;
        long status;
        const char* body;
        bool successful;
        // The verdict expected to be told for the zone, or nullopt when none is.
        std::optional<bool> told;  // after the ad has ended
        const char* line;
    } cases[] = {
        {"success", false, false, 200, R"({"status":"success"})", true, std::nullopt, "successfully posted to server"},
        {"capitals", false, false, 200, R"({"status":"SUCCESS"})", true, std::nullopt, "successfully posted"},
        {"ok", false, false, 200, R"({"status":"ok"})", false, std::nullopt, "faled to post to server"},
        {"not json", false, false, 200, "<html>", false, std::nullopt, "Didn't  get a status dictionary"},
        {"500", false, false, 500, "", false, std::nullopt, "HTTP Error: 500"},
        {"denied", false, true, 200, R"({"status":"success","rwdx_status":false})", true, false,
         "Zelvaro server denied reward"},
        {"short callback", false, true, 200, R"({"status":"success","rwdx_status":true,"rwdx_callback":"x"})", true,
         false, "No callback url defined"},
        {"tracker 204", true, false, 204, "", true, std::nullopt, "third party event post for event T is successful"},
        {"tracker 404", true, false, 404, "", false, std::nullopt, "HTTP Error: 404"},
        {"callback VC_SUCCESS", true, true, 200, "<b>VC_SUCCESS</b>", true, true, "Reward was successfully authorized"},
        {"callback empty", true, true, 200, "", true, false, "Server did not authorize the reward"},
    };
    for (const auto& c : cases) {
        EventsFixture f;
        // The holding's ad is marked finished before the answer arrives, so any verdict the pusher
        // reaches is told at once.
        auto holding = c.reward ? std::make_shared<ZLVRWDXHolding>("zone-1") : nullptr;
        if (holding) holding->onAdFinished();
        f.events->queueURL("http://t.test/e", "T", c.thirdParty, false, false, holding, std::nullopt);
        auto event = f.events->events().at(0);
        // The pusher is made directly and fed synchronously, so the answer is handled before the
        // next line runs.
        auto pusher = std::make_shared<ZLVEventPusher>(*f.core, *f.events, event);
        pusher->onResponse(answer(c.status, c.body));
        EXPECT_EQ(event->successful.load(), c.successful) << c.name;
        // executing is cleared whatever the answer was.
        EXPECT_FALSE(event->executing.load()) << c.name;
        EXPECT_TRUE(pusher->finished()) << c.name;
        if (c.told)
            EXPECT_EQ(f.outcome->told, (std::vector<std::pair<std::string, bool>>{{"zone-1", *c.told}})) << c.name;
        else
            EXPECT_TRUE(f.outcome->told.empty()) << c.name;
        // EXPECT_GE is used because one expected line can also be part of a longer line.
        EXPECT_GE(f.log.count(c.line), 1u) << c.name;
    }
}

// The reward answer carries a callback URL, so a third-party callback event sharing the same
// holding is queued ahead of the rest. Nothing is told until that callback is answered.
TEST(ZLVEventPusher, ApprovedRewardQueuesItsCallbackAndARefusedOneCountsAsNone) {
    EventsFixture f;
    auto holding = std::make_shared<ZLVRWDXHolding>("zone-2");
    f.events->queueURL("http://t.test/reward", "ZLVEventRewardRWDX", false, false, true, holding, std::nullopt);
    auto event = f.events->events().at(0);
    auto pusher = std::make_shared<ZLVEventPusher>(*f.core, *f.events, event);
    pusher->onResponse(answer(200, R"({"status":"success","rwdx_status":true,"rwdx_callback":"http://cb.test/ok"})"));
    // at(0) is the newest event, which is the callback just queued by the answer.
    auto callback = f.events->events().at(0);
    EXPECT_EQ(callback->typeDesc(), "ZLVEventFinalRWDXCallback");
    EXPECT_TRUE(callback->thirdParty());
    EXPECT_EQ(callback->rwdxHolding(), holding);
    EXPECT_TRUE(f.outcome->told.empty());  // the callback's answer decides

    auto refused = std::make_shared<ZLVRWDXHolding>("zone-3");
    refused->onAdFinished();
    // This ad has already finished, so when "ab" is not taken as a callback, the reward is told at
    // once as not given.
    f.events->queueURL("http://t.test/reward", "ZLVEventRewardRWDX", false, false, true, refused, std::nullopt);
    auto second = std::make_shared<ZLVEventPusher>(*f.core, *f.events, f.events->events().at(0));
    second->onResponse(answer(200, R"({"status":"success","rwdx_status":true,"rwdx_callback":"ab"})"));
    EXPECT_EQ(f.outcome->told, (std::vector<std::pair<std::string, bool>>{{"zone-3", false}}));
}

// Whichever of ad-finish and callback answer comes second returns the verdict, and the first
// returns nullopt. After that, further calls, including abandoning the callback, return nullopt,
// so a zone is told only once.
TEST(ZLVRWDXHolding, ExactlyOneSideTellsTheOutcome) {
    ZLVRWDXHolding callbackFirst("z");
    EXPECT_FALSE(callbackFirst.onCallbackAnswer(true));
    EXPECT_EQ(callbackFirst.onAdFinished(), std::optional<bool>(true));
    EXPECT_FALSE(callbackFirst.onAdFinished());
    ZLVRWDXHolding adFirst("z");
    EXPECT_FALSE(adFirst.onAdFinished());
    EXPECT_EQ(adFirst.onCallbackAnswer(false), std::optional<bool>(false));
    EXPECT_FALSE(adFirst.onCallbackAbandoned());
}

// 101 reports are saved; report "1" is dropped and the 100 newest stay, in the order they were
// saved.
TEST(ZLVIAPManager, CacheKeepsTheNewest100) {
    EventsFixture f;
    auto& iap = f.core->iapManager();
    // Before any save there is no value at all; after clearIAPReports there is an empty array.
    EXPECT_FALSE(iap.cachedIAPReports());
    for (int i = 1; i <= 101; ++i) iap.saveIAPReportNow({{"trans_id", std::to_string(i)}, {"quantity", 1}});
    auto reports = iap.cachedIAPReports().value();
    ASSERT_EQ(reports.size(), 100u);
    EXPECT_EQ(reports.front()["trans_id"], "2");
    EXPECT_EQ(reports.back()["trans_id"], "101");
    EXPECT_TRUE(iap.clearIAPReports());
    EXPECT_TRUE(iap.cachedIAPReports().value().empty());
}

// Quantities from 1 to 10 are accepted, while 0 and 11 are refused. An empty or missing product is
// refused too.
TEST(ZLVIAPManager, PurchaseRequestsOfAnAd) {
    struct Case {
        std::optional<std::string> product;
        long quantity;
        bool valid;
    } cases[] = {{"gold", 0, false}, {"gold", 1, true}, {"gold", 10, true},
                 {"gold", 11, false}, {"", 3, false},   {std::nullopt, 3, false}};
    vqtest::TempDir dir;
    ZLVContext context(dir.path(), dir.path(), std::make_shared<pf::ManualClock>());
    for (const auto& c : cases)
        EXPECT_EQ(ZLVIAPManager::handleRWIAPRequest(context, c.product, c.quantity, true), c.valid)
            << c.product.value_or("(none)") << " " << c.quantity;
}

TEST(ZLVEventManager, AFutureLastAttemptFromTheFileIsCorrected) {
    EventsFixture f;
    f.events->queueURL("http://t.test/e", "T", false, false, false, nullptr, std::nullopt);
    auto event = f.events->events().at(0);
    for (int i = 0; i < 3; ++i) event->onStartPush();
    event->setLastAttempt(f.a.clock->wallNow() + std::chrono::hours(30));  // written by a clock far ahead
    ASSERT_TRUE(f.events->saveEvents());
    // The first manager is dropped before a second manager loads the saved queue from the same
    // core.
    f.events.reset();
    ZLVEventManager reloaded(*f.core);
    auto back = reloaded.events().at(0);
    EXPECT_EQ(back->attempts(), 3);
    EXPECT_FALSE(back->isReadyForDispatch());
    // The correction is logged once, on load.
    EXPECT_EQ(f.log.count("Time manipulation detected, correcting event time stamps"), 1u);
    // Three pushes wait 300 s from the corrected time, so the event is not ready at exactly 300 s
    // and is ready 1 ms later.
    f.a.clock->advance(pf::seconds(300));
    EXPECT_FALSE(back->isReadyForDispatch());
    f.a.clock->advance(pf::seconds(0.001));
    EXPECT_TRUE(back->isReadyForDispatch());
}

// Purchases saved before the tracking table was known go out on the next pass,
// each told in the log with its identifiers as they are.
TEST(ZLVEventManager, CachedPurchasesAreDispatchedOnceTheTableIsKnown) {
    // The purchase is cached before any in_app_purchase URL is known. The next update sends it and
    // empties the cache.
    EventsFixture f;
    f.core->iapManager().saveIAPReportNow({{"trans_id", "t-1"}, {"product_id", "p-1"}, {"quantity", 2}});
    f.events->setAppTrackingInfo({{"in_app_purchase", "http://t.test/iap"}});
    f.events->update();
    EXPECT_EQ(f.log.count("Successfully dispatched IAP report with transaction ID: t-1 product ID: p-1 and quantity: 2"),
              1u);
    EXPECT_TRUE(f.core->iapManager().cachedIAPReports().value().empty());
    // Once the table is known, a new purchase goes straight to queueCustomURL instead of the
    // cache.
    const std::size_t before = f.log.count("queueCustomURL called");
    f.events->notifyIAPComplete("t-2", "p-2", 1, std::nullopt, std::nullopt);
    EXPECT_EQ(f.log.count("queueCustomURL called"), before + 1);
}
