/*
 * Builds and runs the ad SDK's core. The constructor sets up the logging context, the device data,
 * three black full-window containers and, when there is a presentation, a host view that holds
 * them, and subscribes to the app's life-cycle notifications. prepare() later makes the event
 * manager, asset manager and configuration, registers them as parts and starts the worker thread,
 * whose first task schedules the tick, save, device-update and network-timeout timers. Entries
 * from notifications, the worker and the background queue all go through trap(), so a thrown
 * exception disables the SDK and stops the worker loop. Shared pointers read across threads are
 * guarded by fieldsLock_.
 */
#include "ads/core/zlv_core.hpp"

#include "ads/core/zlv_local_event_manager.hpp"

#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_full_screen_host.hpp"
#include "platform/url.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

namespace pf = platform;

const char* const kDefaultServerUrl = "https://ads.velquor.tv";
const char* const kWorkerName = "Zelvaro Worker";

namespace {

// Makes a black, opaque view of the given bounds that stretches with its parent in width and
// height; it is used for all three containers.
std::shared_ptr<pf::View> fullWindowView(pf::Rect bounds) {
    auto view = std::make_shared<pf::View>(bounds);
    view->background = pf::Color::black();
    view->opaque = true;
    view->autoresizing = pf::autoresize::flexibleWidth | pf::autoresize::flexibleHeight;
    return view;
}

}  // namespace

// videoWatchdogTicks is clamped to at least 1, so a setting of 0 or -5 becomes 1.
ZLVCore::ZLVCore(pf::Application& app, ZLVCoreSettings settings)
    : app_(app),
      context_(std::make_shared<ZLVContext>(app.folders().caches(), app.folders().tmp(), app.clockPtr())),
      videoWatchdogTicks_(std::max(1, settings.videoWatchdogTicks)),
      configurationTimeout_(settings.configurationTimeout),
      worker_(kWorkerName, app.clockPtr()) {
    appStoreWebAddress_ = settings.appStoreWebAddress;
    context_->log(zlv_level::info, "Zelvaro core initialized");
    // The info line above is logged before this setting from the app's boolean default takes
    // effect.
    context_->setInternalLogging(app_.defaults().boolean("ZLV_LOGGING"));
    // The version line is public and forced; the pointer size picks "64-bit" (8 bytes) or
    // "32-bit".
    context_->logPublic(zlv_level::info, true,
                        zlvFormat("Zelvaro library version: %d.%d.%d.%d %s production", kSdkVersion[0],
                                  kSdkVersion[1], kSdkVersion[2], kSdkVersion[3],
                                  sizeof(void*) == 8 ? "64-bit" : "32-bit"));
    // An explicit serverUrl wins; otherwise the bundle's zelvaro_serverURL string is used, and
    // failing that kDefaultServerUrl.
    serverUrl_ = !settings.serverUrl.empty() ? settings.serverUrl
                                             : app_.bundle().string("zelvaro_serverURL").value_or(kDefaultServerUrl);
    // If the address does not parse, the device data gets an empty host for reachability.
    auto url = pf::Url::parse(serverUrl_);
    auto maker = settings.reachabilityMaker;
    // Without a maker from the settings, a headless reachability monitor is made for the host.
    if (!maker) maker = [](const std::string& host) { return std::make_unique<pf::HeadlessReachability>(host); };
    device_ = std::make_unique<ZLVDeviceData>(*context_, app_.device(), url ? url->host : std::string(), maker);

    pf::Rect bounds = app_.window().bounds();
    videoContainer_ = fullWindowView(bounds);
    otherContainer_ = fullWindowView(bounds);
    coverScreen_ = fullWindowView(bounds);
    musicPlayer_ = std::make_shared<pf::HeadlessMusicPlayer>();
    storeService_ = std::make_shared<pf::HeadlessStoreService>();
    // The settings were taken by value, so the presentation is moved out of them; without one,
    // host_ stays null, the block below is skipped and look_ stays empty.
    presentation_ = std::move(settings.presentation);
    if (presentation_) host_ = presentation_->makeHost(app_, *context_);
    if (host_) {
        auto hostView = host_->view();
        hostView->setFrame(bounds);
        hostView->background = pf::Color::black();
        hostView->opaque = true;
        hostView->addChild(coverScreen_);
        hostView->addChild(videoContainer_);
        hostView->addChild(otherContainer_);
        // A geometry change of either the app window's view or the host view refreshes the saved
        // look; the handles stay in lookWatches_ until the destructor clears them.
        for (const auto& view : {app_.window().view(), hostView})
            lookWatches_.push_back(view->observeGeometry([this] { noteWindowLook(); }));
        // Takes a first look now, so the worker's tick has something to compare before any
        // geometry change.
        noteWindowLook();
    }

    observe(pf::notifications::kOrientationChanged, &ZLVCore::didRotate);
    observe(pf::notifications::kEnteringForeground, &ZLVCore::applicationWillEnterForeground);
    observe(pf::notifications::kEnteredBackground, &ZLVCore::applicationDidEnterBackground);
    // Lays the views out once for the current orientation, because no rotation notice need arrive
    // before the first ad.
    didRotate();
    observe(pf::notifications::kBecameActive, &ZLVCore::applicationDidBecomeActive);
    observe(pf::notifications::kResigningActive, &ZLVCore::applicationWillResignActive);
    observe(pf::notifications::kTerminating, &ZLVCore::applicationWillTerminate);
    // The app may hand the configuration new app information at any time.
    observations_.push_back(
        app_.notifications().observe("ZLVAppInfoChanged", nullptr, [this](const pf::Notification& notification) {
            // The notification is captured by reference, which holds because trap runs f at once;
            // before prepare() there is no configuration and nothing happens.
            trap([this, &notification] {
                if (auto configuration = this->configuration()) configuration->externalReloadAppInfo(notification.info);
            });
        }));
    // These three are made last, once the context, the device data and the views exist.
    session_ = std::make_shared<ZLVSession>(*context_);
    iapManager_ = std::make_unique<ZLVIAPManager>(*this);
    localEvents_ = std::make_shared<ZLVLocalEventManager>(*this);
}

