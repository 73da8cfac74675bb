// The reward pop-ups end to end: the ad server stand-in serves the
// configuration with a reward zone (3 videos per reward, 1 credit so far), the
// ad with both pop-ups and their pictures, and clip A (made by ffmpeg); the
// ad plays through the facade on the system clock with the real clip player.
// Watching a play: the pre-pop-up in the tree where its design puts it, its
// entrance, the video playing its frames, the end card's continue bringing the
// post-pop-up and its done ending the play shown, the stand-in hearing the
// play's events in order. Declining: the play ends not shown, nothing is
// reported and the ad stays ready: the next play offers the pop-up again.
#include "ads/core/zelvaro.hpp"
#include "ads/core/zlv_asset.hpp"
#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/reachability.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_button.hpp"
#include "platform/view_snapshot.hpp"
#include "support/adserver_process.hpp"
#include "support/clip_media.hpp"
#include "support/time_budget.hpp"

#include "ad_fixture.hpp"
#include "ads_harness.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace velquor::ads;
namespace pf = velquor::platform;
using json = nlohmann::json;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Seconds passed on the steady clock since `t`.
double since(SteadyClock::time_point t) { return std::chrono::duration<double>(SteadyClock::now() - t).count(); }

// An enabled 100x40 button at scale 1 that runs `action` as a command.
json option(const char* label, const char* action) {
    return {{"enabled", true},        {"width", 100},         {"height", 40},
            {"scale", 1},             {"label", label},       {"click_action", action},
            {"click_action_type", "command"}};
}

// A pop-up whose four pictures the stand-in serves under /img/.
json popup(const std::string& imgBase, const char* which, int width) {
    // With imgBase ".../img/", "pre" and "dialog", this gives ".../img/pre-dialog.png"; the /img/
    // prefix rule answers every such path with the same picture.
    auto picture = [&](const char* name) { return imgBase + which + "-" + name + ".png"; };
    // With 3 videos per reward and a balance of 1, the test expects "Watch 2 more of 3", so the
    // balance placeholder shows 3 − 1 = 2.
    json dialog = {{"width", width},
                   {"height", 200},
                   {"scale", 1},
                   {"label_reward", "Reward now: [VIDEO_CREDIT_BALANCE] to go of [VIDEOS_PER_REWARD]"},
                   {"label_fraction", "Watch [VIDEO_CREDIT_BALANCE] more of [VIDEOS_PER_REWARD]"},
                   {"label_rgba", "ffffff"},
                   {"image", picture("dialog")},
                   {"image_last_modified", "a"},
                   {"logo", {{"width", 51}, {"height", 31}, {"scale", 1}, {"image", picture("logo")},
                             {"image_last_modified", "a"}}}};
    // The pre-pop-up gets No and Yes buttons for cancel and show; the post-pop-up gets only Done.
    if (std::string(which) == "pre") {
        dialog["option_no"] = option("No", "rwdx_cancel");
        dialog["option_yes"] = option("Yes", "rwdx_show_ad");
    } else {
        dialog["option_done"] = option("Done", "rwdx_done");
    }
    return {{"dialog", dialog},
            {"background_image", picture("backdrop")},
            {"background_image_last_modified", "a"},
            {"background_logo", {{"width", 101}, {"height", 61}, {"scale", 1}, {"image", picture("mark")},
                                 {"image_last_modified", "a"}}}};
}

