/*
 * The main screen: a full-screen web view showing the middleware page, with the ad bridge's view
 * beneath it and the movie player set up by reinitPlayer. Swipe gestures are forwarded to the
 * page. The page sends commands by navigating to bridge-scheme addresses, which allowNavigation
 * routes to handleBridge and on to the registered bridge entries. https loads to the middleware
 * host wait behind a trust gate until one request made through the URL loader gets a response.
 * Answers reach the page only through evaluate, with strings quoted by jsString and function names
 * checked first. makeView must run before viewDidLoad, which uses mWebView_ and mInd_.
 */
#include "app/vq_view_controller.hpp"

#include "app/bridge_entries.hpp"
#include "app/proxy_rule.hpp"
#include "app/script_text.hpp"
#include "platform/log.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"
#include "platform/url.hpp"


namespace velquor {
namespace app {

using platform::log;

const char* const VQViewController::kAdZone = "vz5e19c0d7a4b3f28e61";

namespace {

// Gives a word for log lines; a value outside the switch gives "other".
const char* navigationKindName(platform::NavigationKind kind) {
    switch (kind) {
        case platform::NavigationKind::page:
            return "page";
        case platform::NavigationKind::app:
            return "app";
        case platform::NavigationKind::redirect:
            return "redirect";
        case platform::NavigationKind::history:
            return "history";
        case platform::NavigationKind::reload:
            return "reload";
    }
    return "other";
}

}  // namespace

VQViewController::VQViewController(platform::Application& app, ProxyControl& proxy,
                                   AdBridgeMaker makeAdBridge)
    : app_(app),
      proxy_(proxy),
      makeAdBridge_(std::move(makeAdBridge)),
      pageFetch_(app.urlLoader(), app.mainLoopPtr(), [this](const std::string& script) { evaluate(script); }) {
    // The bridge entries are registered at construction, before any view exists, so the page's
    // first message finds them. buildBridge requires the main thread, so the controller must be
    // built there.
    buildBridge();
}

VQViewController::~VQViewController() {
    // The pending save and the gate have callbacks that capture this, so both are cancelled.
    // Clearing the delegate and host stops the web view and the ad bridge from calling back into a
    // destroyed controller.
    if (settingsSave_) settingsSave_->cancel();
    if (gate_) gate_->cancel();
    if (mWebView_) mWebView_->setDelegate(nullptr);
    if (zelvaroViewController_) zelvaroViewController_->setHost(nullptr);
}

std::shared_ptr<platform::View> VQViewController::makeView() {
    VQ_REQUIRE_MAIN_THREAD();
    // The screen's layout: the page over the whole screen, the activity wheel in
    // its middle.
    auto bounds = app_.device().screenBounds();
    auto main = std::make_shared<platform::View>(bounds);
    mWebView_ = app_.makeWebView();
    mWebView_->setFrame(bounds);
    mWebView_->autoresizing = platform::autoresize::fill;
    main->addChild(mWebView_);
    // The 37x37 wheel is centred: on a 320x480 screen its origin is 142,222. The flexible margins
    // keep it centred when the screen resizes.
    mInd_ = std::make_shared<platform::ActivityIndicator>(platform::Rect::make(
        bounds.width() / 2 - 18, bounds.height() / 2 - 18, 37, 37));
    mInd_->autoresizing = platform::autoresize::flexibleLeftMargin | platform::autoresize::flexibleRightMargin |
                         platform::autoresize::flexibleTopMargin | platform::autoresize::flexibleBottomMargin;
    main->addChild(mInd_);
    return main;
}

void VQViewController::viewDidLoad() {
    VQ_REQUIRE_MAIN_THREAD();
    auto main = view();

    // The ad bridge: a child controller whose view lies directly below the page.
    zelvaroViewController_ =
        makeAdBridge_ ? makeAdBridge_() : std::make_shared<UnavailableAdBridge>();
    zelvaroViewController_->setHost(this);
    attachChild(zelvaroViewController_);
    // The ad view sits directly under the transparent page, so the page draws over it.
    main->insertChildBelow(zelvaroViewController_->view(), mWebView_.get());
    zelvaroViewController_->setStatus("0");
    zelvaroViewController_->configure(app_.bundle().string("zelvaro_appID").value_or(""),
                                     app_.bundle().string("zelvaro_zoneIDs").value_or(""));

    // Settings of the bundle.
    middleware_ = app_.bundle().string("Middleware").value_or("");
    saved_playing_url_.reset();

    // Loading state. (The headless views have no animations to switch off.)
    mInd_->startSpinning();
    now_scalingMode_ = "0";
    eventSender_.reset();
    // These flags are cleared on every view load, along with the event sender and scaling mode, so
    // nothing carries over from an earlier page.
    mReady_ = mStop_ = false;

    // The four swipes.
    left_ = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::left,
                                                    [this](platform::SwipeGesture&) { swipeLeft(); });
    right_ = std::make_shared<platform::SwipeGesture>(
        platform::SwipeDirection::right, [this](platform::SwipeGesture&) { swipeRight(); });
    down_ = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::down,
                                                    [this](platform::SwipeGesture&) { swipeDown(); });
    up_ = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::up,
                                                  [this](platform::SwipeGesture&) { swipeUp(); });
    main->addGesture(left_);
    main->addGesture(right_);
    main->addGesture(down_);
    main->addGesture(up_);

    // The page is drawn transparent over a black screen and the video.
    main->background = platform::Color::black();
    mWebView_->setDelegate(this);
    mWebView_->settings.fitPageToWidth = false;
    mWebView_->settings.normalScrollSlowdown = true;
    mWebView_->settings.holdTouchesBeforeScrolling = false;
    mWebView_->settings.horizontalScrollBar = true;
    mWebView_->settings.verticalScrollBar = true;
    mWebView_->settings.bounceAtEdges = false;
    mWebView_->settings.clearBeforeDrawing = false;
    mWebView_->settings.renderWhenComplete = true;
    mWebView_->opaque = false;
    mWebView_->background = platform::Color::clear();

    // The middleware's start page.
    mwurl_ = "http://" + middleware_ + "/middleware?operator=" + std::to_string(kOperator);
    log("%s", mwurl_.c_str());
    auto start = platform::Url::parse(mwurl_);
    log("%s", start ? start->host.c_str() : "");
    // Cleared on every view load, so the first https request to the middleware host goes through
    // the gate again.
    Authenticated_ = false;
    mWebView_->load(mwurl_);

    // Activation and rotation.
    auto& center = app_.notifications();
    // The callbacks capture this; their handles are kept in observations_.
    observations_.push_back(center.observe(platform::notifications::kResigningActive, nullptr,
                                           [this](const platform::Notification&) {
                                               appHasGoneInBackground();
                                           }));
    observations_.push_back(center.observe(platform::notifications::kBecameActive, nullptr,
                                           [this](const platform::Notification&) {
                                               appHasRestore();
                                           }));
    observations_.push_back(center.observe(platform::notifications::kOrientationChanged, nullptr,
                                           [this](const platform::Notification&) {
                                               orientationChanged();
                                           }));

    // The route button, hidden until the page asks for it.
    mVolumeView_ = std::make_shared<platform::RouteButton>();
    mVolumeView_->withVolumeControl = false;
    mVolumeView_->hidden = true;
    main->addChild(mVolumeView_);

    // The movie player, below the page.
    reinitPlayer();
}

