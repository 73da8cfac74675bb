// What a reward play owes the app's SDK-wide delegate, through the facade and
// the ad server stand-in: the ad's video on a scripted clip player driven to
// its end (or cancelled before or past 90 %), the currency on the device or
// confirmed by the server and the publisher's bank after the play ended. Each
// case hears its notification (rewarded, not rewarded, or none) once, on the
// main thread; the currency's balance moves only for a video watched to its end.
#include "ads/core/zelvaro.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_rwdx_currency.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "platform/clip_player.hpp"
#include "platform/reachability.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

// How a play ends: the clip runs to its end and the player finishes it, or the SDK cancels the ad
// once the clip has reached 3.0 s or 5.6 s of its 6 s (half way, or past 90 %).
enum class End { complete, cancelEarly, cancelPast90 };

struct Case {
    const char* name;
    // Goes into the zone's rwdx "client_side" flag, so the same play is judged on the device or by
    // the server's answer to the reward_rwdx event.
    bool clientSide;
    End end;
    json serverAnswer;     // the answer to "reward_rwdx"
    const char* bank;      // the bank's body
    // The notifications the delegate must record, in order, as "rewarded zr" or "not rewarded zr";
    // an empty list means none may arrive. balance is the coins balance expected after the play;
    // -1 would mean no such currency was configured.
    std::vector<std::string> owed;
    int balance;
};

class RewardRoad {
public:
    // The maker keeps each player it creates in `player` so the test can set its time and status.
    // The probe reports 6.0 s for any media path, matching the ad's duration of 6. serve() runs
    // before the SDK is built and configured, so every server rule exists before the first
    // request.
    explicit RewardRoad(const Case& c) {
        a.app->setClipPlayerMaker([this](pf::Application& app) {
            player = std::make_shared<pf::ScriptedClipPlayer>(app.mainLoopPtr());
            return player;
        });
        a.app->setMediaDurationProbe([](const std::string&) { return 6.0; });
        a.app->launch();
        a.app->becomeActive();
        a.app->window().setRootController(std::make_shared<pf::ViewController>());
        serve(c);
        // The settings give the /zlv base URL and a reachability maker that marks every host
        // reachable.
        sdk = std::make_unique<Zelvaro>(*a.app, ZLVCoreSettings{server.url("/zlv"),
                                                               [](const std::string& h) {
                                                                   auto r = std::make_unique<pf::HeadlessReachability>(h);
                                                                   r->setFlags(pf::reachability_flags::reachable);
                                                                   return r;
                                                               },
                                                               5.0});
        // Each call is recorded with its zone. onMain turns false for good if any call arrives on
        // a thread other than the one that built the road.
        appDelegate->onZelvaroRWDXReward = [this](bool success, const std::optional<std::string>&, std::int32_t,
                                                  const std::string& zone) {
            heard.push_back(std::string(success ? "rewarded " : "not rewarded ") + zone);
            onMain = onMain && std::this_thread::get_id() == mainThread;
        };
        sdk->configureWithAppID("app1", std::vector<std::string>{"zr"}, appDelegate, true);
    }

