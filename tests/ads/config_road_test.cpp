// The configuration end to end: a real application on the manual clock, the
// core asking the ad server stand-in's "/configure", real backup and currency files.
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"
#include "platform/property_list.hpp"
#include "platform/reachability.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <sys/resource.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
namespace rf = velquor::platform::reachability_flags;
using json = nlohmann::json;

namespace {

// The install tracking address a fresh answer carries; the tests compare the event manager's
// "install" entry with it to tell a fresh answer from the backup's "old".
const char* const kNew = "http://127.0.0.1:9/new";

// Builds a well-formed answer: two enabled zones z1 and z2 with the same play interval, and only
// z1 carrying an enabled reward currency "Coins" that pays 5 every 2 videos. The defaults
// (interval 3, filter "wifi") differ from the backup seeded in AnswersTable (7, "cell"), so every
// checked value shows which document is in force; the pool size lies beyond 32 bits.
json goodAnswer(int interval = 3, const char* filter = "wifi") {
    return {{"app",
             {{"enabled", true},
              {"log_level", "debug"},
              {"tracking", {{"install", kNew}}},
              {"third_party_tracking", {{"install", {"http://127.0.0.1:9/t"}}}},
              {"media_pool_size", 5000000000LL},
              {"cache_network_pass_filter", filter},
              {"zones",
               {{{"uuid", "z1"},
                 {"enabled", true},
                 {"play_interval", interval},
                 {"rwdx", {{"enabled", true}, {"reward_name", "Coins"}, {"reward_amount", 5}, {"videos_per_reward", 2}}}},
                {{"uuid", "z2"}, {"enabled", true}, {"play_interval", interval}}}}}}};
}

// Header rule for answers whose body comes from a "stream", "repeat" or "gzip_bomb_mib" rule
// rather than from a "json" member.
const json kJsonType = {{"Content-Type", "application/json"}};

// The most this process ever held in memory.
std::size_t peakResidentBytes() {
    // Zero-initialised so the result reads 0 if getrusage fails.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is taken as kibibytes, as Linux reports it, hence the factor 1024.
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// Each test gets its own ad server process, a temporary home and bundle, and one manual clock. The
// home and the clock outlive every start(), so backup and currency files, and time, carry over
// across restarts.
class ConfigRoad : public ::testing::Test {
protected:
    void TearDown() override { stop(); }
    void stop() {
        // The core was made from *app, so it goes before the application.
        core.reset();
        app.reset();
    }
    // A new process on the same home; the network reported only when asked.
    void start(bool network = true) {
        // Tears down any earlier core and application but leaves the home, so a restart reads what
        // the last run saved.
        stop();
        // Rewritten on every start. The bundle has no short version key, which is why the request
        // reports bundle_version_short as "".
        vqtest::writeFile(bundle.path() / "Info.json",
                          json{{"CFBundleName", "vqplayer"}, {"CFBundleIdentifier", "tv.velquor.player"},
                               {"CFBundleVersion", "7"}}
                              .dump());
        pf::ApplicationConfig config;
        config.home = home.path();
        config.bundleDir = bundle.path();
        // The same clock on every start, so time keeps running across restarts.
        config.clock = clock;
        app = std::make_unique<pf::Application>(config);
        app->launch();
        app->becomeActive();
        // Requests go to server.url("/zlv"), hence the "/zlv/configure" path. The factory hands
        // the core its reachability object and keeps a raw pointer to it, so tests can change the
        // flags later.
        ZLVCoreSettings settings{server.url("/zlv"),
                                 [this](const std::string& h) {
                                     auto r = std::make_unique<pf::HeadlessReachability>(h);
                                     // Non-owning; a restart replaces it with the new core's
                                     // object.
                                     reach = r.get();
                                     return r;
                                 },
                                 1.0};
        core = adstest::makeCore(*app, settings);
        core->context().setInternalLogging(true);
        // Only with `network` does the pending main-loop work run before prepare. start(false)
        // leaves it queued, and those tests set the reachability flags themselves or let the wait
        // run out.
        if (network) app->mainLoop().runPending();
        // z1 is listed twice; the request's "zones" carries it once (see the first test).
        core->prepare({{"appID", "app1"}, {"zoneIDs", {"z1", "z2", "z1"}}, {"log", true}});
        adstest::settleWorker(*core);
        // settleWorker comes first, so the work prepare queued is done before the background read
        // of the backup is awaited.
        adstest::settleBackground(*core);  // the backup read, which then arms the wait for the network
        // Taken only after prepare has run.
        configuration = core->configuration();
    }
    // Advances the manual clock and the worker together, an eighth of a second by default.
    void tick(double seconds = 0.125) { adstest::stepWorker(*core, *clock, seconds); }
    bool tickUntil(const std::function<bool()>& cond) {
        // Returns whether the condition came true before untilSettled gave up; every check is
        // preceded by one tick.
        return adstest::untilSettled(*core, [&] {
            tick();
            return cond();
        });
    }
    // Ticks until the `count`th configure request went out, then waits in real
    // time, the clock held, until its answer (or failure) was handled. Holding
    // the clock keeps the zones' refresh window from sending another request
    // while a slow answer or a time-out is awaited.
    bool answered(std::size_t count = 1) {
        // Either sign is accepted: a quick failure can end the download between two ticks, leaving
        // only the logged request to show it happened.
        if (!tickUntil([&] { return configuration->downloading() || configureRequests().size() >= count; }))
            return false;
        // No more ticks here. Requiring exactly `count` requests makes a stray extra request fail
        // the wait instead of passing it.
        return adstest::untilSettled(*core, [&] {
            adstest::settleWorker(*core);
            return configureRequests().size() == count && !configuration->downloading();
        });
    }
    // Only configure calls count. `since` skips earlier server log entries.
    json configureRequests(std::size_t since = 0) {
        json out = json::array();
        for (auto& entry : server.log(since))
            if (entry["path"] == "/zlv/configure") out.push_back(entry);
        return out;
    }
    void answer(json rule) {
        // Every rule is bound to POST on the configure path, so callers give only the answer's
        // shape (json, body, headers, status, delay, sequence and so on).
        rule["method"] = "POST";
        rule["path"] = "/zlv/configure";
        server.addRule(rule);
    }
    // The directory where the core keeps its backup and currency files under the test home.
    std::filesystem::path configFile(const char* name) { return home.path() / "Caches/zlv/config" / name; }
    std::optional<std::string> backup() { return pf::readFile(configFile("last_server_config")); }

    vqtest::AdServerProcess server;
    vqtest::TempDir home{"vqads-config"};
    vqtest::TempDir bundle{"vqads-config-bundle"};
    // Created once per fixture and shared with each Application, so seconds ticked before a
    // restart still count after it.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    std::unique_ptr<pf::Application> app;
    std::unique_ptr<ZLVCore> core;
    std::shared_ptr<ZLVConfiguration> configuration;
    // Set by the reachability factory in start(); owned by the core.
    pf::HeadlessReachability* reach = nullptr;
    adstest::LogLines log;
};

}  // namespace

TEST_F(ConfigRoad, RequestCarriesTheTwentyNineMembers) {
    answer({{"json", goodAnswer()}});
    start();
    // Only the request matters here, so the test does not wait for an answer.
    ASSERT_TRUE(tickUntil([&] { return configureRequests().size() == 1; }));
    auto request = configureRequests()[0];
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    // The server log keeps the body as text; it is parsed again to check each member's JSON type.
    auto body = json::parse(request["body"].get<std::string>());
    ASSERT_EQ(body.size(), 29u) << body.dump();
    for (const char* key : {"screen_width", "screen_height", "s_imp_count"}) EXPECT_TRUE(body[key].is_number_integer()) << key;
    // Empty objects, since no ad has been queued, played or recorded yet.
    for (const char* key : {"ad_history", "ad_playing", "ad_queue"}) EXPECT_EQ(body[key], json::object()) << key;
    EXPECT_EQ(body["zones"], json({"z1", "z2"}));
    for (const char* key : {"app_id", "custom_id", "os_name", "os_version", "network_speed", "network_type", "carrier",
                            "device_brand", "device_model", "device_type", "sdk_type", "sdk_version", "vendor_id",
                            "advertiser_id", "limit_tracking", "ln", "locale", "caps", "bundle_id", "bundle_version",
                            "bundle_version_short", "sid"})
        EXPECT_TRUE(body[key].is_string()) << key;
    EXPECT_EQ(body["app_id"], "app1");
    EXPECT_EQ(body["sdk_version"], "2.6.1.1");
    // The boolean travels as the string "true" or "false".
    EXPECT_TRUE(body["limit_tracking"] == "true" || body["limit_tracking"] == "false");
    EXPECT_EQ(body["caps"].get<std::string>().size(), 10u);
    EXPECT_EQ(body["bundle_id"], "tv.velquor.player");
    EXPECT_EQ(body["bundle_version"], "7");
    EXPECT_EQ(body["bundle_version_short"], "");
    // The session's id, so the request belongs to the session the core opened.
    EXPECT_EQ(body["sid"], core->session()->id());
}

// A custom ID stored as Latin-1 by an earlier run: the request keeps every member.
TEST_F(ConfigRoad, AStoredCustomIdThatIsNotUtf8IsRepairedOnRead) {
    answer({{"json", goodAnswer()}});
    // start() has not run yet, so the cache directory has to be made before the stored ID can be
    // planted.
    std::filesystem::create_directories(configFile("custom_id").parent_path());
    vqtest::writeFile(configFile("custom_id"), "J\xF6rg");
    start();
    ASSERT_TRUE(tickUntil([&] { return configureRequests().size() == 1; }));
    auto body = json::parse(configureRequests()[0]["body"].get<std::string>());
    EXPECT_EQ(body.size(), 29u) << body.dump();
    EXPECT_EQ(body["app_id"], "app1");
    EXPECT_EQ(body["zones"], json({"z1", "z2"}));
    // The Latin-1 byte 0xF6 is not valid UTF-8 and becomes the three-byte UTF-8 form of U+FFFD,
    // the replacement character.
    EXPECT_EQ(body["custom_id"], "J\xEF\xBF\xBDrg");
}

// The app hands new app information through the "ZLVAppInfoChanged" notification.
TEST_F(ConfigRoad, AppInfoChangedReloadsTheAppInformation) {
    answer({{"json", goodAnswer()}});
    start();
    ASSERT_TRUE(answered());
    // No sender; the user info replaces both the app ID and the zone list.
    app->notifications().post("ZLVAppInfoChanged", nullptr, json{{"appID", "app2"}, {"zoneIDs", {"z9"}}});
    // The change is applied on the worker, so the test ticks until it shows.
    ASSERT_TRUE(tickUntil([&] { return configuration->appId() == "app2"; }));
    // Only z9 remains; z1 and z2 from the first prepare are gone.
    auto zones = configuration->getZones();
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones[0]->uuid(), "z9");
}

