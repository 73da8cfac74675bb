/*
 * Builds the native ad used by the view and facade tests, and a fixture around it. The constructor
 * installs factories on the app so that each clip player made is kept in player and each duration
 * probe returns probed. It also sets appRoot as the window's root, makes and caches the ad, writes
 * a video file and creates zone zn. Tests call make first, then show, advance or showAndStart, and
 * read results through events, count, heardCount and sessionPlaying.
 */
#pragma once
// A native ad on the test core: its view made through the ad on a scripted clip
// player (a scripted duration probe), a zone, the app's controller in the key
// window, the delegate's calls heard, and the queued events by type.
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_session.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zelvaro_native_ad_view.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_controller.hpp"

#include "ad_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace adstest {

inline nlohmann::json nativeTracking() {
    nlohmann::json t = nlohmann::json::object();
    for (auto key : {"native_start", "native_first_quartile", "native_midpoint", "native_third_quartile",
                     "native_complete", "video_paused", "video_resumed", "video_expanded", "native_overlay_click",
                     "sound_mute", "sound_unmute", "start", "first_quartile", "midpoint", "third_quartile",
                     "complete", "replay"})
        t[key] = std::string("http://t.test/") + key;
    return t;
}

// One native ad: "overlay" "open_store" with a pid, "poster" "expand", 640 x 360.
inline nlohmann::json nativeAd(nlohmann::json native = nlohmann::json::object(),
                               nlohmann::json extra = nlohmann::json::object()) {
    // Every image entry carries the same fixed last_modified value.
    auto image = [](const char* name) {
        return nlohmann::json{{"image", std::string("http://a.test/") + name + ".png"}, {"last_modified", "lm"}};
    };
    nlohmann::json n = {{"enabled", true},
                        {"advertiser_name", "Maker"},
                        {"title", "A title"},
                        {"thumb", image("thumb")},
                        {"poster", image("poster")},
                        {"mute", {{"enabled", true}, {"width", 40}, {"height", 30}}},
                        {"unmute", {{"width", 50}, {"height", 36}}},
                        {"overlay",
                         {{"enabled", true},
                          {"click_action_type", "open_store"},
                          {"click_action", "http://click.test/x"},
                          {"click_action_pid", "123456"},
                          {"label", "Get it"}}}};
    // Added after the literal, so the poster keeps its image fields and gains the expand action.
    n["poster"]["click_action_type"] = "expand";
    // The image URL and last_modified value are merged into the objects that already hold the
    // sizes.
    n["mute"].update(image("mute"));
    n["unmute"].update(image("unmute"));
    // update replaces top-level keys, so a caller's overlay object drops the default label and
    // action instead of merging with them.
    n.update(native);
    nlohmann::json d = {{"uuid", "ad-n"},
                        {"ad_tracking", nativeTracking()},
                        {"third_party_tracking", {{"native_start", {"http://3p.test/start"}}}},
                        {"video",
                         {{"enabled", true},
                          {"duration", 6},
                          {"url", "http://a.test/n.mp4"},
                          {"last_modified", "lm"},
                          {"width", 640},
                          {"height", 360}}},
                        {"companion_ad", {{"enabled", false}}},
                        {"native", n}};
    // Any key in extra replaces the whole top-level entry, for example the video object together
    // with its duration and file.
    d.update(extra);
    return d;
}

struct NativeFixture : AdCoreFixture {
    std::shared_ptr<velquor::ads::ZLVAd> ad;
    std::shared_ptr<velquor::ads::ZLVZone> zone;
    std::shared_ptr<velquor::platform::ViewController> appRoot = std::make_shared<velquor::platform::ViewController>();
    std::shared_ptr<velquor::ads::ZelvaroNativeAdView> view;
    // Holds the clip player the app made most recently, stored by the maker installed in the
    // constructor.
    std::shared_ptr<velquor::platform::ScriptedClipPlayer> player;
    std::shared_ptr<velquor::ads::ZelvaroNativeAdDelegate> delegate = std::make_shared<velquor::ads::ZelvaroNativeAdDelegate>();
    std::vector<std::string> heard;
    // Duration in seconds returned by the probe. It is read each time the probe runs, so tests
    // change it before make.
    double probed = 6.0;