// Observers go first, so no notification or geometry handler runs into a core being torn down; the
// queue and the worker stop before the ad and alive_ are released.
ZLVCore::~ZLVCore() {
    observations_.clear();
    lookWatches_.clear();
    background_.shutdown();
    worker_.stop();
    // An ad on screen holds its zone and the zone holds the ad: the play ends
    // here, or the ad, its player and the main loop it plays on outlive the core.
    if (auto ad = activeAd()) ad->abandon();
    setActiveAd(nullptr);
    // Expires every weak copy of alive_, so main-loop tasks posted by update() or holders of
    // aliveToken() skip their work from here on.
    alive_.reset();
    device_->network().stopMonitoring();
}

// Subscribes a member-function handler to a named app notification and runs it under trap; the
// observation lives in observations_ until the destructor clears it.
void ZLVCore::observe(const char* name, void (ZLVCore::*handler)()) {
    observations_.push_back(
        app_.notifications().observe(name, nullptr, [this, handler](const pf::Notification&) {
            trap([this, handler] { (this->*handler)(); });
        }));
}

// Any exception from f, whether a std::exception or not, disables the SDK instead of reaching the
// caller.
void ZLVCore::trap(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        disable(e.what());
    } catch (...) {
        disable("unknown exception");
    }
}

void ZLVCore::disable(const std::string& what) {
    // Nothing more is done when the context's disableOnException answers false.
    if (!context_->disableOnException(what)) return;
    // The worker ends its loop after this pass, with its forced line.
    auto loop = worker_.loopPtr();
    // The task holds the context only weakly, so it does not keep it alive, and holds the loop by
    // shared pointer, so the loop outlives the task; the error line is written only if the context
    // still exists.
    std::weak_ptr<ZLVContext> context = context_;
    loop->post([loop, context] {
        loop->stop();
        if (auto c = context.lock())
            c->logPublic(zlv_level::error, true, "Zelvaro work thread stopped due to exception.");
    });
}

void ZLVCore::prepare(const nlohmann::json& options) {
    // exchange lets only the first caller through, even with two threads at once; a call made
    // while disabled returns before marking the core prepared.
    if (context_->disabled() || prepared_.exchange(true)) return;
    trap([this, &options] {
        auto events = std::make_shared<ZLVEventManager>(*this);
        auto assets = std::make_shared<ZLVAssetManager>(*this);
        // Reward outcomes go to the local event manager made in the constructor.
        events->setRewardOutcome(localEvents_);
        {
            // The managers are published before the configuration is constructed, so its
            // constructor can already reach them through the getters.
            std::lock_guard<std::mutex> guard(fieldsLock_);
            eventManager_ = events;
            assetManager_ = assets;
        }
        auto configuration = std::make_shared<ZLVConfiguration>(*this, options, configurationTimeout_);
        {
            std::lock_guard<std::mutex> guard(fieldsLock_);
            configuration_ = configuration;
        }
        // The asset manager takes the configuration as its cache source.
        assets->setCacheSource(configuration);
        // Updated in this order on each tick: the configuration first.
        addPart(configuration);
        addPart(events);
        addPart(assets);
        configuration->start();
        // Posted before start(), so the timers are set up by the worker thread itself once it
        // runs.
        worker_.loop().post([this] { trap([this] { work(); }); });
        worker_.start();
    });
}

void ZLVCore::runBlock(std::function<void()> work) {
    // The work is moved into the task and run under trap on the worker loop.
    worker_.loop().post([this, work = std::move(work)] { trap(work); });
}