void VQViewController::viewDidAppear() {
    VQ_REQUIRE_MAIN_THREAD();
    if (moviePlayer_) moviePlayer_->view()->setFrame(view()->bounds());
}

// ---- Activation ------------------------------------------------------------

void VQViewController::appHasGoneInBackground() {
    VQ_REQUIRE_MAIN_THREAD();
    // An empty source clears the saved address, so appHasRestore has nothing to play again.
    std::string content = moviePlayer_ ? moviePlayer_->source() : std::string();
    if (content.empty()) {
        saved_playing_url_.reset();
    } else {
        saved_playing_url_ = content;
    }
    // Only a playing player is paused. On return, appHasRestore resumes a paused player and
    // otherwise plays the saved address again.
    if (moviePlayer_ && moviePlayer_->playerState() == platform::PlayerState::playing) pause();
}

void VQViewController::appHasRestore() {
    VQ_REQUIRE_MAIN_THREAD();
    // The proxy keeps a server that already runs, so the resumed stream finds it.
    proxy_.start();
    if (mFullScreen_) evaluate("toggleFullScreen();");
    // A paused player resumes in place. Otherwise the saved address, if there is one, is played
    // anew.
    if (moviePlayer_ && moviePlayer_->playerState() == platform::PlayerState::paused) {
        play();
        return;
    }
    if (saved_playing_url_) play(*saved_playing_url_);
}