    explicit NativeFixture(nlohmann::json native = nlohmann::json::object(),
                           nlohmann::json extra = nlohmann::json::object(),
                           std::shared_ptr<velquor::platform::Clock> appClock = nullptr,
                           int videoWatchdogTicks = velquor::ads::ZLVCoreSettings::kDefaultVideoWatchdogTicks)
        : AdCoreFixture(velquor::platform::DeviceFacts{}, std::move(appClock), videoWatchdogTicks) {
        // Each player the app makes replaces the kept one, so tests always act on the latest.
        a.app->setClipPlayerMaker([this](velquor::platform::Application& app) {
            player = std::make_shared<velquor::platform::ScriptedClipPlayer>(app.mainLoopPtr());
            return player;
        });
        a.app->setMediaDurationProbe([this](const std::string&) { return probed; });
        a.app->window().setRootController(appRoot);
        ad = velquor::ads::ZLVAd::make(*core, nativeAd(std::move(native), std::move(extra)));
        cacheAll(*ad);
        writeVideo(*ad);
        zone = std::make_shared<velquor::ads::ZLVZone>(*core, "zn");
        listen(*delegate);
    }
    // A stand-in file for the video's slot (the ad's and its video element's).
    static void writeVideo(velquor::ads::ZLVAd& ad) {
        // Writes 600000 bytes for asset 3 of the ad and of its video child, skipping either one
        // that is missing, after creating the parent directories.
        for (auto asset : {ad.getAsset(3), ad.getChild(velquor::ads::ZLVAd::kVideoSlot) ? ad.getChild(velquor::ads::ZLVAd::kVideoSlot)->getAsset(3) : nullptr}) {
            if (!asset) continue;
            auto path = asset->contentPath();
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary) << std::string(600000, 'v');
        }
    }
    // The views go before the core that their ads belong to.
    ~NativeFixture() {
        if (view) view->detachFromParent();
        view.reset();
    }
    // The view as the zone's road makes it, with the delegate set.
    velquor::ads::ZelvaroNativeAdView& make(bool withDelegate = true) {
        // The slot 7 passed here is what the expansion tests find in the play. Each call replaces
        // view.
        view = ad->getNativeAdViewInZone(zone, appRoot, 7, {});
        if (withDelegate) view->setDelegate(delegate);
        return *view;
    }
    void listen(velquor::ads::ZelvaroNativeAdDelegate& d) {
        using velquor::ads::ZelvaroNativeAdView;
        // Each callback appends one string to heard. For example, an inline, shown end in zone zn
        // becomes "finished-info inline shown zn".
        d.onZelvaroNativeAdStarted = [this](ZelvaroNativeAdView&) { heard.push_back("started"); };
        d.onZelvaroNativeAdFinishedWithInfo = [this](ZelvaroNativeAdView&, const velquor::ads::ZelvaroAdInfo& info,
                                                     bool expanded) {
            heard.push_back(std::string("finished-info ") + (expanded ? "expanded" : "inline") +
                            (info.shown ? " shown " : " unshown ") + info.zoneID);
        };
        d.onZelvaroNativeAdExpanded = [this](ZelvaroNativeAdView&) { heard.push_back("expanded"); };
        d.onZelvaroNativeAdEngagementPressed = [this](ZelvaroNativeAdView&, bool expanded) {
            heard.push_back(std::string("engagement ") + (expanded ? "expanded" : "inline"));
        };
        d.onZelvaroNativeAdMuted = [this](ZelvaroNativeAdView&, bool muted) {
            heard.push_back(std::string("muted ") + (muted ? "yes" : "no"));
        };
    }
    void runMain() {
        // Runs pending work until a pass finds none, capped at 100 passes so that work which keeps
        // requeueing itself cannot hang a test.
        for (int i = 0; i < 100 && a.app->mainLoop().runPending() > 0; ++i) {
        }
    }
    // Into the controller's view, then the main loop's turn (the display pass).
    void show() {
        appRoot->view()->addChild(view);
        runMain();
    }
    // The clock forward (animations and the player's observers on the way).
    void advance(double seconds) {
        velquor::platform::advanceAndRun(*a.clock, a.app->mainLoop(), velquor::platform::seconds(seconds));
        runMain();
    }
    // Drawn, faded in, playing.
    void showAndStart() {
        show();
        // 1.1 s is past the poster's fade, so the view is playing afterwards.
        advance(1.1);
    }
    std::vector<std::string> events(bool thirdParty = false) const {
        std::vector<std::string> out;
        auto all = core->eventManager()->events();
        // The manager lists events newest first, so walking it backwards yields them oldest first.
        // Only first-party or only third-party events are kept, according to the flag.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if ((*it)->thirdParty() == thirdParty) out.push_back((*it)->typeDesc());
        return out;
    }
    std::size_t count(const std::string& type) const {
        std::size_t n = 0;
        // Counts first-party events only, since events() is called with its default.
        for (const auto& e : events()) n += e == type;
        return n;
    }
    std::size_t heardCount(const std::string& prefix) const {
        std::size_t n = 0;
        // rfind at 0 is a prefix test, so "finished" matches both the finished-info and the plain
        // finished strings.
        for (const auto& h : heard) n += h.rfind(prefix, 0) == 0;
        return n;
    }
    bool sessionPlaying() const {
        // True while the session lists at least one playing ad for zone zn.
        auto table = core->session()->getCurrentlyPlayingAds();
        auto it = table.find("zn");
        return it != table.end() && !it->second.empty();
    }
};

}  // namespace adstest
