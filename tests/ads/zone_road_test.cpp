// A zone end to end: the core asks the ad server stand-in for its
// configuration, the ad's real media (made by ffmpeg) are withheld, then
// served gzip-compressed one by one; the zone goes ready only when the last
// lands, the app hears it on the main thread, and the next request lists it.
#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "platform/files.hpp"
#include "platform/reachability.hpp"
#include "platform/view_image.hpp"

#include "ads_harness.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

// Each test gets its own server process, home and media directories and manual clock; SetUp
// encodes the media, start() builds the app and core, and TearDown resets the core before the app
// because the core was made from *app.
class ZoneRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts at -1 rather than 0 so the assertion after each run can only pass if that run
        // reported a zero status.
        int status = -1;
        // Encodes a two-second 320x240 H.264 clip; its size and duration match what ad() declares
        // for the video.
        vqtest::runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                            "-t", "2", "-c:v", "libx264", "-b:v", "400k", "-pix_fmt", "yuv420p",
                            (media.path() / "v.mp4").string()},
                           60, &status);
        ASSERT_EQ(status, 0);
        // Makes a one-frame 96x64 red PNG, the dimensions the test later checks on the decoded end
        // card.
        vqtest::runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=96x64", "-frames:v",
                            "1", (media.path() / "card.png").string()},
                           60, &status);
        ASSERT_EQ(status, 0);
        // An encode that exits with status 0 but writes almost nothing still fails here, before
        // any test relies on the clip.
        ASSERT_GE(std::filesystem::file_size(media.path() / "v.mp4"), 20000u);
    }
    void TearDown() override {
        core.reset();
        app.reset();
    }
    // The URLs name /m/v.mp4 and /m/card.png, while release() adds rules only for the matching .gz
    // paths.
    json ad() const {
        return {{"uuid", "ad1"},
                {"ad_id", 501},
                {"video",
                 {{"enabled", true},
                  {"width", 320},
                  {"height", 240},
                  {"duration", 2},
                  {"url", server.url("/m/v.mp4")},
                  {"last_modified", "a"}}},
                {"companion_ad",
                 {{"enabled", true},
                  {"static",
                   {{"enabled", true},
                    {"background_image", server.url("/m/card.png")},
                    {"background_image_last_modified", "a"}}}}}};
    }
    // play_order always names ad1, so answer(json::array()) yields a zone whose order points at no
    // ad; a max_config_win of 5 lets the next configure request come after about 40 ticks of 0.125
    // s.
    json answer(json ads) const {
        return {{"app",
                 {{"enabled", true},
                  {"cache_network_pass_filter", "all"},
                  {"zones",
                   {{{"uuid", "z1"},
                     {"enabled", true},
                     {"play_order", {"ad1"}},
                     {"max_config_win", 5},
                     {"tracking", {{"request", server.url("/track/request")}}},
                     {"ads", ads}}}}}}};
    }
    // Each call adds another rule; the test calls it a second time to change the answer for later
    // requests.
    void configureWith(const json& body) { server.addRule({{"method", "POST"}, {"path", "/zlv/configure"}, {"json", body}}); }
    // Until this runs for a file the ad cannot finish caching; the rule serves the file from the
    // media directory gzip-compressed.
    void release(const char* name) {
        server.addRule({{"path", std::string("/m/") + name + ".gz"}, {"file", (media.path() / name).string()}, {"gzip", true}});
    }
    // The clock is shared with the app, so the steps in tickUntil are the only time that passes;
    // the delegate is installed before prepare so the first availability notice is heard.
    void start() {
        pf::ApplicationConfig config;
        config.home = home.path();
        config.clock = clock;
        app = std::make_unique<pf::Application>(config);
        app->launch();
        app->becomeActive();
        core = adstest::makeCore(*app, ZLVCoreSettings{server.url("/zlv"),
                                                               [](const std::string& h) {
                                                                   // Every host the core asks about is reported
                                                                   // reachable, so caching is not held back by the
                                                                   // network.
                                                                   auto r = std::make_unique<pf::HeadlessReachability>(h);
                                                                   r->setFlags(pf::reachability_flags::reachable);
                                                                   return r;
                                                               },
                                                               5.0});
        auto delegate = std::make_shared<ZelvaroDelegate>();
        // Records every notice in order and clears onMain for good if any arrives on a thread
        // other than the one that built the fixture.
        delegate->onZelvaroAdAvailabilityChange = [this](bool yes, const std::string& zone) {
            heard.emplace_back(yes, zone);
            onMain = onMain && std::this_thread::get_id() == mainThread;
        };
        core->localEvents().setDelegate(delegate);
        app->mainLoop().runPending();
        core->prepare({{"appID", "app1"}, {"zoneIDs", {"z1"}}, {"log", true}});
        adstest::settleWorker(*core);
    }
    // Ticks the worker (and runs the main loop) until cond holds.
    bool tickUntil(const std::function<bool()>& cond) {
        // Each round moves the clock 0.125 s, steps the worker, then runs the main loop so posted
        // notices are delivered before cond is checked; false comes back if cond never holds
        // within the 30-second limit.
        return adstest::untilSettled(
            *core,
            [&] {
                adstest::stepWorker(*core, *clock, 0.125);
                app->mainLoop().runPending();
                return cond();
            },
            std::chrono::seconds(30));
    }
    std::shared_ptr<ZLVZone> zone() const {
        // Before the first configuration there is no zone, and state() reports that as 0.
        auto c = core->configuration();
        return c ? c->getZone("z1") : nullptr;
    }
    std::int64_t state() const {
        auto z = zone();
        return z ? z->zoneState() : 0;
    }
    json configureBodies() const {
        // Rebuilt from the server log on every call, so its size grows with each configure request
        // the core sends.
        json out = json::array();
        for (auto& entry : server.log())
            if (entry["path"] == "/zlv/configure") out.push_back(json::parse(entry["body"].get<std::string>()));
        return out;
    }

    vqtest::AdServerProcess server;
    vqtest::TempDir home{"vqads-zone-road"};
    vqtest::TempDir media{"vqads-zone-media"};
    // The same clock goes into the app's config in start(), so advancing it moves the core's time.
    std::shared_ptr<pf::ManualClock> clock = std::make_shared<pf::ManualClock>();
    std::unique_ptr<pf::Application> app;
    std::unique_ptr<ZLVCore> core;
    std::vector<std::pair<bool, std::string>> heard;
    // Taken when the fixture is constructed, on the test's thread, which is also the thread that
    // runs the main loop.
    std::thread::id mainThread = std::this_thread::get_id();
    bool onMain = true;
    adstest::LogLines log;
};

}  // namespace