// ---- Navigation and the trust gate ------------------------------------------

bool VQViewController::isMiddlewareHost(const std::string& host) const {
    VQ_REQUIRE_MAIN_THREAD();
    // An empty middleware value or host never matches, so with no Middleware setting no host is
    // gated or trusted.
    if (middleware_.empty() || host.empty()) return false;
    // The bundle's middleware value may carry a port; hosts compare without it.
    auto url = platform::Url::parse("http://" + middleware_);
    std::string ours = url ? url->host : middleware_;
    return platform::asciiLower(ours) == platform::asciiLower(host);
}

bool VQViewController::allowNavigation(platform::WebView&, const platform::UrlRequest& request,
                                       platform::NavigationKind kind) {
    VQ_REQUIRE_MAIN_THREAD();
    std::string scheme = platform::schemeOf(request.url);
    if (scheme == kBridgeScheme) {
        log("[objc]Url:%s", platform::clipForLog(request.url).c_str());
        // Only the page speaks through the bridge: a server's redirect (or a load,
        // reload or history step) to a bridge address runs nothing.
        if (kind != platform::NavigationKind::page) {
            log("[objc]Ignored: a %s navigation, not the page's own", navigationKindName(kind));
            return false;
        }
        handleBridge(request.url);
        // A bridge navigation is always refused, so the web view never tries to load a bridge
        // address.
        return false;
    }
    if (scheme == "https") {
        auto url = platform::Url::parse(request.url);
        if (url && isMiddlewareHost(url->host)) {
            log("[https]Url:%s", platform::clipForLog(request.url).c_str());
            // Until the gate has passed, the web view's load is refused and the request is kept in
            // FailedRequest_, which the gate loads again once a response arrives.
            if (!Authenticated_) {
                FailedRequest_ = request;
                startTrustGate(request);
                return false;
            }
            return true;
        }
    }
    // Every other scheme, and https to any other host, loads without the gate.
    return true;
}

void VQViewController::startTrustGate(const platform::UrlRequest& request) {
    VQ_REQUIRE_MAIN_THREAD();
    // A new gate cancels the older one, and FailedRequest_ has just been overwritten, so only the
    // latest request is loaded again.
    if (gate_) gate_->cancel();
    platform::ConnectionEvents events;
    events.onServerTrusted = [](const std::string& host) {
        log("trusting connection to host %s", host.c_str());
    };
    events.onResponse = [this](const platform::UrlResponse&) {
        // The response is not inspected: receiving one marks the host as authenticated, so
        // trustCertificate accepts it and the kept request, loaded again, now passes
        // allowNavigation.
        Authenticated_ = true;
        if (gate_) gate_->cancel();
        gate_.reset();
        if (FailedRequest_) mWebView_->load(*FailedRequest_);
    };
    events.onFailed = [this](const platform::UrlError& error) {
        // The gate is dropped before the error is reported, so a later https navigation starts a
        // fresh gate.
        gate_.reset();
        // The certificate did not verify for the host, or the server did not
        // answer: the page is not loaded, which is a load error of the page.
        loadFailed(*mWebView_, error);
    };
    gate_ = app_.urlLoader().start(request, std::move(events), app_.mainLoopPtr());
}