// Each answer after a backup (play interval 7, cellular caching, old tracking) is in force.
TEST_F(ConfigRoad, AnswersTable) {
    // The "charset" and "html" cases serve the same bytes as "good", so only the Content-Type
    // header differs.
    std::string good = goodAnswer().dump();
    json subset = goodAnswer();
    // Names z2 alone with interval 4; z1 keeps the backup's 7 (the "subset" row).
    subset["app"]["zones"] = {{{"uuid", "z2"}, {"enabled", true}, {"play_interval", 4}}};
    json off = goodAnswer();
    off["app"]["enabled"] = false;
    // One row per answer. `warning` must be logged exactly once. `switchesToBackup` expects the
    // switching line. The intervals, tracking and filter are the values in force afterwards, where
    // `filter` is cacheFilter()'s number (2 from "wifi", 3 from the backup's "cell").
    // `backupChanged` says whether the saved file was rewritten.
    struct Case {
        const char* name;
        json rule;
        const char* warning;  // "" for none
        bool switchesToBackup;
        int z1Interval, z2Interval;
        const char* tracking;
        unsigned filter;
        bool backupChanged;
    } cases[] = {
        {"good", {{"json", goodAnswer()}}, "", false, 3, 3, kNew, 2, true},
        {"charset", {{"body", good}, {"headers", {{"Content-Type", "application/json; charset=utf-8"}}}}, "", false, 3, 3, kNew, 2, true},
        {"disabled", {{"json", off}}, "", false, 7, 7, "old", 3, true},
        {"subset", {{"json", subset}}, "", false, 7, 4, kNew, 2, true},
        {"500", {{"json", goodAnswer()}, {"status", 500}}, "Received bad HTTP status code: 500", true, 7, 7, "old", 3, false},
        {"html", {{"body", good}, {"headers", {{"Content-Type", "text/html"}}}}, "Received bad MIME type: text/html", true, 7, 7, "old", 3, false},
        {"empty", {{"body", ""}, {"headers", {{"Content-Type", "application/json"}}}}, "", false, 7, 7, "old", 3, false},
        {"invalid", {{"body", "{\"app\": "}, {"headers", {{"Content-Type", "application/json"}}}}, "", false, 7, 7, "old", 3, false},
        {"array", {{"json", json::array({1, 2})}}, "", false, 7, 7, "old", 3, false},
        {"app not object", {{"json", {{"app", 5}}}}, "", false, 7, 7, "old", 3, false},
        {"cut", {{"json", goodAnswer()}, {"close_after", 20}}, "Could not connect with server", true, 7, 7, "old", 3, false},
        {"time-out", {{"json", goodAnswer()}, {"delay", 3}}, "Could not connect with server", true, 7, 7, "old", 3, false},
        // A hostile server: answers past the cap (after inflating) fail and the
        // backup stays in force; deep nesting is no configuration; a redirect
        // never leaves http and https.
        {"3 GB", {{"stream", {{"text", " "}, {"bytes", 3LL << 30}}}, {"headers", kJsonType}}, "Could not connect with server", true, 7, 7, "old", 3, false},
        {"gzip bomb", {{"gzip_bomb_mib", 64}, {"headers", kJsonType}}, "Could not connect with server", true, 7, 7, "old", 3, false},
        {"deep", {{"repeat", {{"text", "["}, {"count", 300000}}}, {"headers", kJsonType}}, "", false, 7, 7, "old", 3, false},
        {"redirect to a file", {{"status", 307}, {"headers", {{"Location", "file:///etc/passwd"}}}}, "Could not connect with server", true, 7, 7, "old", 3, false},
    };
    // Every field differs from goodAnswer()'s (interval 7, "cell", tracking "old"), so each row's
    // values show whether the answer or the backup won.
    json seed = goodAnswer(7, "cell");
    seed["app"]["tracking"]["install"] = "old";
    // The stamp dates the seed so that its ads' expiries are rebased when it is read.
    seed["date_saved"] = "2024-01-01T00:00:00Z";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts afresh: no core, an empty server, and a home holding only the seed.
        stop();
        server.reset();
        std::filesystem::remove_all(home.path());
        std::filesystem::create_directories(home.path());
        std::filesystem::create_directories(configFile("x").parent_path());
        vqtest::writeFile(configFile("last_server_config"), seed.dump());
        // Kept to compare with afterwards; its size also appears in the switching line.
        std::string before = backup().value_or("");
        ASSERT_FALSE(before.empty());
        answer(c.rule);
        // Where this row's log lines begin; `since` counts only from here.
        std::size_t lines = log.lines().size();
        start();
        ASSERT_TRUE(answered());
        // The line carries the backup's byte count, e.g. "[0]" when there is no backup.
        std::string switching = "Switching to backup configuration data [" + std::to_string(before.size()) + "].";
        if (c.switchesToBackup) {
            // This case's own line (the case before may have written the same).
            ASSERT_TRUE(log.waitFor(switching, lines));
        }
        tick(0.5);  // the backup, when loaded, is applied on the worker
        adstest::settleBackground(*core);  // and a good answer's save is written
        auto since = [&](const std::string& text) {
            auto all = log.lines();
            return std::count_if(all.begin() + lines, all.end(),
                                 [&](const std::string& l) { return l.find(text) != std::string::npos; });
        };
        // The generic failure line appears exactly when a warning is expected. The "empty",
        // "invalid", "array", "app not object" and "deep" bodies are dropped with no warning, no
        // switch and no rewrite.
        EXPECT_EQ(since("Configuration download failed") > 0, *c.warning != 0);
        if (*c.warning) {
            EXPECT_EQ(since(c.warning), 1);
        }
        EXPECT_EQ(since(switching), c.switchesToBackup ? 1 : 0);
        EXPECT_EQ(since("Configuration succeeded!"), 1);  // the start-up backup only
        auto zones = configuration->getZones();
        ASSERT_EQ(zones.size(), 2u);
        EXPECT_EQ(zones[0]->playInterval(), c.z1Interval);
        EXPECT_EQ(zones[1]->playInterval(), c.z2Interval);
        EXPECT_EQ(core->eventManager()->appTrackingInfo()["install"], c.tracking);
        EXPECT_EQ(configuration->cacheFilter(), c.filter);
        // Only "good", "charset", "disabled" and "subset" rewrite the backup.
        EXPECT_EQ(backup().value_or("") != before, c.backupChanged);
        // An answer with the app switched off is saved, yet getZone then finds no z1, while
        // getZones still lists both zones with the backup's intervals.
        EXPECT_EQ(static_cast<bool>(configuration->getZone("z1")), std::string(c.name) != "disabled");
    }
    // Nothing above was held whole in memory (a sanitizer's shadow memory, and
    // AddressSanitizer's quarantine of freed blocks, take their own share).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kBudget = 1024u << 20;
