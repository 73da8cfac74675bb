// The page's rewarded ad in the app's window: the page's own script names its
// callback and asks for the ad; the ad server stand-in serves the zone with
// one reward ad whose 6 s video (made by ffmpeg) plays on the real clip player;
// the page hears 'started', then 'finished','shown', and the ad's cover lies
// over the page while it plays.
#include "window_harness.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_zone.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "support/adserver_process.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace vqtest;
using json = nlohmann::json;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";

TEST(AdPage, ThePagesScriptPlaysTheRewardedAdAndHearsStartedThenShown) {
    std::string why;
    if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
    TempDir media("vqwindow-ad-media");
    int status = -1;
    runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=44100", "-t", "6", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                "-c:a", "aac", "-shortest", (media.path() / "v.mp4").string()},
               120, &status);
    ASSERT_EQ(status, 0);

    AdServerProcess ads;
    json ad = {{"uuid", "ad-w"},
               {"video",
                {{"enabled", true}, {"duration", 6}, {"url", ads.url("/m/v.mp4")}, {"last_modified", "a"}}},
               {"companion_ad", {{"enabled", false}}}};
    json zone = {{"uuid", kZone},
                 {"enabled", true},
                 {"play_order", {"ad-w"}},
                 {"rwdx",
                  {{"enabled", true}, {"reward_name", "coins"}, {"reward_amount", 10}, {"videos_per_reward", 1},
                   {"client_side", false}}},
                 {"ads", {ad}}};
    ads.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
    ads.addRule({{"method", "POST"},
                 {"path", "/zlv/configure"},
                 {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", {zone}}}}}}});
    ads.addRule({{"path", "/m/v.mp4.gz"}, {"file", (media.path() / "v.mp4").string()}, {"gzip", true}});

    PageServer pages(pagesDir(), "ad.html");
    WindowApp w;
    w.extraInfo = {{"zelvaro_appID", "app-window"}, {"zelvaro_zoneIDs", kZone}, {"zelvaro_serverURL", ads.url("/zlv")}};
    w.adBridgeMaker = [&w] { return std::make_shared<app::VQZelvaroViewController>(*w.app); };
    w.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
        return vqtest::realClipPlayer(a.mainLoopPtr());
    };
    ASSERT_TRUE(w.start(pages.host())) << "no window";
    ASSERT_TRUE(w.waitForPage("typeof playAd === 'function'"));
    auto& bridge = dynamic_cast<app::VQZelvaroViewController&>(*w.screen->zelvaroViewController());
    ASSERT_TRUE(w.runUntil(
        [&] { return bridge.zelvaro().zoneStatusForZone(kZone) == ads::ZELVARO_ZONE_STATUS_ACTIVE; },
        std::chrono::seconds(60)));

    // The brightness of the window's top left corner, once it holds (bounded).
    auto cornerBecomes = [&](const std::function<bool(int)>& wanted) {
        int last = -1;
        for (int i = 0; i < 100; ++i) {
            auto png = w.snapshot();
            auto picture = png ? Picture::fromPng(*png) : std::nullopt;
            if (picture) {
                auto c = picture->at(picture->width / 20, picture->height / 20);
                last = c[0] + c[1] + c[2];
                if (wanted(last)) return true;
            }
            w.runFor(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the corner stayed at " << last;
        return false;
    };
    EXPECT_TRUE(cornerBecomes([](int sum) { return sum > 3 * 200; }));  // the white page

    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:started') >= 0", std::chrono::seconds(20)));
    EXPECT_EQ(bridge.status(), "1");
    // The ad's black cover lies over the white page while the ad plays.
    EXPECT_TRUE(cornerBecomes([](int sum) { return sum < 3 * 40; }));

    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", std::chrono::seconds(30)));
    EXPECT_EQ(w.eval("seen.filter(function (s) { return s.indexOf('ad:') === 0; }).join(' ')"),
              "ad:started ad:finished,shown");
    EXPECT_EQ(bridge.status(), "0");
    EXPECT_EQ(w.app->window().rootController(), w.screen);
}

}  // namespace
