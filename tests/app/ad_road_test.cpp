// The page's rewarded ad end to end, headless: the app on the system clock with
// the real ad bridge, the ad server stand-in serving the page's zone with one
// reward ad (server-side currency, one video per reward) whose 6 s H.264/AAC
// video ffmpeg made, played by the real clip player; the page plays its side by
// navigating.
#include "app_harness.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_zone.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "support/adserver_process.hpp"
#include "support/process.hpp"
#include "support/standin_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using json = nlohmann::json;
using Scripts = std::vector<std::string>;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";
const char* const kEvents[] = {"request",        "start",    "first_quartile", "midpoint",
                               "third_quartile", "complete", "reward_rwdx",    "continue"};

struct AdRoad : vqtest::StandInTest {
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
    json answer() const {
        return {{"app",
                 {{"enabled", true},
                  {"cache_network_pass_filter", "all"},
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
        h.systemClock = true;
        h.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*h.app); };
        h.make(info);
        h.app->setClipPlayerMaker([](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return std::make_shared<platform::GstClipPlayer>(a.mainLoopPtr());
        });
        h.app->launch();
        h.screen = std::dynamic_pointer_cast<app::VQViewController>(h.app->window().rootController());
        h.app->becomeActive();
        ASSERT_TRUE(h.settle());
        h.page("objc:*set:*zelvaro:*callback:*onAd");
    }
    void release() {
        ads.addRule({{"path", "/m/v.mp4.gz"}, {"file", (media->path() / "v.mp4").string()}, {"gzip", true}});
        ads.addRule({{"path", "/m/v.mp4"}, {"file", (media->path() / "v.mp4").string()}});
    }
    app::VQZelvaroViewController& bridge() {
        return dynamic_cast<app::VQZelvaroViewController&>(*h.screen->zelvaroViewController());
    }
    std::int64_t zoneState() {
        auto c = bridge().zelvaro().core().configuration();
        auto z = c ? c->getZone(kZone) : nullptr;
        return z ? z->zoneState() : 0;
    }
    bool runUntil(const std::function<bool()>& cond, int seconds = 30) {
        return h.app->mainLoop().runUntil(cond, std::chrono::seconds(seconds));
    }

    static inline std::unique_ptr<vqtest::TempDir> media;
    vqtest::AdServerProcess ads;
    vqtest::AppHarness h;
};

TEST_F(AdRoad, AShowBeforeTheMediaIsInIsAnsweredNotShownWithinTheNavigation) {
    start();
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateNotReady; }));
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*1"), Scripts{"onAd('finished','notShown')"});
    EXPECT_EQ(bridge().status(), "0");
}

}  // namespace

namespace {

TEST_F(AdRoad, TheZoneGoesReadyOnceItsMediaIsServed) {
    start();
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateNotReady; }));
    release();
    ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateReady; }, 60));
    EXPECT_EQ(bridge().zelvaro().zoneStatusForZone(kZone), ads::ZELVARO_ZONE_STATUS_ACTIVE);
}

}  // namespace