#else
    // 300u << 20 is 300 MiB, and even the 1024 MiB sanitizer budget is below the 3 GiB stream (3LL
    // << 30). Staying under it means that answer was never buffered whole.
    constexpr std::size_t kBudget = 300u << 20;
#endif
    EXPECT_LT(peakResidentBytes(), kBudget);
}

TEST_F(ConfigRoad, RestartWorksFromTheBackupAGoodAnswerWrote) {
    answer({{"json", goodAnswer()}});
    start();
    ASSERT_TRUE(answered());
    // Until the save is written, a restart would still find the old backup.
    adstest::settleBackground(*core);  // the answer's backup is written
    auto z1 = configuration->getZone("z1");
    ASSERT_TRUE(z1 && z1->currency());
    // The first watched video makes one credit of the two the currency needs, so nothing is paid
    // yet.
    EXPECT_FALSE(z1->doRWDXReward());
    app->terminate();  // the flush keeps the credit just earned
    app->mainLoop().runPending();
    server.reset();
    // The restart's only answer fails, so whatever is in force afterwards came from the backup and
    // currency files.
    answer({{"json", goodAnswer()}, {"status", 500}});
    std::size_t lines = log.lines().size();
    // No network is reported, so the first request waits and the backup is read without any answer
    // to race with.
    start(false);
    // In force before any answer: zones, tracking, filter, currencies.
    ASSERT_TRUE(tickUntil([&] { return configuration->getZone("z1") && configuration->getZone("z1")->initialized(); }));
    EXPECT_EQ(configureRequests().size(), 0u);
    z1 = configuration->getZone("z1");
    ASSERT_TRUE(z1);
    EXPECT_EQ(z1->playInterval(), 3);
    ASSERT_TRUE(z1->currency());
    // The credit earned before terminate() survived the restart.
    EXPECT_EQ(z1->currency()->videoCreditBalance(), 1);
    EXPECT_EQ(core->eventManager()->appTrackingInfo()["install"], "http://127.0.0.1:9/new");
    EXPECT_EQ(configuration->cacheFilter(), 2u);
    EXPECT_EQ(core->assetManager()->mediaPoolSize(), 5000000000LL);
    // The second video completes the pair and pays the reward of 5.
    EXPECT_TRUE(z1->doRWDXReward());
    // The lookup ignores case: "COINS" here and "coins" below both find "Coins".
    EXPECT_EQ(configuration->getCurrency("COINS")->balance(), 5);
    // Reporting the network lets the initial request that was waiting go out.
    reach->setFlags(rf::reachable);
    app->mainLoop().runPending();
    ASSERT_TRUE(answered());
    ASSERT_TRUE(log.waitFor("Switching to backup configuration data ["));
    tick(0.5);
    auto all = log.lines();
    // Counted from before the restart: switching to the backup after the 500 adds no second
    // "Configuration succeeded!" line.
    EXPECT_EQ(std::count_if(all.begin() + lines, all.end(),
                            [](const std::string& l) { return l.find("Configuration succeeded!") != std::string::npos; }),
              1);
    start(false);
    // The balance paid after the restart was saved and is read back by a third start.
    EXPECT_EQ(configuration->getCurrency("coins")->balance(), 5);
}