void ZLVCore::runInBackground(std::function<void(const pf::CancelToken&)> work) {
    background_.post([this, work = std::move(work)](const pf::CancelToken& token) {
        // The task receives the queue's cancel token, and its exceptions are trapped on the
        // background thread.
        trap([&] { work(token); });
    });
}

void ZLVCore::fetchInBackground(pf::UrlRequest request, std::function<void(const pf::FetchResult&)> done) {
    runInBackground([this, request = std::move(request), done = std::move(done)](const pf::CancelToken& token) {
        // The fetch polls the token so it can abort; the result goes in a shared_ptr so that the
        // copyable std::function handed to runBlock can share it.
        auto result = std::make_shared<pf::FetchResult>(
            app_.urlLoader().fetch(request, [&token] { return token.cancelled(); }));
        // A cancelled fetch hands nothing back, so done never runs once the queue has shut down.
        if (token.cancelled()) return;
        runBlock([done, result] { done(*result); });
    });
}

void ZLVCore::work() {
    if (context_->disabled()) return;
    context_->log(zlv_level::trace, "Starting ZLVCore work thread...");
    auto& loop = worker_.loop();
    // Schedules f on the worker loop after interval seconds, repeating at that interval when
    // repeats is set and otherwise firing once (zero repeat); each timer is kept in timers_.
    auto every = [this, &loop](double interval, bool repeats, std::function<void()> f) {
        timers_.push_back(loop.schedule(pf::seconds(interval), repeats ? pf::seconds(interval) : pf::Duration{},
                                        [this, f](pf::Timer&) { trap(f); }));
    };
    every(kTickInterval, true, [this] { update(); });
    // Once a second each part is saved, but only while the app is active; flush() saves whatever
    // the app's state.
    every(kSaveInterval, true, [this] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        std::vector<std::shared_ptr<ZLVCorePart>> parts;
        {
            std::lock_guard<std::mutex> fields(fieldsLock_);
            parts = parts_;
        }
        if (context_->applicationActive())
            for (auto& part : parts) part->save();
    });
    every(kDeviceUpdateInterval, true, [this] { device_->update(); });
    // Fires once, 60 s after work() runs, and sets the flag for good; nothing clears it.
    every(kNetworkTimeout, false, [this] { networkTimeoutExpired_ = true; });
}

void ZLVCore::update() {
    if (!context_->applicationActive()) return;
    // The main loop hears of it only when the host view has a window to follow.
    if (app_.device().compareSystemVersion("9.0") >= 0 && windowToFollow()) {
        // alive is checked on the main loop, so a core destroyed between posting and running is
        // left alone.
        std::weak_ptr<int> alive = alive_;
        app_.mainLoop().post([this, alive] {
            if (alive.lock()) trap([this] { followWindow(); });
        });
    }
    // The ad, the parts and the session are copied under fieldsLock_ and called after it is
    // released, while the SDK lock is still held, so their update code can use the getters without
    // blocking on the non-recursive fieldsLock_. They run in this order: the active ad, the parts
    // in the order added, then the session.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::shared_ptr<ZLVActiveAd> ad;
    std::vector<std::shared_ptr<ZLVCorePart>> parts;
    std::shared_ptr<ZLVSession> session;
    {
        std::lock_guard<std::mutex> fields(fieldsLock_);
        ad = activeAd_;
        parts = parts_;
        session = session_;
    }
    if (ad) ad->update();
    for (auto& part : parts) part->update();
    if (session) session->update();
}

// Runs on the main thread, and only where host_ exists (the constructor's block and its geometry
// watches).
void ZLVCore::noteWindowLook() {
    auto hostView = host_->view();
    auto window = app_.window().view();
    std::lock_guard<std::mutex> guard(lookLock_);
    look_ = WindowLook{window->frame(), window->bounds(), hostView->frame(), hostView->bounds()};
}

// Example: a window frame of (0,0,320,480) on a 375x667 screen with a host frame of (0,0,375,667)
// gives true; with no look, or with a window covering the screen, the answer is false.
bool ZLVCore::windowToFollow() const {
    std::lock_guard<std::mutex> guard(lookLock_);
    if (!look_ || look_->windowFrame == app_.device().screenBounds()) return false;
    return look_->windowBounds != look_->hostBounds || look_->windowFrame != look_->hostFrame;
}

void ZLVCore::followWindow() {
    // The views themselves, as they are now (the worker decided on the last look).
    auto& window = app_.window();
    pf::Rect frame = window.view()->frame();
    if (!host_) return;
    auto hostView = host_->view();
    if (frame == app_.device().screenBounds()) return;
    // Bounds are matched first; a frame difference is handled on a later pass, once the bounds
    // agree.
    if (window.bounds() != hostView->bounds())
        hostView->setBounds(window.bounds());
    else if (frame != hostView->frame())
        hostView->setFrame(frame);
}

