// The page's rewarded ad end to end, headless: the app on the system clock with
// the real ad bridge, the ad server stand-in serving the page's zone with one
// reward ad (server-side currency, one video per reward) whose 6 s H.264/AAC
// video ffmpeg made, played by the real clip player; the page plays its side by
// navigating.
#include "app_harness.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "support/adserver_process.hpp"
#include "support/process.hpp"
#include "support/standin_server.hpp"
#include "support/wait.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace velquor;
using json = nlohmann::json;
using Scripts = std::vector<std::string>;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";
const char* const kEvents[] = {"request",        "start",    "first_quartile", "midpoint",
                               "third_quartile", "complete", "reward_rwdx",    "continue"};

struct AdRoad : vqtest::StandInTest {
    // Makes the 6 s video once for the whole suite: a 320x240 test pattern at 25 fps with a
    // keyframe every 25 frames, plus a 440 Hz tone, under a 120 s limit. A nonzero ffmpeg status
    // fails the suite's setup.
    static void SetUpTestSuite() {
        vqtest::StandInTest::SetUpTestSuite();
        media = std::make_unique<vqtest::TempDir>("vqapp-ad-media");
        int status = -1;
        vqtest::runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                            "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest",
                            (media->path() / "v.mp4").string()},
                           120, &status);
        ASSERT_EQ(status, 0);
    }
    static void TearDownTestSuite() {
        media.reset();
        vqtest::StandInTest::TearDownTestSuite();
    }
    void SetUp() override {
        std::string why;
        // Skips the test, with the reason the clip player gives, where the real clip player cannot
        // run.
        if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
    }

    json ad() const {
        json tracking = json::object();
        for (const char* key : kEvents) tracking[key] = ads.url(std::string("/zlv/ev/") + key);
        return {{"uuid", "ad-r"},
                {"ad_id", 901},
                {"ad_tracking", tracking},
                {"video",
                 {{"enabled", true},
                  {"width", 320},
                  {"height", 240},
                  {"duration", 6},
                  {"url", ads.url("/m/v.mp4")},
                  {"last_modified", "a"}}},
                {"companion_ad", {{"enabled", false}}}};
    }
    // The configure answer: one enabled zone whose play order names the ad, with a reward of 10
    // coins for one video, granted on the server side.
    json answer() const {
        return {{"app",
                 {{"enabled", true},
                  {"cache_network_pass_filter", "all"},
                  {"log_level", "debug"},  // the SDK's own lines in the log, for a failure's message
                  {"zones",
                   {{{"uuid", kZone},
                     {"enabled", true},
                     {"play_order", {"ad-r"}},
                     {"tracking", {{"request", ads.url("/zlv/ev/request")}}},
                     {"rwdx",
                      {{"enabled", true},
                       {"reward_name", "coins"},
                       {"reward_amount", 10},
                       {"videos_per_reward", 1},
                       {"client_side", false}}},
                     {"ads", {ad()}}}}}}}};
    }
    // The app with the real bridge against the stand-in; the video is held back
    // until release().
    void start() {
        // A catch-all success answer for POSTs under /zlv/, next to the exact rules below for
        // configure and for the reward event.
        ads.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        ads.addRule({{"method", "POST"}, {"path", "/zlv/configure"}, {"json", answer()}});
        ads.addRule({{"method", "POST"},
                     {"path", "/zlv/ev/reward_rwdx"},
                     {"json", {{"status", "success"}, {"rwdx_status", true}, {"rwdx_callback", ads.url("/bank")}}}});
        ads.addRule({{"path", "/bank"}, {"body", "result=vc_success"}});
        auto info = vqtest::AppHarness::info(server->httpHost());
        info["zelvaro_appID"] = "app-e2e";
        info["zelvaro_zoneIDs"] = kZone;
        info["zelvaro_serverURL"] = ads.url("/zlv");
        // The real clip player and the SDK's downloads run in real time, so the manual clock would
        // stall them.
        h.systemClock = true;
        h.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*h.app); };
        // make() is used instead of start() so that the logging default and the clip player maker
        // are in place before launch. start()'s remaining steps then follow by hand.
        h.make(info);
        h.app->defaults().set("ZLV_LOGGING", true);
        // Keeps each clip player it makes in `clip`, so the tests can read how many frames it
        // rendered.
        h.app->setClipPlayerMaker([this](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            clip = vqtest::realClipPlayer(a.mainLoopPtr());
            return clip;
        });
        h.app->launch();
        h.screen = std::dynamic_pointer_cast<app::VQViewController>(h.app->window().rootController());
        h.app->becomeActive();
        ASSERT_TRUE(h.settle());
        h.page("objc:*set:*zelvaro:*callback:*onAd");
    }
    void release() {
        // Until these rules exist the video's URL has no answer, so the zone stays not ready.
        // Adding them lets the SDK fetch the video, either plain or gzip-compressed.
        ads.addRule({{"path", "/m/v.mp4.gz"}, {"file", (media->path() / "v.mp4").string()}, {"gzip", true}});
        ads.addRule({{"path", "/m/v.mp4"}, {"file", (media->path() / "v.mp4").string()}});
    }
    app::VQZelvaroViewController& bridge() {
        return dynamic_cast<app::VQZelvaroViewController&>(*h.screen->zelvaroViewController());
    }
    // The zone's state, or 0 while there is no configuration or no such zone yet.
    std::int64_t zoneState() {
        auto c = bridge().zelvaro().core().configuration();
        auto z = c ? c->getZone(kZone) : nullptr;
        return z ? z->zoneState() : 0;
    }
    bool runUntil(const std::function<bool()>& cond, int seconds = 30) {
        // Runs the app's main loop instead of only waiting, since the SDK's work and callbacks are
        // delivered on that loop.
        return h.app->mainLoop().runUntil(cond, std::chrono::seconds(seconds));
    }

    // The tracking events the stand-in got, by name, in the order they came.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& entry : ads.log()) {
            std::string path = entry["path"];
            // Strips the 8-character "/zlv/ev/" prefix, so "/zlv/ev/midpoint" becomes "midpoint".
            if (path.rfind("/zlv/ev/", 0) == 0) out.push_back(path.substr(8));
        }
        return out;
    }
    std::vector<std::string> adScripts() {
        std::vector<std::string> out;
        for (const auto& script : h.web().evaluatedScripts())
            if (script.rfind("onAd(", 0) == 0) out.push_back(script);
        return out;
    }

    // A one-line snapshot for failure messages: events received, the ad's state, whether an ad is
    // active, frames rendered, and each event still in the SDK's queue.
    std::string debugState() {
        std::string out = "events:";
        for (auto& e : events()) out += " " + e;
        auto c = bridge().zelvaro().core().configuration();
        auto z = c ? c->getZone(kZone) : nullptr;
        auto ad = z ? ads::ZLVAd::of(z->getAdByUUID("ad-r")) : nullptr;
        if (ad) out += " state " + std::to_string(ad->state());
        out += " active " + std::to_string(bridge().zelvaro().core().activeAd() != nullptr);
        out += " frames " + std::to_string(clip ? clip->framesRendered() : 0);
        // The queue as it stands: kind, attempts, sending, sent.
        if (auto queue = bridge().zelvaro().core().eventManager()) {
            out += " queue:";
            for (const auto& event : queue->events())
                out += " " + event->typeDesc() + "/" + std::to_string(event->attempts()) +
                       (event->executing ? "/sending" : "") + (event->successful ? "/sent" : "");
            out += " senders " + std::to_string(queue->senderCount());
        }
        return out;
    }
    // The suite's one video, shared by every test and deleted in TearDownTestSuite.
    static inline std::unique_ptr<vqtest::TempDir> media;
    std::shared_ptr<platform::GstClipPlayer> clip;
    vqtest::AdServerProcess ads;
    vqtest::AppHarness h;
};