TEST_F(ConfigRoad, WithoutBackupAFailedFirstRequestSaysNoConfiguration) {
    answer({{"status", 500}});
    start();
    ASSERT_TRUE(tickUntil([&] { return log.count("Received bad HTTP status code: 500") > 0; }));
    ASSERT_TRUE(log.waitFor("No app configuration available. No ads will show at this time."));
    // The switch is still logged, with a backup size of 0, and nothing else counts as a
    // configuration.
    EXPECT_EQ(log.count("Switching to backup configuration data [0]."), 1u);
    EXPECT_EQ(log.count("Configuration succeeded!"), 0u);
    // With no configuration in force, caching is refused.
    EXPECT_FALSE(configuration->cacheAllowed());
}

TEST_F(ConfigRoad, InitialRequestWaitsForNetworkOrTimeoutAndAnswersTheLatch) {
    answer({{"json", goodAnswer()}});
    start(false);
    // No network and 30 s gone: the request is still held back, and the core says so.
    tick(30);
    EXPECT_EQ(configureRequests().size(), 0u);
    EXPECT_GT(log.count("Initial config not started. Still waiting for network activity or timeout"), 0u);
    // 61 s in all: the time-out has run out, so the request goes without the network ever being
    // seen.
    tick(31);
    ASSERT_TRUE(log.waitFor("Detecting network activity timeout expired. Downloading configuration"));
    EXPECT_EQ(log.count("Detecting network is now active"), 0u);
    // waitLog blocks in real time until the server has logged one request.
    EXPECT_EQ(server.waitLog(1).size(), 1u);

    server.clearLog();
    start(false);
    tick(1);
    // The core is switched off before the network shows up, so neither the network nor the
    // time-out may send the request.
    core->context().disableOnException("test");
    tick(1);
    reach->setFlags(rf::reachable);
    app->mainLoop().runPending();
    // 61 s again, past the point where the time-out fired in the first half.
    tick(61);
    EXPECT_EQ(configureRequests().size(), 0u);
}

