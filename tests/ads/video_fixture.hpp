#pragma once
// An ad whose video plays on scripted clip players (the latest one kept) with
// a scripted probe of the file's duration, a video file of a chosen size in the
// cache, and the tracking events it queued by type.
#include "ads/core/zelvaro_delegate.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"

#include "ad_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace adstest {

inline nlohmann::json videoAd(nlohmann::json video, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json v = {{"enabled", true}, {"duration", 30}, {"url", "http://a.test/v.mp4"}, {"last_modified", "lm"}};
    v.update(video);
    nlohmann::json tracking = nlohmann::json::object();
    for (auto key : {"start", "first_quartile", "midpoint", "third_quartile", "complete", "replay", "skip", "cancel",
                     "continue", "info", "download", "in_video_engagement", "card_shown"})
        tracking[key] = std::string("http://t.test/") + key;
    nlohmann::json d = {{"uuid", "ad-v"},
                        {"ad_tracking", tracking},
                        {"video", v},
                        {"companion_ad", {{"enabled", false}}}};
    d.update(extra);
    return d;
}

struct VideoFixture : AdCoreFixture {
    std::shared_ptr<velquor::ads::ZLVAd> ad;
    std::shared_ptr<velquor::ads::ZLVVideo> video;
    std::shared_ptr<velquor::platform::ScriptedClipPlayer> player;  // the latest made
    int playersMade = 0;
    double probed = 30.0;
    std::shared_ptr<velquor::platform::View> container =
        std::make_shared<velquor::platform::View>(velquor::platform::Rect::make(0, 0, 480, 320));

    explicit VideoFixture(nlohmann::json videoDict = nlohmann::json::object(), std::int64_t fileSize = 600000,
                          nlohmann::json extra = nlohmann::json::object(),
                          std::shared_ptr<velquor::platform::Clock> appClock = nullptr,
                          int videoWatchdogTicks = velquor::ads::ZLVCoreSettings::kDefaultVideoWatchdogTicks)
        : AdCoreFixture({}, std::move(appClock), videoWatchdogTicks) {
        a.app->setClipPlayerMaker([this](velquor::platform::Application& app) {
            player = std::make_shared<velquor::platform::ScriptedClipPlayer>(app.mainLoopPtr());
            ++playersMade;
            return player;
        });
        a.app->setMediaDurationProbe([this](const std::string&) { return probed; });
        ad = velquor::ads::ZLVAd::make(*core, videoAd(std::move(videoDict), std::move(extra)));
        video = std::dynamic_pointer_cast<velquor::ads::ZLVVideo>(ad->getChild(velquor::ads::ZLVAd::kVideoSlot));
        cacheAll(*ad);
        writeVideo(fileSize);
    }
    // Starts the ad's play in a zone over an app window with a root controller
    // and runs the main loop; the app's delegate calls go to `heard` as
    // "started <zone>" and "finished shown|notShown <zone>".
    bool startPlay(bool reward = false) {
        zone = std::make_shared<velquor::ads::ZLVZone>(*core, "zv");
        appRoot = std::make_shared<velquor::platform::ViewController>();
        a.app->window().setRootController(appRoot);
        velquor::ads::ZLVAdStartOptions o;
        o.forReward = reward;
        auto d = std::make_shared<velquor::ads::ZelvaroAdDelegate>();
        d->onZelvaroAdStartedInZone = [this](const std::string& z) { heard.push_back("started " + z); };
        d->onZelvaroAdAttemptFinished = [this](bool shown, const std::string& z) {
            heard.push_back(std::string("finished ") + (shown ? "shown " : "notShown ") + z);
        };
        o.delegate = d;
        const bool started = ad->startInZone(zone, o);
        runMain();
        return started;
    }
    void runMain() {
        for (int i = 0; i < 100 && a.app->mainLoop().runPending() > 0; ++i) {
        }
    }
    // The core's tick reaching the ad, with the player at `position`.
    void adTickAt(double position) {
        if (player) player->setTime(position);
        ad->update();
        runMain();
    }

    std::shared_ptr<velquor::ads::ZLVZone> zone;
    std::shared_ptr<velquor::platform::ViewController> appRoot;
    std::vector<std::string> heard;

    // Work the play left on the main loop may hold the ad, whose player holds
    // the loop: run it and let the player go before the application goes.
    ~VideoFixture() {
        a.app->mainLoop().runPending();
        if (video) video->reset();
        player.reset();
        a.app->mainLoop().runPending();
    }
    void writeVideo(std::int64_t size) {
        if (!video->getAsset(3)) return;
        auto path = video->getAsset(3)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << std::string(static_cast<std::size_t>(size), 'v');
    }
    // One tick with the player at `position` (ready).
    void tickAt(double position) {
        player->setTime(position);
        video->update(nullptr);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) video->update(nullptr);
    }
    // Event types queued so far, oldest first, first-party only.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        auto all = core->eventManager()->events();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (!(*it)->thirdParty()) out.push_back((*it)->typeDesc());
        return out;
    }
    std::size_t count(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& e : events()) n += e == type;
        return n;
    }
};

}  // namespace adstest
