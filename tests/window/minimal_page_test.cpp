// The sample page of examples/minimal.html, written from the READMEs alone, in the
// app's window: a person presses its buttons; it plays a stream and hears the
// player's events and the answer to its question, then shows an ad and hears
// the ad's start and end.
#include "person.hpp"
#include "window_harness.hpp"

#include "ads/core/zlv_zone.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "support/adserver_process.hpp"
#include "support/origin_process.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace vqtest;
using json = nlohmann::json;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";

struct MinimalPage : ::testing::Test {
    static OriginProcess* origin;
    static void SetUpTestSuite() { origin = new OriginProcess({"--live-base", "1"}); }
    static void TearDownTestSuite() {
        delete origin;
        origin = nullptr;
    }

    TempDir media{"vqwindow-minimal"};
    std::unique_ptr<AdServerProcess> ads;
    std::unique_ptr<PageServer> pages;
    WindowApp w;
    std::unique_ptr<Person> person;

    void SetUp() override {
        std::string why;
        if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
        int status = -1;
        runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f",
                    "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:v", "libx264", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "-shortest", (media.path() / "v.mp4").string()},
                   patienceSeconds(120), &status);
        ASSERT_EQ(status, 0);
        // The ad server as ads/README.md describes it: one zone, one ad of a short video.
        ads = std::make_unique<AdServerProcess>();
        json ad = {{"uuid", "ad-m"},
                   {"video", {{"enabled", true}, {"duration", 3}, {"url", ads->url("/m/v.mp4")}, {"last_modified", "1"}}},
                   {"companion_ad", {{"enabled", false}}}};
        json zone = {{"uuid", kZone}, {"enabled", true}, {"play_order", {"ad-m"}}, {"ads", {ad}}};
        ads->addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        ads->addRule({{"method", "POST"},
                      {"path", "/zlv/configure"},
                      {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", {zone}}}}}}});
        ads->addRule({{"path", "/m/v.mp4.gz"}, {"file", (media.path() / "v.mp4").string()}, {"gzip", true}});

        pages = std::make_unique<PageServer>(std::string(VQ_SOURCE_DIR) + "/examples", "minimal.html",
                                             std::vector<std::string>{"origin=" + origin->hostPort()});
        w.extraInfo = {{"zelvaro_appID", "app-minimal"}, {"zelvaro_zoneIDs", kZone}, {"zelvaro_serverURL", ads->url("/zlv")}};
        w.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*w.app); };
        w.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return vqtest::realClipPlayer(a.mainLoopPtr());
        };
        ASSERT_TRUE(w.start(pages->host())) << "no window";
        person = std::make_unique<Person>(w);
        // The page asked for the app's version as it started: the answer came back.
        ASSERT_TRUE(heard("app version 3.1"));
        ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    }

    bool heard(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return w.waitForPage("heard.indexOf(" + json(line).dump() + ") >= 0", patience(limit));
    }
    // A person clicks the middle of the page's button, where it is drawn.
    void press(const std::string& id) {
        auto box = json::parse(w.eval("var b = document.getElementById('" + id +
                                      "').getBoundingClientRect(); JSON.stringify([b.left, b.top, b.width, b.height])"));
        person->click(box[0].get<double>() + box[2].get<double>() / 2, box[1].get<double>() + box[3].get<double>() / 2);
    }
    bool zoneReady() {
        auto* bridge = dynamic_cast<app::VQZelvaroViewController*>(w.screen->zelvaroViewController().get());
        return bridge && bridge->zelvaro().zoneStatusForZone(kZone) == ads::ZELVARO_ZONE_STATUS_ACTIVE;
    }
};
OriginProcess* MinimalPage::origin = nullptr;

TEST_F(MinimalPage, APersonPlaysAStreamPausesItAndWatchesAnAd) {
    press("play");
    ASSERT_TRUE(heard("playing 0", std::chrono::seconds(30)));
    // The duration the page asked for once the length was known: three 10 s chunks.
    ASSERT_TRUE(w.waitForPage("heard.some(function (h) { return /^duration 30(\\.0+)?$/.test(h); })",
                              patience(std::chrono::seconds(20))))
        << w.eval("heard.join('|')");
    press("pause");
    ASSERT_TRUE(heard("paused 0"));

    ASSERT_TRUE(w.runUntil([&] { return zoneReady(); }, patience(std::chrono::seconds(60))));
    press("ad");
    ASSERT_TRUE(heard("ad started"));
    ASSERT_TRUE(heard("ad finished shown", std::chrono::seconds(30))) << w.eval("heard.join('|')");
    EXPECT_FALSE(w.eval("heard.join('|')").find("notShown") != std::string::npos);
}

}  // namespace
