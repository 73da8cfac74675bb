// The native in-feed ad end to end, headless: the app on the system clock with
// the real ad bridge; the ad server stand-in serves the configuration with one
// native zone and the ad's media (the 6 s 640x360 clip A made by ffmpeg and its
// four PNGs), which the asset manager downloads. The facade's view plays on the
// real clip player in the app's screen; every tracking event reaches the stand-in
// through the event queue's own sends.
#include "app_harness.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zelvaro_native_ad_view.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/store_sheet.hpp"
#include "platform/view_dump.hpp"
#include "support/adserver_process.hpp"
#include "support/clip_media.hpp"
#include "support/time_budget.hpp"
#include "support/process.hpp"
#include "support/standin_server.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace velquor;
using json = nlohmann::json;
using ads::ZelvaroNativeAdView;
using Names = std::vector<std::string>;

namespace {

// The zone id must match in the configuration answer, the app info and every getNativeAdForZone
// call, or the zone never becomes ready.
const char* const kZone = "vz7c2e90b14d5a3f6e08";
// ad() maps every key to a URL of the form "/zlv/ev/<key>", which is what lets eventNames recover
// the key from a request path.
const char* const kAdKeys[] = {"native_start",   "native_first_quartile", "native_midpoint", "native_third_quartile",
                               "native_complete", "video_paused",         "video_resumed",   "video_expanded",
                               "native_overlay_click", "sound_mute",      "sound_unmute",    "start",
                               "first_quartile", "midpoint",              "third_quartile",  "complete",
                               "replay"};
// Name and size pairs. Each gets a one-frame blue PNG; the poster's 320 width and the unmute's
// 50x36 are checked later.
const char* const kImages[][2] = {{"thumb", "64x64"}, {"poster", "320x180"}, {"mute", "40x30"}, {"unmute", "50x36"}};
// The inline marks, in the order they must reach the ad server.
const Names kInline = {"native_start", "native_first_quartile", "native_midpoint", "native_third_quartile",
                       "native_complete"};

struct NativeRoad : vqtest::StandInTest {
    // The media is built once for the whole suite and shared through the static media directory.
    static void SetUpTestSuite() {
        vqtest::StandInTest::SetUpTestSuite();
        media = std::make_unique<vqtest::TempDir>("vqapp-native-media");
        vqtest::makeClipMedia(media->path());
        for (const auto& image : kImages) {
            // status starts at -1, so the assertion fails unless the run actually reports 0.
            int status = -1;
            vqtest::runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                std::string("color=c=blue:s=") + image[1], "-frames:v", "1",
                                (media->path() / (std::string(image[0]) + ".png")).string()},
                               60, &status);
            ASSERT_EQ(status, 0);
        }
    }
    // The media directory is dropped before the base suite teardown, the reverse of the setup
    // order.
    static void TearDownTestSuite() {
        media.reset();
        vqtest::StandInTest::TearDownTestSuite();
    }
    void SetUp() override {
        std::string why;
        // The suite skips itself, with the reason, on machines where the real clip player cannot
        // run.
        if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(std::filesystem::exists(media->path() / "a.mp4")) << "ffmpeg made no media";
    }
    void TearDown() override {
        // What the app and the ad component logged tells why a road failed
        // (the app sends its standard error to that file).
        if (HasFailure() && h.app) std::cout << "--- the app's console log ---\n" << h.consoleLog() << std::flush;
        // The view is detached from its parent before being released, so the screen no longer
        // holds it after the test.
        if (view) view->detachFromParent();
        view.reset();
    }

    json image(const std::string& name) const {
        return {{"image", ads.url("/m/" + name + ".png")}, {"last_modified", "a"}};
    }
    // Builds a single ad whose uuid matches the zone's play order. It has a 6 s 640x360 video, a
    // poster that expands on click, and an overlay that opens the store with pid 123456.
    json ad() const {
        json tracking = json::object();
        for (const char* key : kAdKeys) tracking[key] = ads.url(std::string("/zlv/ev/") + key);
        json native = {{"enabled", true},
                       {"advertiser_name", "Maker"},
                       {"title", "A title"},
                       {"thumb", image("thumb")},
                       {"poster", image("poster")},
                       {"mute", image("mute")},
                       {"unmute", image("unmute")},
                       {"overlay",
                        {{"enabled", true},
                         {"click_action_type", "open_store"},
                         {"click_action", ads.url("/click")},
                         {"click_action_pid", "123456"},
                         {"label", "Get it"}}}};
        native["poster"]["click_action_type"] = "expand";
        // Only mute carries "enabled". The mute (40x30) and unmute (50x36) sizes set the button
        // frames the first test checks, for example 320 - 50 = 270 for the unmute's x.
        native["mute"].update({{"enabled", true}, {"width", 40}, {"height", 30}});
        native["unmute"].update({{"width", 50}, {"height", 36}});
        // Only native_start has a third-party URL, so the first test expects exactly one hit on
        // "/3p/native_start".
        return {{"uuid", "ad-n"},
                {"ad_id", 902},
                {"ad_tracking", tracking},
                {"third_party_tracking", {{"native_start", {ads.url("/3p/native_start")}}}},
                {"video",
                 {{"enabled", true},
                  {"width", 640},
                  {"height", 360},
                  {"duration", 6},
                  {"url", ads.url("/m/a.mp4")},
                  {"last_modified", "a"}}},
                {"companion_ad", {{"enabled", false}}},
                {"native", native}};
    }
    json answer() const {
        return {{"app",
                 {{"enabled", true},
                  {"cache_network_pass_filter", "all"},
                  {"zones", {{{"uuid", kZone}, {"enabled", true}, {"play_order", {"ad-n"}}, {"ads", {ad()}}}}}}}};
    }
    // Registers two rules per file: a gzipped variant under ".gz" and the plain path.
    void serve(const std::string& name) {
        const std::string file = (media->path() / name).string();
        ads.addRule({{"path", "/m/" + name + ".gz"}, {"file", file}, {"gzip", true}});
        ads.addRule({{"path", "/m/" + name}, {"file", file}});
    }
    // The app with the real bridge against the stand-in, the native zone ready
    // (its media downloaded), and the view made through the facade.
    void start() {
        // Every POST under /zlv/ answers success; this is how the event queue's sends get their
        // replies.
        ads.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        // Third-party hits get an empty 204 reply.
        ads.addRule({{"path", "/3p/"}, {"prefix", true}, {"status", 204}});
        ads.addRule({{"method", "POST"}, {"path", "/zlv/configure"}, {"json", answer()}});
        for (const auto& i : kImages) serve(std::string(i[0]) + ".png");
        serve("a.mp4");
        auto info = vqtest::AppHarness::info(server->httpHost());
        info["zelvaro_appID"] = "app-native";
        info["zelvaro_zoneIDs"] = kZone;
        info["zelvaro_serverURL"] = ads.url("/zlv");
        // The real player runs in wall-clock time, so the app loop must use the system clock too.
        h.systemClock = true;
        h.adBridgeMaker = [this] {
            // The video watchdog waits the real player's limit to become
            // playable and this run's patience: a slow machine's preroll is
            // not a stalled player.
            ads::ZLVCoreSettings settings;
            settings.videoWatchdogTicks =
                vqtest::realWatchdogTicks(ads::ZLVCoreSettings::kDefaultVideoWatchdogTicks,
                                          ads::ZLVCore::kTickInterval, vqtest::realPrerollLimitSeconds());
            return std::make_shared<app::VQZelvaroViewController>(*h.app, std::move(settings));
        };
        h.make(info);
        // Turns on the ad component's logging, which TearDown prints when a test fails.
        h.app->defaults().set("ZLV_LOGGING", true);
        h.app->setClipPlayerMaker([](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return vqtest::realClipPlayer(a.mainLoopPtr());
        });
        h.app->setMediaDurationProbe(vqtest::realMediaDuration);
        h.app->launch();
        // The screen can only be taken after launch, once the window has its root controller.
        h.screen = std::dynamic_pointer_cast<app::VQViewController>(h.app->window().rootController());
        h.app->becomeActive();
        ASSERT_TRUE(h.settle());
        // The store service is set before the view is made, so the engagement tap presents the
        // headless store sheet.
        bridge().zelvaro().core().setStoreService(store);
        // Waits up to 60 s for the media downloads; on failure the message shows the zone's last
        // state.
        ASSERT_TRUE(runUntil([&] { return zoneState() == ads::ZLVZone::kStateReady; }, 60)) << zoneState();
        view = bridge().zelvaro().getNativeAdForZone(kZone, h.screen->zelvaroViewController());
        ASSERT_NE(view, nullptr);
        // The delegate is attached first, and listen then fills in its callbacks.
        view->setDelegate(delegate);
        listen();
    }
    app::VQZelvaroViewController& bridge() {
        return dynamic_cast<app::VQZelvaroViewController&>(*h.screen->zelvaroViewController());
    }
    // Returns 0 while there is no configuration or no such zone yet.
    std::int64_t zoneState() {
        auto c = bridge().zelvaro().core().configuration();
        auto z = c ? c->getZone(kZone) : nullptr;
        return z ? z->zoneState() : 0;
    }
    void listen() {
        // Each callback appends a line to heard. A finished line looks like "finished inline shown
        // <zone>".
        delegate->onZelvaroNativeAdStarted = [this](ZelvaroNativeAdView&) { heard.push_back("started"); };
        delegate->onZelvaroNativeAdFinishedWithInfo = [this](ZelvaroNativeAdView&, const ads::ZelvaroAdInfo& info,
                                                             bool expanded) {
            heard.push_back(std::string("finished ") + (expanded ? "expanded" : "inline") +
                            (info.shown ? " shown " : " unshown ") + info.zoneID);
        };
        delegate->onZelvaroNativeAdExpanded = [this](ZelvaroNativeAdView&) { heard.push_back("expanded"); };
        delegate->onZelvaroNativeAdEngagementPressed = [this](ZelvaroNativeAdView&, bool expanded) {
            heard.push_back(std::string("engagement ") + (expanded ? "expanded" : "inline"));
        };
        delegate->onZelvaroNativeAdMuted = [this](ZelvaroNativeAdView&, bool muted) {
            heard.push_back(std::string("muted ") + (muted ? "yes" : "no"));
        };
    }
    // In the app's screen, above its page: the first draw comes on the next turn.
    void place() { h.screen->view()->addChild(view); }
    // Every wait is scaled by the run's patience factor, so slow machines get proportionally
    // longer.
    bool runUntil(const std::function<bool()>& cond, double seconds = 30) {
        return h.app->mainLoop().runUntil(cond, vqtest::patience(platform::seconds(seconds)));
    }
    std::size_t heardCount(const std::string& prefix) const {
        std::size_t n = 0;
        // rfind(prefix, 0) == 0 tests whether the line starts with the prefix.
        for (const auto& line : heard) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    // Returns null when the view has no player or the player is not the real GStreamer-backed one.
    platform::GstClipPlayer* gst() const { return dynamic_cast<platform::GstClipPlayer*>(view->player().get()); }

    // The ad's first-party events the stand-in got, oldest first.
    json events() const {
        json out = json::array();
        for (const auto& entry : ads.log()) {
            std::string path = entry["path"];
            // Keeps only first-party tracking hits, dropping configure, media and third-party
            // requests.
            if (path.rfind("/zlv/ev/", 0) == 0) out.push_back(entry);
        }
        return out;
    }
    Names eventNames() const {
        Names out;
        // substr(8) strips the 8-character "/zlv/ev/" prefix.
        for (const auto& e : events()) out.push_back(e["path"].get<std::string>().substr(8));
        return out;
    }
    // The names of the list, in the order the stand-in got them.
    Names only(const Names& wanted) const {
        // Filters the arrival order against the wanted set, keeping duplicates; the order of
        // wanted itself has no effect.
        Names out;
        for (const auto& name : eventNames())
            if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) out.push_back(name);
        return out;
    }
    // Parses the request body of the first event with that name, or returns null if none came.
    json body(const std::string& name) const {
        for (const auto& e : events())
            if (e["path"] == "/zlv/ev/" + name) return json::parse(e["body"].get<std::string>());
        return nullptr;
    }
    // Waits up to 10 s for the name to arrive at least the given number of times.
    bool logged(const std::string& name, std::size_t times = 1) {
        return runUntil(
            [&] {
                const Names names = eventNames();
                return static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) >= times;
            },
            10);
    }

    static inline std::unique_ptr<vqtest::TempDir> media;
    vqtest::AdServerProcess ads;
    vqtest::AppHarness h;
    // The store service starts available, so tapping the engagement button can present its sheet.
    std::shared_ptr<platform::HeadlessStoreService> store = [] {
        auto s = std::make_shared<platform::HeadlessStoreService>();
        s->setAvailable(true);
        return s;
    }();
    std::shared_ptr<ads::ZelvaroNativeAdDelegate> delegate = std::make_shared<ads::ZelvaroNativeAdDelegate>();
    std::shared_ptr<ZelvaroNativeAdView> view;
    Names heard;
};

