#pragma once
// The ad SDK's core: owns the device data, the session, the parts the
// configuration makes (event and asset managers, configuration), the full-screen
// host with its three containers, the ad being shown and the worker thread
// "Zelvaro Worker" with its timers; it is the SDK lock, watches the app's life
// cycle and traps every exception of the SDK's entries (latch set, worker stopped).
// Made and destroyed on the main thread; prepare() from any thread; the rest as
// each member says.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/core/zlv_context.hpp"
#include "ads/core/zlv_device_data.hpp"
#include "ads/core/zlv_session.hpp"
#include "ads/core/zlv_zone_ad.hpp"
#include "platform/application.hpp"
#include "platform/background_queue.hpp"
#include "platform/music_player.hpp"
#include "platform/store_sheet.hpp"
#include "platform/url_loading.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

extern const char* const kDefaultServerUrl;
extern const char* const kWorkerName;  // "Zelvaro Worker"

class ZLVAssetManager;
class ZLVConfiguration;
class ZLVEventManager;
class ZLVIAPManager;
class ZLVLocalEventManager;
class ZLVFullScreenHost;

struct ZLVCoreSettings {
    // The ad server's base address; empty: the bundle's "zelvaro_serverURL", else ours.
    std::string serverUrl;
    // Reachability of the server's host; null: the headless monitor.
    ZLVNetwork::Maker reachabilityMaker;
    // Seconds without a byte before the configuration request fails.
    double configurationTimeout = 60.0;
    // The store's web page of an app is this address followed by the app's
    // identifier (the native ad view's store links).
    std::string appStoreWebAddress = "https://apps.example/app/id";
    // The presentation: makes the full-screen host and the zones' ads. Without
    // one the core has no host and its zones hold no ads (a core on its own).
    std::shared_ptr<const ZLVPresentation> presentation = nullptr;
    // Ticks (of kTickInterval) a playing ad video may stand still, or its
    // player stay unready, before the play is given up.
    static constexpr int kDefaultVideoWatchdogTicks = 21;
    int videoWatchdogTicks = kDefaultVideoWatchdogTicks;
};

class ZLVCore {
public:
    static constexpr double kTickInterval = 0.125;
    static constexpr double kSaveInterval = 1.0;
    static constexpr double kDeviceUpdateInterval = 20.0;
    static constexpr double kNetworkTimeout = 60.0;

    // Main thread (builds views): init of the Part, in order.
    ZLVCore(platform::Application& app, ZLVCoreSettings settings = {});
    ~ZLVCore();
    ZLVCore(const ZLVCore&) = delete;
    ZLVCore& operator=(const ZLVCore&) = delete;

    // Starts the worker (the parts are made by their owners beforehand). A second
    // call, or one after the SDK was disabled, does nothing. Any thread.
    void prepare(const nlohmann::json& options);
    // Hands work to the worker thread without waiting; work given before the
    // worker starts waits for it. Exceptions are trapped.
    void runBlock(std::function<void()> work);
    // Runs blocking work on the SDK's background queue, trapping exceptions;
    // results go back with runBlock. Cancelled (token) when the core goes.
    void runInBackground(std::function<void(const platform::CancelToken&)> work);
    // Fetches `request` on the background queue with the app's URL loader and
    // hands the result to `done` on the worker (runBlock); nothing is handed
    // over once the core goes, which also ends the request. Any thread.
    void fetchInBackground(platform::UrlRequest request, std::function<void(const platform::FetchResult&)> done);
    // Tasks waiting or running on the background queue (a task's runBlock is
    // handed over before it stops counting). Any thread.
    std::size_t backgroundWork() const { return background_.pending() + background_.running(); }
    // Runs f, trapping exceptions (the SDK is disabled on one).
    void trap(const std::function<void()>& f);
    // Sets the latch, logs the forced lines and stops the worker.
    void disable(const std::string& what);

    // The SDK lock.
    std::recursive_mutex& lock() { return lock_; }

    ZLVContext& context() { return *context_; }
    platform::Application& application() { return app_; }
    ZLVDeviceData& device() { return *device_; }
    std::shared_ptr<ZLVSession> session() const;
    std::shared_ptr<ZLVActiveAd> activeAd() const;
    void setActiveAd(std::shared_ptr<ZLVActiveAd> ad);
    // Made by prepare(); null before.
    std::shared_ptr<ZLVEventManager> eventManager() const;
    std::shared_ptr<ZLVAssetManager> assetManager() const;
    std::shared_ptr<ZLVConfiguration> configuration() const;
    ZLVIAPManager& iapManager() { return *iapManager_; }
    // The app's delegates' notices; made with the core.
    ZLVLocalEventManager& localEvents() { return *localEvents_; }
    // Parts updated on each tick and saved on each flush, in the order added.
    void addPart(std::shared_ptr<ZLVCorePart> part);