TEST_F(AdRoad, AShowBeforeTheMediaIsInIsAnsweredNotShownWithinTheNavigation) {
    start();
    // The zone has been configured but the video is held back, so the show that follows has
    // nothing to play.
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateNotReady; }));
    // The answer must come within the show's own navigation, not later from the loop.
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*1"), Scripts{"onAd('finished','notShown')"});
    EXPECT_EQ(bridge().status(), "0");
}

}  // namespace

namespace {

// The log's lines of the ad SDK and the bridge (the last of them), for a failure's message.
std::string tail(const std::string& log) {
    // Keeps only the SDK's and the bridge's lines, each cut to 200 characters, then the last 8000
    // characters of the result, so a failure message stays readable.
    std::string out, line;
    std::istringstream in(log);
    while (std::getline(in, line))
        if (line.find("ZELVARO") != std::string::npos || line.find("[Zelvaro]") != std::string::npos)
            out += line.substr(0, 200) + "\n";
    return out.size() > 8000 ? out.substr(out.size() - 8000) : out;
}

// The events' groups: within a group the queue may send in any order.
int groupOf(const std::string& event) {
    // A later event must never be in a lower group than an earlier one. For example, midpoint
    // (group 2) followed by first_quartile (group 1) fails the ordering check.
    if (event == "request" || event == "start") return 0;
    if (event == "first_quartile") return 1;
    if (event == "midpoint") return 2;
    if (event == "third_quartile") return 3;
    return 4;  // complete, reward_rwdx, continue
}

TEST_F(AdRoad, AReadyAdPlaysToItsEndAndThePageHearsStartedThenShown) {
    start();
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateNotReady; }));
    // The video is released only after the zone was seen not ready, so the test sees the zone go
    // from not ready to ready, with 60 s allowed for the download.
    release();
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateReady; }, 60));
    auto* appDelegate = h.app->delegate();
    // Earlier onAd scripts are counted so that only those from this show are compared.
    const std::size_t before = adScripts().size();

    h.page("objc:*set:*zelvaro:*show:*1");
    std::string statusAtStart;
    ASSERT_TRUE(runUntil(
        [&] {
            auto scripts = adScripts();
            // The status is read when the first new script arrives, which should be 'started',
            // while the ad is still playing.
            if (scripts.size() > before && statusAtStart.empty()) statusAtStart = bridge().status();
            return scripts.size() >= before + 2;
        },
        60)) << tail(h.consoleLog()) << debugState();
    // The condition is never true, so this simply runs the loop for 300 ms more; a stray third
    // script would then show in the comparison.
    h.app->mainLoop().runUntil([] { return false; }, vqtest::patience(std::chrono::milliseconds(300)));  // nothing more comes
    auto scripts = adScripts();
    EXPECT_EQ(Scripts(scripts.begin() + static_cast<long>(before), scripts.end()),
              (Scripts{"onAd('started')", "onAd('finished','shown')"}));
    EXPECT_EQ(statusAtStart, "1");
    EXPECT_EQ(bridge().status(), "0");
    ASSERT_NE(clip, nullptr);
    // 6 s at 25 fps is 150 frames. The accepted range of 140 to 151 allows for a few frames lost
    // at the start and one extra.
    EXPECT_GE(clip->framesRendered(), 140u);
    EXPECT_LE(clip->framesRendered(), 151u);
    // The app's screen and delegate are back.
    EXPECT_EQ(h.app->window().rootController(), h.screen);
    EXPECT_EQ(h.app->delegate(), appDelegate);

    // Every tracking moment reached the stand-in once, the groups in order, and
    // the bank's answer settled the reward.
    ASSERT_TRUE(runUntil([&] { return events().size() >= 8 && h.consoleLog().find("Reward was successfully authorized.") != std::string::npos; }))
        << tail(h.consoleLog()) << debugState();
    // Sorting both lists checks that each event came exactly once, whatever its position; the
    // order itself is checked by group below.
    auto got = events();
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> want(std::begin(kEvents), std::end(kEvents));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sorted, want);
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_LE(groupOf(got[i - 1]), groupOf(got[i])) << got[i - 1] << " before " << got[i];
    std::size_t bankCalls = 0;
    // The comparison is a bool, so each log entry for /bank adds exactly 1.
    for (const auto& entry : ads.log()) bankCalls += entry["path"] == "/bank";
    EXPECT_EQ(bankCalls, 1u);

    // The ad expired at its start: a second show is answered at once.
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*1"), Scripts{"onAd('finished','notShown')"});
}

}  // namespace