TEST_F(NativeRoad, PlaysInlineFromItsFirstDrawAndTheAdServerGetsItsEventsInOrder) {
    start();
    ASSERT_NE(view, nullptr);
    // The 320x220 frame is a 180-high video plus the 40-high engagement button, matching the dump
    // lines below.
    EXPECT_EQ(view->frame(), platform::Rect::make(0, 0, 320, 220));
    EXPECT_NEAR(view->videoDuration(), 6.0, 0.1);
    place();
    const std::string dump = platform::dumpViewTree(*h.screen->view());
    EXPECT_NE(dump.find("native-ad-view 0,0 320x220"), std::string::npos) << dump;
    EXPECT_NE(dump.find("button 0,180 320x40"), std::string::npos) << dump;
    // The player layer and the mute button (40 wide at x 320 - 40 = 280) stay hidden until the
    // first draw.
    EXPECT_NE(dump.find("player-layer 0,0 320x180 hidden"), std::string::npos) << dump;
    EXPECT_NE(dump.find("button 280,0 40x30 hidden"), std::string::npos) << dump;
    // The downloaded poster, at full opacity until the first draw fades it out.
    ASSERT_NE(view->posterView()->image, nullptr);
    EXPECT_EQ(view->posterView()->image->size().width, 320);
    EXPECT_DOUBLE_EQ(view->posterView()->opacity, 1.0);

    ASSERT_TRUE(runUntil([&] { return view->state() == ZelvaroNativeAdView::kPlaying; }, 5));
    EXPECT_EQ(heard, Names{"started"});
    // While this view plays, the zone hands out no second view.
    EXPECT_EQ(bridge().zelvaro().getNativeAdForZone(kZone, h.screen->zelvaroViewController()), nullptr);
    ASSERT_NE(gst(), nullptr);
    EXPECT_TRUE(runUntil([&] { return gst()->pipelineVolume() > 0; }, 5));
    // The pipeline's volume settles at 0.05 rather than full volume.
    EXPECT_NEAR(gst()->pipelineVolume(), 0.05, 1e-6);

    // The user mutes; the app unmutes; the engagement button opens the store sheet.
    ASSERT_EQ(view->muteButton()->simulateTap(), 1);
    EXPECT_TRUE(runUntil([&] { return gst() && gst()->pipelineMuted(); }, 5));
    // The downloaded unmute picture (50 x 36) at its size, at the top right.
    auto unmute = view->muteButton()->image(platform::ControlState::normal);
    ASSERT_NE(unmute, nullptr);
    EXPECT_EQ(unmute->size().width, 50);
    EXPECT_EQ(view->muteButton()->frame(), platform::Rect::make(270, 0, 50, 36));
    // An unmute from the app rather than the user: the delegate hears no "muted no", and
    // sound_unmute carries user_action false.
    view->setMuted(false);
    EXPECT_TRUE(runUntil([&] { return gst() && !gst()->pipelineMuted(); }, 5));
    ASSERT_EQ(view->engagementButton()->simulateTap(), 1);
    ASSERT_EQ(store->sheets().size(), 1u);
    EXPECT_EQ(store->sheets()[0]->parameters().at(platform::kStoreItemIdentifierKey), "123456");
    // The sheet covers the ad bridge's controller, while its view is attached to the window's
    // view.
    EXPECT_EQ(h.screen->zelvaroViewController()->coveringController(), store->sheets()[0]);
    EXPECT_EQ(store->sheets()[0]->view()->parent(), h.app->window().view().get());  // over the page

    ASSERT_TRUE(runUntil([&] { return heardCount("finished") > 0; }, 15)) << ::testing::PrintToString(heard);
    EXPECT_EQ(heard, (Names{"started", "muted yes", "engagement inline", "finished inline shown " + std::string(kZone)}));
    EXPECT_EQ(view->state(), ZelvaroNativeAdView::kDone);
    // Once the play ends, the poster is back at full opacity.
    EXPECT_DOUBLE_EQ(view->posterView()->opacity, 1.0);

    ASSERT_TRUE(logged("native_complete"));
    // Each inline mark arrived exactly once, in order.
    EXPECT_EQ(only(kInline), kInline) << ::testing::PrintToString(eventNames());
    EXPECT_EQ(only({"sound_mute", "sound_unmute", "native_overlay_click"}).size(), 3u);
    EXPECT_EQ(body("native_start")["asi"], view->adSessionGUID());
    EXPECT_EQ(body("native_complete")["asi"], view->adSessionGUID());
    EXPECT_EQ(body("sound_mute")["user_action"], true);
    EXPECT_EQ(body("sound_unmute")["user_action"], false);
    // Every first-party event must carry a valid guid key.
    for (const auto& e : events()) EXPECT_EQ(e["guid_key_ok"], true) << e["path"];
    // The full-screen marks stay unsent while the whole play is inline.
    EXPECT_EQ(only({"start", "video_expanded", "complete"}), Names{});
    std::size_t thirdParty = 0;
    for (const auto& entry : ads.log()) thirdParty += entry["path"] == "/3p/native_start";
    EXPECT_EQ(thirdParty, 1u);
}