    const std::string& serverUrl() const { return serverUrl_; }
    bool networkTimeoutExpired() const { return networkTimeoutExpired_; }
    bool prepared() const { return prepared_; }
    platform::WorkerThread& workThread() { return worker_; }

    std::shared_ptr<platform::View> videoContainer() const { return videoContainer_; }
    std::shared_ptr<platform::View> otherContainer() const { return otherContainer_; }
    std::shared_ptr<platform::View> coverScreen() const { return coverScreen_; }
    std::shared_ptr<platform::ViewController> viewController() const;
    // The full-screen host (null without a presentation); main thread.
    std::shared_ptr<ZLVFullScreenHost> rootViewController() const { return host_; }
    // An ad of a zone from one "ads" dictionary; null without a presentation.
    std::shared_ptr<ZLVZoneAd> makeAd(const nlohmann::json& dict);
    // The system's music player and store service: headless ones until the app
    // (or a test) gives its own, on the main thread before any play.
    platform::MusicPlayer& musicPlayer() { return *musicPlayer_; }
    platform::StoreService& storeService() { return *storeService_; }
    const std::string& appStoreWebAddress() const { return appStoreWebAddress_; }
    int videoWatchdogTicks() const { return videoWatchdogTicks_; }
    void setMusicPlayer(std::shared_ptr<platform::MusicPlayer> player) { musicPlayer_ = std::move(player); }
    void setStoreService(std::shared_ptr<platform::StoreService> store) { storeService_ = std::move(store); }

    // One ad play at a time: taken by an ad's start, given back by its cleanup.
    // Answers whether it was free (and is now taken). Any thread.
    bool beginPlay() { return !playUnderWay_.exchange(true); }
    void endPlay() { playUnderWay_ = false; }
    bool playUnderWay() const { return playUnderWay_; }
    // Expires when the core goes: work posted to the main loop checks it first.
    std::weak_ptr<void> aliveToken() const { return alive_; }

    // Worker: the 0.125 s pass.
    void update();
    // Main thread.
    void didRotate();
    void hideAndUnloadViews();
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationWillEnterForeground();
    void applicationDidEnterBackground();
    void applicationWillTerminate();
    // Saves every part (they write only when dirty), though inactive.
    void flush();

private:
    void work();
    // The window and the host view as the main thread last saw them, for the
    // worker's tick to compare without touching the views.
    struct WindowLook {
        platform::Rect windowFrame, windowBounds, hostFrame, hostBounds;
    };
    void noteWindowLook();
    bool windowToFollow() const;
    void followWindow();
    void observe(const char* name, void (ZLVCore::*handler)());

    platform::Application& app_;
    std::shared_ptr<ZLVContext> context_;
    std::string serverUrl_;
    std::recursive_mutex lock_;
    std::unique_ptr<ZLVDeviceData> device_;
    std::shared_ptr<platform::View> videoContainer_, otherContainer_, coverScreen_;
    std::shared_ptr<const ZLVPresentation> presentation_;
    std::shared_ptr<ZLVFullScreenHost> host_;
    std::shared_ptr<platform::MusicPlayer> musicPlayer_;
    std::shared_ptr<platform::StoreService> storeService_;
    std::string appStoreWebAddress_;
    int videoWatchdogTicks_;
    std::atomic<bool> playUnderWay_{false};
    mutable std::mutex fieldsLock_;  // session, active ad, parts
    std::shared_ptr<ZLVSession> session_;
    std::shared_ptr<ZLVActiveAd> activeAd_;
    std::shared_ptr<ZLVEventManager> eventManager_;
    std::shared_ptr<ZLVLocalEventManager> localEvents_;
    std::shared_ptr<ZLVAssetManager> assetManager_;
    std::shared_ptr<ZLVConfiguration> configuration_;
    double configurationTimeout_;
    std::unique_ptr<ZLVIAPManager> iapManager_;
    std::vector<std::shared_ptr<ZLVCorePart>> parts_;
    std::atomic<bool> networkTimeoutExpired_{false};
    std::atomic<bool> prepared_{false};
    std::vector<platform::NotificationCenter::Observation> observations_;
    mutable std::mutex lookLock_;
    std::optional<WindowLook> look_;                  // lookLock_; none without a host
    std::vector<std::shared_ptr<void>> lookWatches_;  // main thread
    std::vector<std::shared_ptr<platform::Timer>> timers_;
    // Work posted to the main loop runs only while the core lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    platform::WorkerThread worker_;
    platform::BackgroundQueue background_{4};
};

}  // namespace ads
}  // namespace velquor