TEST_F(ConfigRoad, SecondRequestIsRefusedAndZonesAreAskedAgainAfterTheirWindow) {
    // The first answer is held 0.5 s of real time, so the download is still running when the
    // second one is tried.
    answer({{"sequence", {{{"json", goodAnswer()}, {"delay", 0.5}}, {{"json", goodAnswer()}}}}});
    start();
    ASSERT_TRUE(tickUntil([&] { return configuration->downloading(); }));
    // Run on the worker, where downloads start. The refusal has to come from the running download,
    // not from the threads involved.
    core->runBlock([this] { configuration->downloadConfigurationWithZones(configuration->getZones()); });
    ASSERT_TRUE(log.waitFor("Tried to get configuration while already doing that. Ignored."));
    ASSERT_TRUE(answered());
    // When z1 was last asked for, which opens its refresh window.
    auto asked = *configuration->getZone("z1")->lastConfig();
    double waited = pf::toSeconds(clock->now() - asked);
    // Up to exactly 60 s after that point: goodAnswer's zones set no min_config_win, so they keep
    // the default of 60, and no request may go yet.
    tick(60 - waited);
    EXPECT_EQ(configureRequests().size(), 1u);
    // Just past the window, the zones are asked again.
    tick(0.25);
    ASSERT_EQ(server.waitLog(2).size(), 2u);
    auto body = json::parse(configureRequests()[1]["body"].get<std::string>());
    EXPECT_EQ(body["zones"], json({"z1", "z2"}));
}