TEST_F(NativeRoad, ATapAtTwoSecondsHandsOverToTheFullScreenPlayWithoutASecondStart) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return view->state() == ZelvaroNativeAdView::kPlaying; }, 5));
    // Waits until inline play passes 2 s before tapping.
    ASSERT_TRUE(runUntil([&] { return view->player() && view->player()->currentTime() >= 2.0; }, 8));
    const double inlineAt = view->player()->currentTime();
    ASSERT_EQ(view->playButton()->simulateTap(), 1);
    EXPECT_EQ(heard, (Names{"started", "expanded"}));

    auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(view->ad()->getChild(ads::ZLVAd::kVideoSlot));
    ASSERT_NE(video, nullptr);
    std::uint64_t frames = 0;
    double firstPosition = -1;
    // Every 10 ms, records the highest frame count of the full-screen player and its position at
    // the first ready status.
    auto watch = h.app->mainLoop().schedule(platform::seconds(0.01), platform::seconds(0.01), [&](platform::Timer&) {
        if (auto p = video->player()) {
            frames = std::max(frames, p->framesRendered());
            if (firstPosition < 0 && p->status() == platform::ClipStatus::ready) firstPosition = p->currentTime();
        }
    });
    ASSERT_TRUE(runUntil([&] { return heardCount("finished") > 0; }, 20)) << ::testing::PrintToString(heard);
    watch->cancel();
    // The full-screen play starts at the whole second of the inline position, for example 2.04
    // inline giving about 2.0.
    EXPECT_NEAR(firstPosition, std::trunc(inlineAt), 0.3);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(heard.back(), "finished expanded shown " + std::string(kZone));
    // Only the full-screen play reports an end.
    EXPECT_EQ(heardCount("finished"), 1u);

    // The inline start was the play's start; the full-screen play marks only
    // what lies past the position it took over.
    ASSERT_TRUE(logged("complete"));
    runUntil([] { return false; }, 1);  // nothing more comes
    // The queue sends its newest first, so two events queued within one of its
    // turns may arrive either way round: the first quartile (queued at the
    // observer's last report before the tap) and the expansion form one group.
    const Names got = only({"native_start", "native_first_quartile", "video_expanded", "start", "first_quartile",
                            "midpoint", "third_quartile", "complete", "native_complete"});
    // The inline part sent native_start and native_first_quartile. The full-screen part sent only
    // midpoint onward, with no start or first_quartile.
    Names sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Names{"complete", "midpoint", "native_first_quartile", "native_start", "third_quartile",
                             "video_expanded"}));
    const Names groups[] = {{"native_start"}, {"native_first_quartile", "video_expanded"}, {"midpoint"},
                            {"third_quartile"}, {"complete"}};
    // Returns the group index, or the group count for a name in no group.
    auto groupOf = [&](const std::string& name) {
        for (std::size_t g = 0; g < std::size(groups); ++g)
            if (std::count(groups[g].begin(), groups[g].end(), name)) return g;
        return std::size(groups);
    };
    // Group indices must never decrease along the arrival order; order is only free within a
    // group.
    for (std::size_t i = 1; i < got.size(); ++i)
        EXPECT_LE(groupOf(got[i - 1]), groupOf(got[i])) << ::testing::PrintToString(got);
    EXPECT_EQ(body("video_expanded")["asi"], view->adSessionGUID());
    EXPECT_EQ(body("complete")["asi"], view->adSessionGUID());
}