bool VQViewController::trustCertificate(platform::WebView&, const std::string& host) {
    VQ_REQUIRE_MAIN_THREAD();
    // Certificates are accepted only after the gate has passed, and only for the middleware host.
    return Authenticated_ && isMiddlewareHost(host);
}

void VQViewController::loadFailed(platform::WebView& webView, const platform::UrlError& error) {
    VQ_REQUIRE_MAIN_THREAD();
    log("%s,%ld", error.description.c_str(), static_cast<long>(error.code));
    // The alert shows only for the main web view, only when the error is not an interrupted frame
    // load, and only before pageIsReady has set mSuccess_. After that, load errors are only
    // logged.
    if (&webView == mWebView_.get() && error.code != platform::web_error::frameLoadInterrupted &&
        !mSuccess_) {
        app_.alerts().show(platform::Alert::withCancel(
            "Error", "Couldn't load app. Please check network settings and restart application.",
            "ok"));
    }
}

// ---- The bridge -------------------------------------------------------------

void VQViewController::buildBridge() {
    VQ_REQUIRE_MAIN_THREAD();
    bridge_.addCommand("set", 3, [this](const BridgeMessage& m) { set(m.argument(), m.values()); });
    // The answer goes back by assigning ios_result in the page. When get gives nothing, no script
    // runs and ios_result keeps its earlier value.
    bridge_.addCommand("get", 3, [this](const BridgeMessage& m) {
        if (auto answer = get(m.argument(), m.values())) evaluate("ios_result=" + jsString(*answer) + ";");
    });
    addSettingsEntries(bridge_, *this);
    addPlayerEntries(bridge_, *this);
    addProxyEntries(bridge_, proxy_);
    pageFetch_.addEntries(bridge_);
    addAdEntries(bridge_, *this);
}

void VQViewController::handleBridge(const std::string& address) {
    VQ_REQUIRE_MAIN_THREAD();
    // The size is checked before parsing, so an oversized message is never decoded.
    if (address.size() > kBridgeMessageLimit) {
        log("[objc]Ignored: a message of %zu bytes, more than %zu", address.size(), kBridgeMessageLimit);
        return;
    }
    auto message = parseBridgeMessage(address);
    if (!message) {
        log("[objc]Ignored: the escapes do not decode as UTF-8 text");
        return;
    }
    if (!message->hasCommand()) {
        log("[objc]Ignored: no command");
        return;
    }
    // Only messages that decoded and carry a command reach the registered entries.
    bridge_.dispatch(*message);
}

std::optional<std::string> VQViewController::get(const std::string& key,
                                                 const std::vector<std::string>& values) {
    VQ_REQUIRE_MAIN_THREAD();
    return bridge_.get(key, values);
}

void VQViewController::set(const std::string& key, const std::vector<std::string>& values) {
    VQ_REQUIRE_MAIN_THREAD();
    bridge_.set(key, values);
}

void VQViewController::pageIsReady() {
    VQ_REQUIRE_MAIN_THREAD();
    mInd_->stopSpinning();
    mSuccess_ = true;
}

void VQViewController::setPageFetchLimits(double timeout, std::size_t maxBody) {
    VQ_REQUIRE_MAIN_THREAD();
    pageFetch_.setLimits(timeout, maxBody);
}

std::string VQViewController::getSetting(const std::string& key) {
    VQ_REQUIRE_MAIN_THREAD();
    auto stored = app_.defaults().string(key);
    log("gets:%s, %s", platform::clipForLog(key).c_str(), stored ? platform::clipForLog(*stored).c_str() : "(null)");
    return stored.value_or("");
}