class PopupRoad : public ::testing::Test {
protected:
    static vqtest::TempDir* media;
    // The media is made once for the suite; ffmpeg's exit status is not checked here because SetUp
    // checks that the files exist.
    static void SetUpTestSuite() {
        media = new vqtest::TempDir("vqpopup-media");
        vqtest::makeClipMedia(media->path());
        int status = -1;
        vqtest::runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3060c0:s=64x64", "-frames:v",
                            "1", (media->path() / "p.png").string()},
                           60, &status);
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }

    // Skips without GStreamer; the rules are served before the SDK is made, so the configure
    // request finds them.
    void SetUp() override {
        std::string why;
        if (!pf::GstClipPlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
        ASSERT_TRUE(std::filesystem::exists(media->path() / "a.mp4")) << "ffmpeg made no media";
        ASSERT_TRUE(std::filesystem::exists(media->path() / "p.png")) << "ffmpeg made no picture";
        serve();
        auto loop = a.app->mainLoopPtr();
        a.app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
        a.app->setMediaDurationProbe(vqtest::realMediaDuration);
        a.app->launch();
        a.app->becomeActive();
        a.app->window().setRootController(std::make_shared<pf::ViewController>());
        // Every host the core asks about gets a reachability object already flagged reachable.
        ZLVCoreSettings settings{server.url("/zlv"),
                                 [](const std::string& host) {
                                     auto r = std::make_unique<pf::HeadlessReachability>(host);
                                     r->setFlags(pf::reachability_flags::reachable);
                                     return r;
                                 },
                                 5.0};
        settings.videoWatchdogTicks = adstest::realWatchdogTicks();
        sdk = std::make_unique<Zelvaro>(*a.app, std::move(settings));
        sdk->configureWithAppID("app-popups", std::vector<std::string>{"zr", "zn"}, appDelegate, true);
    }
    // Drops the SDK while the app and the server it talks to still exist.
    void TearDown() override { sdk.reset(); }

    // Two reward zones of one currency, each with its own ad.
    void serve() {
        const std::string img = server.url("/img/");
        auto ad = [&](const char* uuid) {
            json tracking = json::object();
            // Each tracking event posts to /zlv/ev/<key>, so the server log's paths show which
            // events were sent and in what order.
            for (const char* key : {"start", "first_quartile", "midpoint", "third_quartile", "complete", "continue",
                                    "cancel", "skip", "card_shown", "reward_rwdx"})
                tracking[key] = server.url(std::string("/zlv/ev/") + key);
            json card = {{"enabled", true},
                         {"static",
                          {{"enabled", true},
                           {"width", 480},
                           {"height", 320},
                           {"continue", {{"enabled", true}, {"width", 80}, {"height", 30}, {"event", "continue"},
                                         {"click_action", "continue"}, {"click_action_type", "command"}}}}}};
            return json{{"uuid", uuid},
                        {"ad_tracking", tracking},
                        {"video", {{"enabled", true}, {"duration", 6}, {"url", server.url("/m/a.mp4")}, {"last_modified", "a"}}},
                        {"companion_ad", card},
                        {"rwdx", {{"enabled", true}, {"pre_popup", popup(img, "pre", 301)},
                                  {"post_popup", popup(img, "post", 300)}}}};
        };
        // Client-side reward of 10 coins for every 3 videos, with 1 credit already earned.
        const json rwdx = {{"enabled", true},     {"reward_name", "coins"},        {"reward_amount", 10},
                           {"videos_per_reward", 3}, {"video_credit_balance", 1}, {"client_side", true}};
        json zones = json::array();
        // Two zones of the same currency, zr with ad-r and zn with ad-n, each listing its ad in
        // its play order.
        for (auto [zone, uuid] : {std::pair<const char*, const char*>{"zr", "ad-r"}, {"zn", "ad-n"}})
            zones.push_back({{"uuid", zone}, {"enabled", true}, {"play_order", {uuid}}, {"rwdx", rwdx}, {"ads", {ad(uuid)}}});
        server.addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        server.addRule({{"method", "POST"},
                        {"path", "/zlv/configure"},
                        {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", zones}}}}}});
        server.addRule({{"path", "/m/a.mp4.gz"}, {"file", (media->path() / "a.mp4").string()}, {"gzip", true}});
        server.addRule({{"path", "/img/"}, {"prefix", true}, {"file", (media->path() / "p.png").string()}, {"gzip", true}});
    }

    bool runUntil(const std::function<bool()>& done, double seconds) {
        return a.app->mainLoop().runUntil(done, vqtest::patience(pf::seconds(seconds)));
    }
    // The zone's ad, once the zone is active (its ad and every picture cached).
    std::shared_ptr<ZLVAd> readyAd(const char* zone, const char* uuid) {
        // Waits up to 60 s of patience for the zone to become active and returns null if it never
        // does.
        if (!runUntil([&] { return sdk->zoneStatusForZone(zone) == ZELVARO_ZONE_STATUS_ACTIVE; }, 60)) return nullptr;
        return ZLVAd::of(sdk->getZone(zone)->getAdByUUID(uuid));
    }
    std::vector<std::string> eventsHeard() const {
        std::vector<std::string> paths;
        for (const auto& entry : server.log()) {
            const std::string path = entry.value("path", "");
            // Strips the 8-character "/zlv/ev/" prefix: "/zlv/ev/start" becomes "start".
            if (path.rfind("/zlv/ev/", 0) == 0) paths.push_back(path.substr(8));
        }
        return paths;
    }
    std::shared_ptr<ZelvaroAdDelegate> listen() {
        auto d = std::make_shared<ZelvaroAdDelegate>();
        // onScreen is posted instead of called, so it runs on a later loop turn, outside the
        // callback.
        d->onZelvaroAdStartedInZone = [this](const std::string& zone) {
            heard.push_back("started " + zone);
            // Runs once the play's first element is on the screen.
            a.app->mainLoop().post([this] { onScreen(); });
        };
        d->onZelvaroAdAttemptFinished = [this](bool shown, const std::string& zone) {
            heard.push_back(std::string("finished ") + (shown ? "shown " : "notShown ") + zone);
        };
        return d;
    }
    // A hook for subclasses; the base does nothing here.
    virtual void onScreen() {}

    vqtest::AdServerProcess server;
    // The 1024x768 screen set in facts() is what the pop-up frames below are centred in.
    adstest::AdsApp a{facts(), json::object(), std::make_shared<pf::SystemClock>()};
    std::unique_ptr<Zelvaro> sdk;
    std::shared_ptr<ZelvaroDelegate> appDelegate = std::make_shared<ZelvaroDelegate>();
    std::vector<std::string> heard;

    static pf::DeviceFacts facts() {
        pf::DeviceFacts f;
        f.systemVersion = "9.0";
        f.screenSize = pf::Size{1024, 768};
        return f;
    }
};

vqtest::TempDir* PopupRoad::media = nullptr;

// "(none)" when the slot has no asset, so a tree comparison still shows where it is missing.
std::string file(const std::shared_ptr<ZLVViewElement>& element, std::int64_t slot) {
    auto asset = element->getAsset(slot);
    return asset ? asset->contentPath().string() : "(none)";
}

// The tree under the pop-up's container, less the container's own line.
std::string treeUnder(const ZLVRWDXPopup& popup) {
    // The backdrop's parent is the pop-up's container; the first line of the dump, the container
    // itself, is dropped.
    auto* container = popup.backdrop() ? popup.backdrop()->parent() : nullptr;
    if (!container) return "(not on screen)";
    const std::string dump = pf::dumpTree(*container);
    return dump.substr(dump.find('\n') + 1);
}

// Watching: the pre-pop-up as it comes, then the video, the card and the
// post-pop-up.
class WatchRoad : public PopupRoad {
protected:
    // Records the time, the tree and the dialog's keyframe records at first sight; does nothing
    // until `pre` is set and its dialog exists.
    void onScreen() override {
        if (!pre || !pre->dialog()) return;
        shownAt = SteadyClock::now();
        firstTree = treeUnder(*pre);
        firstRecords = a.app->animator().keyframeRecords(pre->dialog().get());
    }
    std::shared_ptr<ZLVRWDXPrePopup> pre;
    SteadyClock::time_point shownAt{};
    std::string firstTree;
    std::vector<pf::KeyframeAnimation> firstRecords;
};

TEST_F(WatchRoad, BothPopupsFrameTheWatchedVideo) {
    auto ad = readyAd("zr", "ad-r");
    ASSERT_NE(ad, nullptr) << "the zone never became active";
    pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto post = std::dynamic_pointer_cast<ZLVRWDXPostPopup>(ad->getChild(ZLVAd::kPostPopupSlot));
    ASSERT_TRUE(pre && post);
    EXPECT_EQ(sdk->getVideoCreditBalance("coins"), 1);
    server.clearLog();

    auto delegate = listen();
    sdk->playVideoAdForZone("zr", delegate, true, true);
    // Waits until onScreen has captured the tree, which happens only after "started".
    ASSERT_TRUE(runUntil([&] { return !firstTree.empty(); }, 10));
    EXPECT_EQ(heard, std::vector<std::string>{"started zr"});
    // The frames match centring on 1024x768 with .5 rounded up: dialog (1024−301)/2 = 361.5 → 362
    // and (768−200)/2 = 284; mark (1024−101)/2 → 462 and (768−61)/2 → 354; logo (301−51)/2 = 125
    // and (200−31)/2 → 85; the label is inset 5 on each side (301−10 = 291); and the two 100-wide
    // buttons with 20 between them start at (301−220)/2 = 40.5. The dialog's alpha is still 0.
    EXPECT_EQ(firstTree,
              "  view tag=0 frame=(0, 0, 1024, 768) hidden=0 alpha=1\n"
              "  image-view tag=0 frame=(462, 354, 101, 61) hidden=0 alpha=1 image=\"" + file(pre, 22) + "\"\n"
              "  view tag=0 frame=(362, 284, 301, 200) hidden=0 alpha=0\n"
              "    image-view tag=0 frame=(0, 0, 301, 200) hidden=0 alpha=1 image=\"" + file(pre, 19) + "\"\n"
              "    image-view tag=0 frame=(125, 85, 51, 31) hidden=0 alpha=1 image=\"" + file(pre, 25) + "\"\n"
              "    label tag=0 frame=(5, 5, 291, 70) hidden=0 alpha=1 text=\"Watch 2 more of 3\"\n"
              "    button tag=0 frame=(40.5, 140, 100, 40) hidden=0 alpha=1 text=\"No\"\n"
              "    button tag=0 frame=(160.5, 140, 100, 40) hidden=0 alpha=1 text=\"Yes\"\n");
    // A single 0.4 s bounce on the scale is the only keyframe record at first sight.
    ASSERT_EQ(firstRecords.size(), 1u);
    EXPECT_EQ(firstRecords[0].key, "bounce");
    EXPECT_EQ(firstRecords[0].keyPath, "transform.scale");
    EXPECT_EQ(firstRecords[0].duration, 0.4);

    // The fade on the app's own animator: part way after a while, whole at 0.4 s,
    // the bounce gone with it.
    auto dialog = pre->dialog();
    const auto* fade = a.app->animator().lastFor(dialog.get());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration, 0.4);
    EXPECT_EQ(fade->to.alpha, 1.0);
    bool between = false;
    // `between` catches any opacity strictly between 0 and 1, which shows the fade animated
    // instead of jumping; the full fade must take between 0.38 s and 1 s.
    ASSERT_TRUE(runUntil(
        [&] {
            between = between || (dialog->opacity > 0 && dialog->opacity < 1);
            return dialog->opacity == 1.0;
        },
        5));
    const double faded = since(shownAt);
    EXPECT_TRUE(between);
    EXPECT_GE(faded, 0.38);
    EXPECT_LT(faded, 1.0);
    // The bounce record must be gone within 1 s, leaving the dialog at scale 1.
    EXPECT_TRUE(runUntil([&] { return a.app->animator().keyframeRecords(dialog.get()).empty(); }, 1));
    EXPECT_EQ(dialog->scale, 1.0);

    // Yes: the video plays its frames to the end card.
    auto yes = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kYesSlot));
    ASSERT_TRUE(yes && yes->button());
    EXPECT_EQ(yes->button()->simulateTap(), 1);
    EXPECT_TRUE(sdk->core().otherContainer()->hidden);  // the video took the screen
    EXPECT_FALSE(sdk->core().videoContainer()->hidden);
    auto video = std::dynamic_pointer_cast<ZLVVideo>(ad->getChild(ZLVAd::kVideoSlot));
    std::uint64_t frames = 0;
    // Every 50 ms, keeps the highest frame count the video's player reports.
    auto watch = a.app->mainLoop().schedule(pf::seconds(0.05), pf::seconds(0.05), [&](pf::Timer&) {
        if (auto player = video->player()) frames = std::max(frames, player->framesRendered());
    });
    ASSERT_TRUE(runUntil([&] { return ad->state() == 3; }, 20));
    watch->cancel();
    // At least 140 frames shows the clip was decoded and drawn, not only timed.
    EXPECT_GE(frames, 140u);

    // The video's end and the card's coming are one moment; both reach the
    // stand-in before the card is left.
    const std::vector<std::string> watched = {"start", "first_quartile", "midpoint", "third_quartile"};
    // The first four events keep their order; the last two are sorted because Complete and the
    // card's showing have no fixed order between them.
    ASSERT_TRUE(runUntil([&] { return eventsHeard().size() >= 6; }, 10));
    auto seen = eventsHeard();
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4), watched);
    std::sort(seen.begin() + 4, seen.end());
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 4, seen.end()), (std::vector<std::string>{"card_shown", "complete"}));

    // The card's continue brings the post-pop-up, one video fewer to go.
    auto card = std::dynamic_pointer_cast<ZLVCompanionAd>(ad->getChild(ZLVAd::kEndCardSlot));
    auto cont = std::dynamic_pointer_cast<ZLVCompanionAdButton>(card->getChild(ZLVCompanionAd::kContinueSlot));
    ASSERT_TRUE(cont && cont->button());
    EXPECT_EQ(cont->button()->simulateTap(), 1);
    ASSERT_NE(post->dialog(), nullptr);
    // Post dialog (1024−300)/2 = 362; Done is centred at (300−100)/2 = 100; the label now reads 3
    // − 2 = 1.
    EXPECT_EQ(post->dialog()->frame(), pf::Rect::make(362, 284, 300, 200));
    EXPECT_EQ(post->label()->text, "Watch 1 more of 3");
    auto done = std::dynamic_pointer_cast<ZLVRWDXButton>(post->getChild(ZLVRWDXPopup::kDoneSlot));
    ASSERT_TRUE(done && done->button());
    EXPECT_EQ(done->button()->frame(), pf::Rect::make(100, 140, 100, 40));
    // Waits for full opacity before tapping Done.
    ASSERT_TRUE(runUntil([&] { return post->dialog()->opacity == 1.0; }, 5));
    EXPECT_EQ(done->button()->simulateTap(), 1);
    ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }, 5));
    EXPECT_EQ(heard.back(), "finished shown zr");
    // The balance goes from 1 to 2 once Done ends the play shown.
    EXPECT_EQ(sdk->getVideoCreditBalance("coins"), 2);

    ASSERT_TRUE(runUntil([&] { return eventsHeard().size() >= 7; }, 10));
    // continue is the seventh and last event, and every event request must carry a matching guid
    // key.
    EXPECT_EQ(eventsHeard().size(), 7u);
    EXPECT_EQ(eventsHeard().back(), "continue");
    for (const auto& entry : server.log()) {
        if (entry.value("path", "").rfind("/zlv/ev/", 0) != 0) continue;
        EXPECT_EQ(entry["guid_key_ok"], true) << entry["path"];
    }
}