TEST_F(NativeRoad, AfterTheInlineEndATapReplaysTheWholeAdFullScreen) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return heardCount("finished") > 0; }, 15)) << ::testing::PrintToString(heard);
    ASSERT_TRUE(logged("native_complete"));
    // Marks the end of the log so that only requests made by the replay are read below.
    const std::size_t before = ads.log().size();

    ASSERT_EQ(view->playButton()->simulateTap(), 1);
    auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(view->ad()->getChild(ads::ZLVAd::kVideoSlot));
    ASSERT_NE(video, nullptr);
    double firstPosition = -1;
    auto watch = h.app->mainLoop().schedule(platform::seconds(0.01), platform::seconds(0.01), [&](platform::Timer&) {
        auto p = video->player();
        if (p && firstPosition < 0 && p->status() == platform::ClipStatus::ready) firstPosition = p->currentTime();
    });
    ASSERT_TRUE(runUntil([&] { return heardCount("finished") > 1; }, 20)) << ::testing::PrintToString(heard);
    watch->cancel();
    // The replay starts from the beginning, not from where the inline play ended.
    EXPECT_NEAR(firstPosition, 0.0, 0.3);
    EXPECT_EQ(heard, (Names{"started", "finished inline shown " + std::string(kZone), "expanded",
                            "finished expanded shown " + std::string(kZone)}));
    runUntil([] { return false; }, 2);  // nothing more comes
    Names after;
    // ads.log(before) returns only the entries logged after the earlier count.
    for (const auto& entry : ads.log(before)) {
        std::string path = entry["path"];
        if (path.rfind("/zlv/ev/", 0) == 0) after.push_back(path.substr(8));
    }
    // A replay of the whole ad: its marks are not sent again.
    EXPECT_EQ(after, Names{"video_expanded"});
}