    void serve(const Case& c) {
        // Every tracking event points at /zlv/ev/<key>, so sent() can tell from the server's log
        // which events were posted.
        json tracking = json::object();
        for (const char* key : {"start", "first_quartile", "midpoint", "third_quartile", "complete", "reward_rwdx",
                                "continue", "cancel"})
            tracking[key] = server.url(std::string("/zlv/ev/") + key);
        json ad = {{"uuid", "ad-r"},
                   {"ad_tracking", tracking},
                   {"video", {{"enabled", true}, {"duration", 6}, {"url", server.url("/m/v.mp4")}, {"last_modified", "a"}}},
                   {"companion_ad", {{"enabled", false}}}};
        json zone = {{"uuid", "zr"},
                     {"enabled", true},
                     {"play_order", {"ad-r"}},
                     {"rwdx",
                      {{"enabled", true},
                       {"reward_name", "coins"},
                       {"reward_amount", 10},
                       {"videos_per_reward", 1},
                       {"client_side", c.clientSide}}},
                     {"ads", {ad}}};
        // Any POST whose path starts with /zlv/ is answered with success; the rules below give
        // configure and reward_rwdx their own bodies.
        server.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        server.addRule({{"method", "POST"},
                        {"path", "/zlv/configure"},
                        {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", {zone}}}}}}});
        // An approving answer (rwdx_status true) gets an rwdx_callback pointing at /bank. A null
        // answer, as in the device cases, adds no reward_rwdx rule, so that event falls under the
        // /zlv/ prefix rule.
        json answer = c.serverAnswer;
        if (answer.is_object() && answer.value("rwdx_status", false)) answer["rwdx_callback"] = server.url("/bank");
        if (!answer.is_null()) server.addRule({{"method", "POST"}, {"path", "/zlv/ev/reward_rwdx"}, {"json", answer}});
        // The bank answers every request with the case's body, for example "result=VC_SUCCESS" or
        // "result=declined".
        server.addRule({{"path", "/bank"}, {"body", c.bank}});
        // 200000 bytes of 'v' stand as the video. They are served gzip-compressed at the .gz path.
        vqtest::writeFile(media.path() / "v.mp4", std::string(200000, 'v'));
        server.addRule({{"path", "/m/v.mp4.gz"}, {"file", (media.path() / "v.mp4").string()}, {"gzip", true}});
    }

    // One 0.125 s tick of the worker and the main loop, the video at `position`.
    void tick(std::optional<double> position = std::nullopt) {
        // The position is applied only once the maker has produced a player.
        if (position && player) player->setTime(*position);
        // The worker is stepped only after the core is prepared. Each step moves the test clock by
        // 0.125 s. The main loop is drained for at most 100 passes, so work that keeps posting
        // more work cannot hold the tick forever.
        if (sdk->core().prepared()) adstest::stepWorker(sdk->core(), *a.clock, 0.125);
        for (int i = 0; i < 100 && a.app->mainLoop().runPending() > 0; ++i) {
        }
    }
    // Ticks until cond holds, under a 30 s limit given to untilSettled, and returns what
    // untilSettled reports.
    bool tickUntil(const std::function<bool()>& cond) {
        return adstest::untilSettled(
            sdk->core(),
            [&] {
                tick();
                return cond();
            },
            std::chrono::seconds(30));
    }
    // Null until a configuration has arrived, or if it has no zone "zr".
    std::shared_ptr<ZLVZone> zone() {
        auto c = sdk->core().configuration();
        return c ? c->getZone("zr") : nullptr;
    }
    // -1 when there is no configuration or no "coins" currency, so a case expecting 0 fails when
    // the currency is missing.
    std::int32_t balance() {
        auto c = sdk->core().configuration();
        auto currency = c ? c->getCurrency("coins") : nullptr;
        return currency ? currency->balance() : -1;
    }

    // Plays the zone's ad and ends it as the case says.
    bool sent(const std::string& path) const {
        // True once any logged request has exactly this path.
        for (const auto& entry : server.log())
            if (entry["path"] == path) return true;
        return false;
    }
    // Waits for the zone to turn active, starts the play, and waits for the ad-started callback.
    // It then marks the clip ready and ticks the clip forward before ending it as the case says.
    void play(const Case& c) {
        const End end = c.end;
        ASSERT_TRUE(tickUntil([&] { return sdk->zoneStatusForZone("zr") == ZELVARO_ZONE_STATUS_ACTIVE; }))
            << "zone " << (zone() ? zone()->zoneState() : -1) << " reason "
            << (zone() && zone()->getAdByUUID("ad-r") ? zone()->getAdByUUID("ad-r")->getUnreadyReason() : -1);
        sdk->playVideoAdForZone("zr", adDelegate);
        ASSERT_TRUE(tickUntil([&] { return player != nullptr && started; }));
        player->setStatus(pf::ClipStatus::ready);
        // A worked case: with stopAt 5.6 the last tick is at 5.5 s, because 5.625 is past it, and
        // 5.5 s is still beyond 90 % of 6 s. The 1e-9 keeps the final step at exactly 3.0 or 6.0
        // inside the loop.
        const double stopAt = end == End::cancelEarly ? 3.0 : end == End::cancelPast90 ? 5.6 : 6.0;
        for (double t = 0.125; t <= stopAt + 1e-9; t += 0.125) tick(t);
        if (end == End::complete)
            player->finish();
        else
            sdk->cancelAd();
        ASSERT_TRUE(tickUntil([&] { return finished; }));
        // The queue sends every event of the play (the bank is asked after the
        // server approved); what the app is owed comes, and nothing more after it.
        const bool bank = end == End::complete && c.serverAnswer.is_object() && c.serverAnswer.value("rwdx_status", false);
        // The play's last event is "continue" after a finished clip and "cancel" otherwise.
        ASSERT_TRUE(tickUntil([&] {
            return sent(end == End::complete ? "/zlv/ev/continue" : "/zlv/ev/cancel") && (!bank || sent("/bank"));
        }));
        // The result is not asserted, because a case owed nothing passes at once. The 16 further
        // ticks (2 s of clock) let a late or repeated notification show up in heard before it is
        // compared.
        tickUntil([&] { return heard.size() >= c.owed.size(); });
        for (int i = 0; i < 16; ++i) tick();
    }

    // Members are built in declaration order and destroyed in reverse. The server and app
    // therefore exist before the constructor uses them, and sdk is destroyed before both.
    vqtest::AdServerProcess server;
    adstest::AdsApp a;
    vqtest::TempDir media{"vqads-reward-media"};
    std::shared_ptr<pf::ScriptedClipPlayer> player;
    std::unique_ptr<Zelvaro> sdk;
    std::shared_ptr<ZelvaroDelegate> appDelegate = std::make_shared<ZelvaroDelegate>();
    std::shared_ptr<ZelvaroAdDelegate> adDelegate = [this] {
        auto d = std::make_shared<ZelvaroAdDelegate>();
        d->onZelvaroAdStartedInZone = [this](const std::string&) { started = true; };
        d->onZelvaroAdAttemptFinished = [this](bool, const std::string&) { finished = true; };
        return d;
    }();
    bool started = false, finished = false;
    std::vector<std::string> heard;
    // Taken when the road is built, on the test thread, which also runs the main loop inside
    // tick().
    std::thread::id mainThread = std::this_thread::get_id();
    bool onMain = true;
};

TEST(RewardOutcome, EachPlayOwesItsNotificationOnce) {
    const json approved = {{"status", "success"}, {"rwdx_status", true}};
    const json denied = {{"status", "success"}, {"rwdx_status", false}};
    // The balance and the notification are judged apart. Every completed play leaves 10 coins,
    // even when the server or bank says no. Every cancelled play leaves 0. A device play cancelled
    // past 90 % is owed no notification at all.
    const Case cases[] = {
        {"on the device, watched", true, End::complete, nullptr, "", {"rewarded zr"}, 10},
        {"on the device, cancelled at half", true, End::cancelEarly, nullptr, "", {"not rewarded zr"}, 0},
        {"on the device, cancelled past 90 %", true, End::cancelPast90, nullptr, "", {}, 0},
        {"server, bank says yes after the end", false, End::complete, approved, "result=VC_SUCCESS", {"rewarded zr"}, 10},
        {"server, bank says no after the end", false, End::complete, approved, "result=declined", {"not rewarded zr"}, 10},
        {"server denies after the end", false, End::complete, denied, "", {"not rewarded zr"}, 10},
        {"server, cancelled at half", false, End::cancelEarly, approved, "result=VC_SUCCESS", {"not rewarded zr"}, 0},
    };
    // Each case builds its own road, with its own server, app and SDK, so nothing carries over
    // between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RewardRoad road(c);
        road.play(c);
        EXPECT_EQ(road.heard, c.owed);
        EXPECT_TRUE(road.onMain);
        EXPECT_EQ(road.balance(), c.balance);
    }
}

}  // namespace