TEST_F(ZoneRoad, GoesReadyAsItsRealMediaAreCachedThenNoFill) {
    configureWith(answer(json::array({ad()})));
    start();
    // The zone exists once the configuration is parsed but stays not ready because no media rule
    // has been added yet.
    ASSERT_TRUE(tickUntil([&] { return state() == ZLVZone::kStateNotReady; }));
    auto theAd = ZLVAd::of(zone()->getAdByUUID("ad1"));
    ASSERT_NE(theAd, nullptr);
    // 6 is the same refusal reason the zone tests pair with an ad whose assets are still being
    // prepared.
    EXPECT_EQ(theAd->getUnreadyReason(), 6);

    release("v.mp4");
    auto video = theAd->getChild(ZLVAd::kVideoSlot)->getAsset(3);
    ASSERT_TRUE(tickUntil([&] { return video->ready(); }));
    // The stored bytes equal the original file, so the gzip-encoded response was decoded before
    // being cached.
    EXPECT_EQ(pf::readFile(video->contentPath()), pf::readFile(media.path() / "v.mp4"));
    EXPECT_EQ(state(), ZLVZone::kStateNotReady);  // the end card is still missing

    release("card.png");
    ASSERT_TRUE(tickUntil([&] { return state() == ZLVZone::kStateReady; }));
    // Runs the notices posted when the zone went ready.
    app->mainLoop().runPending();
    // The false notice comes from the first not-ready state, the true one from the end card
    // completing the ad.
    EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{false, "z1"}, {true, "z1"}}));
    EXPECT_TRUE(onMain);
    auto card = theAd->getChild(ZLVAd::kEndCardSlot)->getAsset(10);
    EXPECT_EQ(pf::readFile(card->contentPath()), pf::readFile(media.path() / "card.png"));
    auto picture = card->image();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->pixelWidth(), 96);
    EXPECT_EQ(picture->pixelHeight(), 64);
    // Scale 2 halves the 96-pixel width to 48.
    EXPECT_EQ(card->scaledImage(2)->size().width, 48);
    EXPECT_EQ(video->image(), nullptr);  // not a picture

    // Past the zone's window the next request lists the ready ad; its answer empties the zone.
    configureWith(answer(json::array()));
    // Counted before waiting so only a request sent after the answer changed ends the wait.
    const std::size_t before = configureBodies().size();
    ASSERT_TRUE(tickUntil([&] { return configureBodies().size() > before; }));
    // ad_queue maps each zone to the ready ads it holds, here only ad1.
    EXPECT_EQ(configureBodies().back()["ad_queue"], (json{{"z1", {"ad1"}}}));
    ASSERT_TRUE(tickUntil([&] { return state() == ZLVZone::kStateNoFill; }));
    app->mainLoop().runPending();
    // The empty answer leaves the zone without ads, which sends a third, false notice.
    EXPECT_EQ(heard, (std::vector<std::pair<bool, std::string>>{{false, "z1"}, {true, "z1"}, {false, "z1"}}));
}