// Example: a pad in portrait whose window reports 1024x768 gets width 768 and height 1024, and a
// landscape window reporting 768x1024 becomes 1024x768.
void ZLVCore::didRotate() {
    pf::Rect bounds = app_.window().bounds();
    double w = bounds.width(), h = bounds.height(), width = w, height = h;
    auto orientation = app_.window().orientation();
    bool portrait = orientation == pf::Orientation::portrait || orientation == pf::Orientation::portraitUpsideDown;
    if (portrait && app_.device().idiom() == pf::InterfaceIdiom::pad) {
        width = std::min(w, h);
        height = std::max(w, h);
    } else if (pf::isLandscape(orientation) && h > w) {
        width = h;
        height = w;
    }
    pf::Rect rect = pf::Rect::make(0, 0, width, height);
    // Without a presentation the host entry is null and is skipped; each view gets the same rect
    // at the origin as both frame and bounds.
    for (const auto& view : {host_ ? host_->view() : nullptr, videoContainer_, coverScreen_, otherContainer_}) {
        if (!view) continue;
        view->setFrame(rect);
        view->setBounds(rect);
    }
    if (auto ad = activeAd()) ad->layout();
}

void ZLVCore::hideAndUnloadViews() {
    for (const auto& container : {otherContainer_, videoContainer_, coverScreen_}) {
        // auto copies the child list, so detaching children does not disturb the loop.
        auto children = container->children();
        for (auto& child : children) child->detachFromParent();
    }
    for (const auto& container : {otherContainer_, videoContainer_, coverScreen_}) container->hidden = true;
}

void ZLVCore::applicationDidBecomeActive() {
    context_->log(zlv_level::trace, "Detected application is now active");
    if (auto ad = activeAd()) ad->resumeAd();
    context_->setApplicationActive(true);
}

void ZLVCore::applicationWillResignActive() {
    context_->log(zlv_level::trace, "Detected application has resigned active");
    // The ad is paused and the app is marked inactive, which stops update() and the timed saves,
    // so the parts are flushed here instead.
    if (auto ad = activeAd()) ad->pauseAd(false);
    context_->setApplicationActive(false);
    flush();
}

void ZLVCore::applicationWillEnterForeground() {
    // The configuration is told first, then the session (made in the constructor, so never null
    // here) is started.
    if (auto configuration = this->configuration()) configuration->applicationWillEnterForeground();
    auto current = session();
    current->start();
    context_->log(zlv_level::trace, zlvFormat("New session detected with id: %s and length: %g",
                                              current->id().c_str(), current->length()));
}

void ZLVCore::applicationDidEnterBackground() {
    auto current = session();
    context_->log(zlv_level::trace, zlvFormat("Session end detected with id: %s and length: %g",
                                              current->id().c_str(), current->length()));
    // The session-end event, carrying the session's length, is queued only after prepare(),
    // because the event manager is null before.
    if (auto events = eventManager()) events->queueSessionEnd(current->length());
    flush();
}

void ZLVCore::applicationWillTerminate() {
    flush();
}

void ZLVCore::flush() {
    // Uses the same copy-then-call pattern as update(), so a part's save can use the getters.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<std::shared_ptr<ZLVCorePart>> parts;
    {
        std::lock_guard<std::mutex> fields(fieldsLock_);
        parts = parts_;
    }
    for (auto& part : parts) part->save();
}

std::shared_ptr<pf::ViewController> ZLVCore::viewController() const { return host_; }

std::shared_ptr<ZLVZoneAd> ZLVCore::makeAd(const nlohmann::json& dict) {
    // Without a presentation no ad is made.
    return presentation_ ? presentation_->makeAd(*this, dict) : nullptr;
}

std::shared_ptr<ZLVSession> ZLVCore::session() const {
    // Getters hand out a copy of the shared pointer under fieldsLock_, so a caller keeps its
    // object even if the field is replaced meanwhile.
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return session_;
}

std::shared_ptr<ZLVEventManager> ZLVCore::eventManager() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return eventManager_;
}

std::shared_ptr<ZLVAssetManager> ZLVCore::assetManager() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return assetManager_;
}

std::shared_ptr<ZLVConfiguration> ZLVCore::configuration() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return configuration_;
}

std::shared_ptr<ZLVActiveAd> ZLVCore::activeAd() const {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    return activeAd_;
}

// Passing null clears the active ad.
void ZLVCore::setActiveAd(std::shared_ptr<ZLVActiveAd> ad) {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    activeAd_ = std::move(ad);
}

void ZLVCore::addPart(std::shared_ptr<ZLVCorePart> part) {
    std::lock_guard<std::mutex> guard(fieldsLock_);
    parts_.push_back(std::move(part));
}

}  // namespace ads
}  // namespace velquor