TEST_F(NativeRoad, TheBackgroundEndsTheInlinePlayOnceAndTheReturnDoesNotResumeIt) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return view->state() == ZelvaroNativeAdView::kPlaying; }, 5));
    // The player is kept so its rate can still be checked after the view has dropped it.
    auto player = view->player();
    h.app->resignActive();
    h.app->enterBackground();
    // Entering the background ends the inline play synchronously, reporting one finish.
    EXPECT_EQ(heard, (Names{"started", "finished inline shown " + std::string(kZone)}));
    EXPECT_EQ(view->state(), ZelvaroNativeAdView::kDone);
    EXPECT_EQ(view->player(), nullptr);
    EXPECT_TRUE(runUntil([&] { return player->rate() == 0.0; }, 5));
    h.app->enterForeground();
    h.app->becomeActive();
    // Resuming a finished view does not start it again; the finish count stays at 1.
    view->resume();
    runUntil([] { return false; }, 1);
    EXPECT_EQ(heardCount("finished"), 1u);
    EXPECT_EQ(view->state(), ZelvaroNativeAdView::kDone);
    ASSERT_TRUE(logged("video_paused"));
    const Names names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "video_paused"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "video_resumed"), 0);
    // The background produced one pause, no resume and no native_complete.
    EXPECT_EQ(std::count(names.begin(), names.end(), "native_complete"), 0);
}