TEST_F(ConfigRoad, CurrencyStoreIsCodedAndAFailedWriteKeepsTheOldFile) {
    start(false);
    // Creates the "Coins" currency with balance 9, which leaves the store dirty and in need of
    // saving.
    auto coins = configuration->updateCurrencyType({{"reward_name", "Coins"}, {"balance", 9}});
    ASSERT_TRUE(coins);
    ASSERT_TRUE(configuration->saveCurrencies());
    auto coded = pf::readFile(configFile("zlv_currency.zlv"));
    ASSERT_TRUE(coded);
    // Only the coded file exists; there is no plain copy beside it.
    EXPECT_FALSE(std::filesystem::exists(configFile("zlv_currency")));
    // Decoding the file gives a property list whose array's first entry is the coins record.
    auto plain = ZLVUtilities::zlv_dataWithWeaklyEncryptedBase64EncodedString(*coded);
    ASSERT_TRUE(plain);
    auto list = pf::parsePlist(*plain);
    ASSERT_TRUE(list && list->array());
    EXPECT_EQ(pf::plistToJson(*list)[0]["balance"], 9);

    coins->addVideoCredit();  // dirty again
    // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with an error instead of killing the
    // test process.
    auto old = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tiny = saved;
    // 64 bytes, smaller than the coded store, so every save fails while the limit holds.
    tiny.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &tiny);
    bool first = configuration->saveCurrencies(), second = configuration->saveCurrencies();
    // The limit and the signal are restored before any assertion, so a failed check cannot leave
    // them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    // A failed save keeps the store dirty, so a later save still writes it.
    EXPECT_TRUE(configuration->currencyDirty());
    // The old file is untouched, neither truncated nor partly overwritten.
    EXPECT_EQ(pf::readFile(configFile("zlv_currency.zlv")), coded);
    // Two failures in a row log a single line.
    EXPECT_EQ(log.count("Could not save the reward currencies"), 1u);
    // With the limit lifted, the next save writes the credit added above.
    EXPECT_TRUE(configuration->saveCurrencies());
    EXPECT_NE(pf::readFile(configFile("zlv_currency.zlv")), coded);
}