void VQViewController::setSetting(const std::string& key, const std::string& value) {
    VQ_REQUIRE_MAIN_THREAD();
    auto& defaults = app_.defaults();
    // The check covers the size the whole store would have with this value in place. A refusal
    // leaves any earlier value of the key unchanged.
    if (defaults.storedBytesWith(key, value) > kSettingsLimitBytes) {
        log("sets:%s refused: the stored settings would pass %zu bytes (%zu bytes)", platform::clipForLog(key).c_str(),
            kSettingsLimitBytes, value.size());
        return;
    }
    defaults.set(key, value);
    // Saves are batched: the first change posts a save kSettingsSaveDelay seconds later. Changes
    // made while that save is pending only update the defaults, which the one save then writes.
    if (!settingsSave_ || !settingsSave_->isActive())
        settingsSave_ = app_.mainLoop().postAfter(platform::seconds(kSettingsSaveDelay), [this] { app_.defaults().save(); });
    log("sets:%s:%s", platform::clipForLog(key).c_str(), platform::clipForLog(value).c_str());
}

void VQViewController::evaluate(const std::string& script) {
    VQ_REQUIRE_MAIN_THREAD();
    if (mWebView_) mWebView_->evaluateScript(script);
}

void VQViewController::sendEvent(const std::string& type, const std::string& name,
                                 const std::string& value) {
    VQ_REQUIRE_MAIN_THREAD();
    log("[sendEvent]%s,%s,%s", type.c_str(), name.c_str(), value.c_str());
    // With no event sender set, the event is only logged.
    if (!eventSender_) return;
    if (!isScriptFunctionName(*eventSender_)) {
        log("[sendEvent] %s is no function name; nothing sent", platform::clipForLog(*eventSender_).c_str());
        return;
    }
    // Event values are numbers, written unquoted; anything else goes as 0.
    std::string argument = isScriptNumber(value) ? value : "0";
    evaluate(*eventSender_ + "(" + jsString(type, '\'') + "," + jsString(name, '\'') + "," + argument +
             ")");
}

void VQViewController::sendCallback(const std::optional<std::string>& function,
                                    const std::vector<std::string>& arguments) {
    VQ_REQUIRE_MAIN_THREAD();
    std::string list;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) list += ",";
        list += jsString(arguments[i], '\'');
    }
    // The script is built first so it can be logged, with an empty name when there is none. It
    // runs only for a valid function name, for example onDone('a','b').
    std::string script = function.value_or("") + "(" + list + ")";
    log("[sendCallback] callback = %s", platform::clipForLog(script).c_str());
    if (!function) return;
    if (!isScriptFunctionName(*function)) {
        log("[sendCallback] %s is no function name; nothing called", platform::clipForLog(*function).c_str());
        return;
    }
    evaluate(script);
}

void VQViewController::swipeLeft() {
    VQ_REQUIRE_MAIN_THREAD();
    // Swipes reach the page as a jQuery 'swipe' event on document, with the direction as the
    // event's argument.
    evaluate("$(document).trigger('swipe','left');");
}

void VQViewController::swipeRight() {
    VQ_REQUIRE_MAIN_THREAD();
    evaluate("$(document).trigger('swipe','right');");
}

void VQViewController::swipeUp() {
    VQ_REQUIRE_MAIN_THREAD();
    evaluate("$(document).trigger('swipe','up');");
}

void VQViewController::swipeDown() {
    VQ_REQUIRE_MAIN_THREAD();
    evaluate("$(document).trigger('swipe','down');");
}

std::string VQViewController::urlencode(const std::string& text) {
    VQ_REQUIRE_MAIN_THREAD();
    // The same query-value encoding that the proxy rule uses for its "url" value.
    return platform::percentEncodeQueryValue(text);
}

}  // namespace app
}  // namespace velquor