TEST_F(NativeRoad, TheBackgroundDuringTheFullScreenPlayLeavesItsEndToThatPlay) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return view->state() == ZelvaroNativeAdView::kPlaying; }, 5));
    ASSERT_EQ(view->playButton()->simulateTap(), 1);
    auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(view->ad()->getChild(ads::ZLVAd::kVideoSlot));
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(runUntil([&] {
        auto p = video->player();
        return p && p->currentTime() > 0.5;
    }, 10));
    h.app->resignActive();
    h.app->enterBackground();
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(heard, (Names{"started", "expanded"}));  // the inline view tells no end of its own
    h.app->enterForeground();
    h.app->becomeActive();
    // After the return, the full-screen play runs on to its own end.
    ASSERT_TRUE(runUntil([&] { return heardCount("finished") > 0; }, 15)) << ::testing::PrintToString(heard);
    ASSERT_TRUE(logged("complete"));
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(heard, (Names{"started", "expanded", "finished expanded shown " + std::string(kZone)}));
    const Names names = eventNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "native_complete"), 0);
    // No native_complete and no second start: the full-screen play began past the inline start.
    EXPECT_EQ(std::count(names.begin(), names.end(), "start"), 0);
}

TEST_F(NativeRoad, AViewTheAppDropsDuringItsPlayStopsQuietly) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return view->player() && view->player()->currentTime() >= 1.0; }, 8));
    // A weak pointer, so the test itself does not keep the player alive.
    std::weak_ptr<platform::ClipPlayer> player = view->player();
    auto session = bridge().zelvaro().core().session();
    // True while the session's table lists a playing ad for the zone.
    auto playing = [&] {
        auto table = session->getCurrentlyPlayingAds();
        auto it = table.find(kZone);
        return it != table.end() && !it->second.empty();
    };
    EXPECT_TRUE(playing());
    view->detachFromParent();
    view.reset();
    // Releasing the view removes the ad from the session's playing table at once.
    EXPECT_FALSE(playing());
    EXPECT_TRUE(runUntil([&] { return player.expired(); }, 5));
    runUntil([] { return false; }, 2);
    EXPECT_EQ(heard, Names{"started"});
    // Only native_start went out; no pause or complete follows the drop.
    EXPECT_EQ(eventNames(), Names{"native_start"});
}