TEST_F(ConfigRoad, CacheAllowedByFilterAndNetworkAndPoolSizeReads) {
    start(false);
    EXPECT_FALSE(configuration->cacheAllowed());  // nothing before the first configuration
    struct Case {
        json filter;
        bool wifi, cell, none;
    } cases[] = {{"all", true, true, true},     {"wifi", true, false, false}, {"cell", false, true, false},
                 {nullptr, true, true, true},   {"bogus", true, true, true},  {7, true, true, true}};
    for (const auto& c : cases) {
        json app = {{"enabled", true}};
        if (!c.filter.is_null()) app["cache_network_pass_filter"] = c.filter;
        json answer = {{"app", app}};
        // Applied directly rather than through the server, so only the filter differs between
        // rows.
        ASSERT_TRUE(configuration->parseConfiguration(answer));
        // Reachable alone counts as wifi; adding isWwan and connectionRequired counts as cellular;
        // 0 is no network.
        for (auto [flags, want] : {std::pair{rf::reachable, c.wifi},
                                   std::pair{rf::reachable | rf::isWwan | rf::connectionRequired, c.cell},
                                   std::pair{0u, c.none}}) {
            reach->setFlags(flags);
            // Runs the main loop so the configuration sees the new flags before cacheAllowed is
            // asked.
            this->app->mainLoop().runPending();
            EXPECT_EQ(configuration->cacheAllowed(), want) << c.filter << " " << flags;
        }
    }
    struct Pool {
        json value;
        std::int64_t after;
    } pools[] = {{12345, 12345}, {nullptr, 12345}, {-5, 12345}, {"big", 12345}, {1.5, 12345},
                 {5000000000LL, 5000000000LL}, {0, 0}};
    for (const auto& p : pools) {
        json app = {{"enabled", true}};
        if (!p.value.is_null()) app["media_pool_size"] = p.value;
        json answer = {{"app", app}};
        configuration->parseConfiguration(answer);
        EXPECT_EQ(core->assetManager()->mediaPoolSize(), p.after) << p.value;
    }
}

// Each answer's tracking tables become the event manager's, an absent one none
// (a purchase then waits in the cache); an answer that switches ads off stops
// before them.
TEST_F(ConfigRoad, TrackingTablesAreEachAnswersOwn) {
    start(false);
    auto events = core->eventManager();
    // The first-party table maps an event to one address; the third-party one maps it to a list.
    const json first = {{"in_app_purchase", "http://127.0.0.1:9/p"}}, third = {{"install", {"http://127.0.0.1:9/t"}}};
    struct Case {
        const char* name;
        json app;  // beside "enabled": true unless given
        json tracking, thirdParty;
    } cases[] = {
        {"both", {{"tracking", first}, {"third_party_tracking", third}}, first, third},
        {"neither", json::object(), nullptr, nullptr},
        {"first only", {{"tracking", first}}, first, nullptr},
        {"third only", {{"third_party_tracking", third}}, nullptr, third},
        {"not dictionaries", {{"tracking", "http://127.0.0.1:9/i"}, {"third_party_tracking", json::array()}}, nullptr, nullptr},
        {"both again", {{"tracking", first}, {"third_party_tracking", third}}, first, third},
        {"switched off", {{"enabled", false}}, first, third},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json app = c.app;
        // Rows that do not name "enabled" get it set to true.
        if (!app.contains("enabled")) app["enabled"] = true;
        json answer = {{"app", app}};
        ASSERT_TRUE(configuration->parseConfiguration(answer));
        EXPECT_EQ(events->appTrackingInfo(), c.tracking);
        EXPECT_EQ(events->thirdPartyAppTrackingInfo(), c.thirdParty);
        // A purchase notification reports true only while a first-party table is in force.
        EXPECT_EQ(events->notifyIAPComplete("t", "p", 1, std::nullopt, std::nullopt), !c.tracking.is_null());
    }
}

TEST_F(ConfigRoad, ZoneSettingsReadTypedWithTheirDefaults) {
    start(false);
    struct Case {
        json zone;
        bool enabled;
        int interval, minWin, maxWin, threshold;
        const char* currency;  // "" for none
    } cases[] = {
        {{{"enabled", true}, {"play_interval", 3}, {"min_config_win", 120}, {"max_config_win", 900}, {"min_ad_thresh", 2},
          {"rwdx", {{"enabled", true}, {"reward_name", "Gems"}}}},
         true, 3, 120, 900, 2, "Gems"},
        {json::object(), false, 0, 60, 600, 1, ""},
        {{{"enabled", "yes"}, {"play_interval", "3"}, {"min_config_win", 0}, {"max_config_win", -5}, {"min_ad_thresh", 1.5}},
         false, 0, 60, 600, 1, ""},
        {{{"enabled", true}, {"rwdx", {{"enabled", true}, {"reward_name", ""}}}}, true, 0, 60, 600, 1, ""},
        {{{"enabled", true}, {"rwdx", {{"enabled", false}, {"reward_name", "Gems"}}}}, true, 0, 60, 600, 1, ""},
        {{{"enabled", true}, {"rwdx", "Gems"}}, true, 0, 60, 600, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zone.dump());
        json zone = c.zone;
        zone["uuid"] = "z1";
        // Entries that are not objects are skipped, and the zone "unknown", which prepare never
        // named, is not added (checked after the loop).
        json zones = json::array({"not a zone", 7, zone, json{{"uuid", "unknown"}}});
        json answer = {{"app", {{"enabled", true}, {"zones", zones}}}};
        ASSERT_TRUE(configuration->parseConfiguration(answer));
        auto z1 = configuration->getZone("z1");
        ASSERT_TRUE(z1 && z1->initialized());
        EXPECT_EQ(z1->enabled(), c.enabled);
        EXPECT_EQ(z1->playInterval(), c.interval);
        EXPECT_EQ(z1->minConfigWindow(), c.minWin);
        EXPECT_EQ(z1->maxConfigWindow(), c.maxWin);
        EXPECT_EQ(z1->minAdThreshold(), c.threshold);
        EXPECT_EQ(z1->currency() ? z1->currency()->rewardName() : std::string(), c.currency);
        // z2 is absent from the answer and stays uninitialized.
        EXPECT_FALSE(configuration->getZone("z2")->initialized());
    }
    EXPECT_FALSE(configuration->getZone("unknown"));
}