TEST_F(PopupRoad, DecliningEndsThePlayNotShownAndKeepsTheAdReady) {
    auto ad = readyAd("zn", "ad-n");
    ASSERT_NE(ad, nullptr) << "the zone never became active";
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    ASSERT_NE(pre, nullptr);
    server.clearLog();

    // Declined twice: the second play builds the pop-up anew and fades it in again.
    auto delegate = listen();
    std::shared_ptr<pf::View> lastDialog;
    // `lastDialog` makes round 2 wait for a newly built dialog instead of reusing round 1's.
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        sdk->playVideoAdForZone("zn", delegate, true, true);
        ASSERT_TRUE(runUntil([&] { return pre->dialog() != nullptr && pre->dialog() != lastDialog; }, 10));
        auto dialog = lastDialog = pre->dialog();
        // First seen part way into its fade.
        EXPECT_LT(dialog->opacity, 1.0);
        EXPECT_EQ(pre->label()->text, "Watch 2 more of 3");
        ASSERT_TRUE(runUntil([&] { return dialog->opacity == 1.0; }, 5));  // no touches while it is invisible
        auto no = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kNoSlot));
        ASSERT_TRUE(no && no->button());
        EXPECT_EQ(no->button()->simulateTap(), 1);
        // Each round adds two calls, started and finished: 2 after round 1, 4 after round 2.
        ASSERT_TRUE(runUntil([&] { return heard.size() == 2 * round; }, 5));
        EXPECT_EQ(heard.back(), "finished notShown zn");
        EXPECT_FALSE(sdk->videoAdCurrentlyRunning());

        // Nothing of a play was queued or reached the stand-in; the ad stays ready.
        for (const auto& event : sdk->core().eventManager()->events())
            EXPECT_NE(event->typeDesc(), "ZLVEventVideoStart");
        EXPECT_TRUE(eventsHeard().empty());
        EXPECT_EQ(sdk->zoneStatusForZone("zn"), ZELVARO_ZONE_STATUS_ACTIVE);
        EXPECT_TRUE(ad->ready());
        EXPECT_EQ(sdk->getVideoCreditBalance("coins"), 1);
    }
    // Both rounds, in order, each started and then finished not shown.
    EXPECT_EQ(heard, (std::vector<std::string>{"started zn", "finished notShown zn", "started zn", "finished notShown zn"}));
}

}  // namespace