TEST_F(NativeRoad, AnInterruptionPausesTheRealPlayerAndTheReturnResumesIt) {
    start();
    ASSERT_NE(view, nullptr);
    place();
    ASSERT_TRUE(runUntil([&] { return view->player() && view->player()->currentTime() >= 0.5; }, 8));
    auto player = view->player();
    h.app->resignActive();
    // Resigning active pauses the view synchronously.
    EXPECT_EQ(view->state(), ZelvaroNativeAdView::kPaused);
    const double held = player->currentTime();
    runUntil([] { return false; }, 0.5);
    // The library pauses its pipeline on its own thread: what still plays before
    // that grows with the machine's slowness, as the wait does.
    EXPECT_NEAR(player->currentTime(), held, vqtest::patienceSeconds(0.05));
    h.app->becomeActive();
    EXPECT_EQ(view->state(), ZelvaroNativeAdView::kPlaying);
    // Playback must advance more than 0.5 s past the held position, proving it resumed.
    EXPECT_TRUE(runUntil([&] { return player->currentTime() > held + 0.5; }, 5));
    // The queue holds its sends while the app is inactive.
    ASSERT_TRUE(logged("video_resumed"));
    Names got = only({"native_start", "video_paused", "video_resumed"});
    // Sorted because these events may arrive in either order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Names{"native_start", "video_paused", "video_resumed"}));
    EXPECT_EQ(heard, Names{"started"});
}

}  // namespace