// An answer of 100,000 zones (about 4 MB) is put in force and saved whole, then
// merged into the backup of as many zones; the core going while such an answer
// is handled ends within a step and leaves the last whole backup. How quickly is
// bench/config_zones' figure; the limits here only catch a handling that hangs
// (the old merge compared every zone with every other: minutes).
TEST_F(ConfigRoad, AnAnswerOfManyZonesIsAppliedAndSavedWholeAndNeverHoldsTheShutdown) {
    // With z1 appended, the answer holds 100,001 zones.
    constexpr int kZones = 100000;
    json many = goodAnswer();
    // Keeps the answer's own log level from flooding the log.
    many["app"]["log_level"] = "none";
    for (int i = 0; i < kZones; ++i) many["app"]["zones"].push_back({{"uuid", "x" + std::to_string(i)}, {"enabled", true}});
    many["app"]["zones"].push_back({{"uuid", "z1"}, {"enabled", true}});
    const std::size_t zones = many["app"]["zones"].size();
    // Each answer gives z1 its own play interval, told from the backup's.
    auto serve = [&](int interval) {
        server.reset();
        // z1 is the last zone, so its interval marks which answer a backup came from.
        many["app"]["zones"].back()["play_interval"] = interval;
        answer({{"json", many}});
    };
    auto saved = [&] {
        auto text = backup();
        // Parsed without exceptions: unreadable text becomes a discarded value, and the helper
        // returns null unless the document has a zones array.
        auto doc = json::parse(text ? *text : std::string(), nullptr, false);
        return doc.is_object() && doc["app"]["zones"].is_array() ? doc : json();
    };
    auto handled = [&](int interval) {
        start();
        core->context().setInternalLogging(false);
        ASSERT_TRUE(tickUntil([&] { return configuration->downloading(); }));
        // Waits in real time, up to 60 s, without ticking the clock.
        ASSERT_TRUE(vqtest::waitFor([&] { return !configuration->downloading(); }, std::chrono::seconds(60)));
        // With 0 the caller wants the core going while the answer is still being applied and
        // saved, so nothing more is awaited.
        if (interval == 0) return;
        ASSERT_TRUE(adstest::untilSettled(
            *core, [&] { return configuration->getZone("z1")->playInterval() == interval; }, std::chrono::seconds(60)));
        adstest::settleBackground(*core);
    };
    // At 5 there is no backup yet, so the answer is written whole; at 6 it is merged into that
    // backup. Both must keep all 100,001 zones.
    for (int interval : {5, 6}) {
        SCOPED_TRACE(interval);  // the first save, then a merge into the saved zones
        serve(interval);
        ASSERT_NO_FATAL_FAILURE(handled(interval));
        const json doc = saved();
        ASSERT_EQ(doc["app"]["zones"].size(), zones);
        EXPECT_EQ(doc["app"]["zones"].back()["play_interval"], interval);
    }
    // Again, the core going as soon as the answer's handling began.
    serve(7);
    ASSERT_NO_FATAL_FAILURE(handled(0));
    auto going = std::chrono::steady_clock::now();
    // The fixture's share of the configuration is released inside the timed span too.
    configuration.reset();
    core.reset();
    const double shutdown = std::chrono::duration<double>(std::chrono::steady_clock::now() - going).count();
    // About 0.15 s here (one step of the worker or of the backup's write); the
    // limit catches a going that waits for the whole handling of a slow one.
    EXPECT_LT(shutdown, vqtest::patienceSeconds(5.0));
    const json last = saved();  // the last whole backup: the earlier one or this answer's
    ASSERT_EQ(last["app"]["zones"].size(), zones);
    const json interval = last["app"]["zones"].back()["play_interval"];
    // The zone count above proves the file is whole: it holds either the previous answer's
    // interval or this answer's, never a partial write.
    EXPECT_TRUE(interval == 6 || interval == 7) << interval;
}
