#include "app/vq_view_controller.hpp"

#include "app/proxy_rule.hpp"
#include "app/script_text.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace velquor {
namespace app {

using platform::log;

const char* const VQViewController::kAdZone = "vz5e19c0d7a4b3f28e61";

namespace {

std::string describe(const std::vector<std::string>& values) {
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        text += values[i];
    }
    return text + ")";
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "%f" of a finite number; 0 for one that is not.
std::string formatDouble(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", std::isfinite(value) ? value : 0.0);
    return text;
}

// Set keys that read value 0.
bool setKeyReadsValue(const std::string& key) {
    static const char* const keys[] = {
        "settings:reportEmail", "play",   "fullScreen", "alert",    "timePosition",
        "relativePosition",     "openUrl", "orientation", "event",  "airplay",
        "aspect",               "prepare", "removePrepare", "stopPrepare", "ignoreQuerys",
        "subtitles"};
    for (const char* k : keys)
        if (key == k) return true;
    return key.find("request") != std::string::npos;
}

}  // namespace

VQViewController::VQViewController(platform::Application& app, ProxyControl& proxy,
                                   AdBridgeMaker makeAdBridge)
    : app_(app), proxy_(proxy), makeAdBridge_(std::move(makeAdBridge)) {}

VQViewController::~VQViewController() {
    if (gate_) gate_->cancel();
    if (mWebView) mWebView->setDelegate(nullptr);
    if (zelvaroViewController) zelvaroViewController->setHost(nullptr);
}

std::shared_ptr<platform::View> VQViewController::makeView() {
    // The screen's layout: the page over the whole screen, the activity wheel in
    // its middle.
    auto bounds = app_.device().screenBounds();
    auto main = std::make_shared<platform::View>(bounds);
    mWebView = app_.makeWebView();
    mWebView->setFrame(bounds);
    mWebView->autoresizing = platform::autoresize::fill;
    main->addChild(mWebView);
    mInd = std::make_shared<platform::ActivityIndicator>(platform::Rect::make(
        bounds.width() / 2 - 18, bounds.height() / 2 - 18, 37, 37));
    mInd->autoresizing = platform::autoresize::flexibleLeftMargin | platform::autoresize::flexibleRightMargin |
                         platform::autoresize::flexibleTopMargin | platform::autoresize::flexibleBottomMargin;
    main->addChild(mInd);
    return main;
}

void VQViewController::viewDidLoad() {
    auto main = view();

    // The ad bridge: a child controller whose view lies directly below the page.
    zelvaroViewController =
        makeAdBridge_ ? makeAdBridge_() : std::make_shared<UnavailableAdBridge>();
    zelvaroViewController->setHost(this);
    attachChild(zelvaroViewController);
    main->insertChildBelow(zelvaroViewController->view(), mWebView.get());
    zelvaroViewController->setStatus("0");
    zelvaroViewController->configure(app_.bundle().string("zelvaro_appID").value_or(""),
                                     app_.bundle().string("zelvaro_zoneIDs").value_or(""));

    // Settings of the bundle.
    middleware = app_.bundle().string("Middleware").value_or("");
    saved_playing_url.reset();

    // Loading state. (The headless views have no animations to switch off.)
    mInd->startSpinning();
    now_scalingMode = "0";
    eventSender.reset();
    mReady = mStop = false;

    // The four swipes.
    left = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::left,
                                                    [this](platform::SwipeGesture&) { swipeLeft(); });
    right = std::make_shared<platform::SwipeGesture>(
        platform::SwipeDirection::right, [this](platform::SwipeGesture&) { swipeRight(); });
    down = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::down,
                                                    [this](platform::SwipeGesture&) { swipeDown(); });
    up = std::make_shared<platform::SwipeGesture>(platform::SwipeDirection::up,
                                                  [this](platform::SwipeGesture&) { swipeUp(); });
    main->addGesture(left);
    main->addGesture(right);
    main->addGesture(down);
    main->addGesture(up);

    // The page is drawn transparent over a black screen and the video.
    main->background = platform::Color::black();
    mWebView->setDelegate(this);
    mWebView->settings.fitPageToWidth = false;
    mWebView->settings.normalScrollSlowdown = true;
    mWebView->settings.holdTouchesBeforeScrolling = false;
    mWebView->settings.horizontalScrollBar = true;
    mWebView->settings.verticalScrollBar = true;
    mWebView->settings.bounceAtEdges = false;
    mWebView->settings.clearBeforeDrawing = false;
    mWebView->settings.renderWhenComplete = true;
    mWebView->opaque = false;
    mWebView->background = platform::Color::clear();

    // The middleware's start page.
    mwurl = "http://" + middleware + "/middleware?operator=" + std::to_string(kOperator);
    log("%s", mwurl.c_str());
    auto start = platform::Url::parse(mwurl);
    log("%s", start ? start->host.c_str() : "");
    Authenticated = false;
    mWebView->load(mwurl);

    // Activation and rotation.
    auto& center = app_.notifications();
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
    mVolumeView = std::make_shared<platform::RouteButton>();
    mVolumeView->withVolumeControl = false;
    mVolumeView->hidden = true;
    main->addChild(mVolumeView);

    // The movie player, below the page.
    reinitPlayer();
}

void VQViewController::viewDidAppear() {
    if (moviePlayer) moviePlayer->view()->setFrame(view()->bounds());
}

// ---- Activation ------------------------------------------------------------

void VQViewController::appHasGoneInBackground() {
    std::string content = moviePlayer ? moviePlayer->source() : std::string();
    if (content.empty()) {
        saved_playing_url.reset();
    } else {
        saved_playing_url = content;
    }
    if (moviePlayer && moviePlayer->playerState() == platform::PlayerState::playing) pause();
}

void VQViewController::appHasRestore() {
    // The proxy keeps a server that already runs, so the resumed stream finds it.
    proxy_.start();
    if (mFullScreen) evaluate("toggleFullScreen();");
    if (moviePlayer && moviePlayer->playerState() == platform::PlayerState::paused) {
        play();
        return;
    }
    if (saved_playing_url) play(*saved_playing_url);
}

// ---- Navigation and the trust gate ------------------------------------------

bool VQViewController::isMiddlewareHost(const std::string& host) const {
    if (middleware.empty() || host.empty()) return false;
    // The bundle's middleware value may carry a port; hosts compare without it.
    auto url = platform::Url::parse("http://" + middleware);
    std::string ours = url ? url->host : middleware;
    return lower(ours) == lower(host);
}

bool VQViewController::allowNavigation(platform::WebView&, const platform::UrlRequest& request,
                                       platform::NavigationKind) {
    std::string scheme = platform::schemeOf(request.url);
    if (scheme == kBridgeScheme) {
        log("[objc]Url:%s", request.url.c_str());
        handleBridge(request.url);
        return false;
    }
    if (scheme == "https") {
        auto url = platform::Url::parse(request.url);
        if (url && isMiddlewareHost(url->host)) {
            log("[https]Url:%s", request.url.c_str());
            if (!Authenticated) {
                FailedRequest = request;
                startTrustGate(request);
                return false;
            }
            return true;
        }
    }
    return true;
}

void VQViewController::startTrustGate(const platform::UrlRequest& request) {
    if (gate_) gate_->cancel();
    platform::ConnectionEvents events;
    events.onServerTrusted = [](const std::string& host) {
        log("trusting connection to host %s", host.c_str());
    };
    events.onResponse = [this](const platform::UrlResponse&) {
        Authenticated = true;
        if (gate_) gate_->cancel();
        gate_.reset();
        if (FailedRequest) mWebView->load(*FailedRequest);
    };
    events.onFailed = [this](const platform::UrlError& error) {
        gate_.reset();
        // The certificate did not verify for the host, or the server did not
        // answer: the page is not loaded, which is a load error of the page.
        loadFailed(*mWebView, error);
    };
    gate_ = app_.urlLoader().start(request, std::move(events), app_.mainLoopPtr());
}

bool VQViewController::trustCertificate(platform::WebView&, const std::string& host) {
    return Authenticated && isMiddlewareHost(host);
}

void VQViewController::loadFailed(platform::WebView& webView, const platform::UrlError& error) {
    log("%s,%ld", error.description.c_str(), static_cast<long>(error.code));
    if (&webView == mWebView.get() && error.code != platform::web_error::frameLoadInterrupted &&
        !mSuccess) {
        app_.alerts().show(platform::Alert::withCancel(
            "Error", "Couldn't load app. Please check network settings and restart application.",
            "ok"));
    }
}

// ---- The bridge -------------------------------------------------------------

void VQViewController::handleBridge(const std::string& address) {
    auto message = parseBridgeMessage(address);
    if (!message) {
        log("[objc]Ignored: the escapes do not decode as UTF-8 text");
        return;
    }
    if (!message->hasCommand()) {
        log("[objc]Ignored: no command");
        return;
    }
    dispatch(*message);
}

void VQViewController::dispatch(const BridgeMessage& m) {
    const std::string& command = m.command();
    auto needs = [&](size_t fields) {
        if (m.fields.size() >= fields) return true;
        log("[objc]Ignored %s: %zu fields, %zu needed", command.c_str(), m.fields.size(), fields);
        return false;
    };
    if (command == "gets") {
        if (needs(3)) evaluate("ios_result=" + jsString(getSetting(m.argument())) + ";");
    } else if (command == "sets") {
        if (needs(4)) setSetting(m.argument(), m.fields[3]);
    } else if (command == "stop") {
        stop();
    } else if (command == "pause") {
        pause();
    } else if (command == "resize") {
        if (needs(8))
            resizeVideo(textInt(m.fields[3]), textInt(m.fields[4]), textInt(m.fields[5]),
                        textInt(m.fields[6]), textBool(m.fields[7]));
    } else if (command == "play") {
        if (!needs(3)) return;
        if (m.argument().empty()) {
            play();
        } else {
            play(m.argument());
        }
    } else if (command == "onfs") {
        if (needs(3)) onFullScreen(textBool(m.argument()));
    } else if (command == "set") {
        if (needs(3)) set(m.argument(), m.values());
    } else if (command == "get") {
        if (!needs(3)) return;
        if (auto answer = get(m.argument(), m.values())) evaluate("ios_result=" + jsString(*answer) + ";");
    } else if (command == "has") {
        if (!needs(3)) return;
        std::string text = m.argument();
        auto values = m.values();
        if (values.empty()) {
            text += kBridgeSeparator;
        } else {
            for (const auto& v : values) text += kBridgeSeparator + v;
        }
        int answer = text == "network:*callback" || text == "zelvaro:*undefined" ? 1 : 0;
        log("%s , %d", text.c_str(), answer);
        std::string script = "ios_result=\"" + std::to_string(answer) + "\";";
        log("js = %s", script.c_str());
        evaluate(script);
    }
}

std::optional<std::string> VQViewController::get(const std::string& key,
                                                 const std::vector<std::string>& values) {
    log("get:%s,%s", key.c_str(), describe(values).c_str());
    if (key == "fullscreen") return std::string(mFullScreen ? "1" : "0");
    if (key == "currentPosition") return formatDouble(moviePlayer ? moviePlayer->position() : 0);
    if (key == "duration") return formatDouble(moviePlayer ? moviePlayer->duration() : 0);
    if (key == "filesList" || key == "rootList") return std::string();
    if (key == "device") {
        switch (app_.device().idiom()) {
            case platform::InterfaceIdiom::pad:
                return std::string("ipad");
            case platform::InterfaceIdiom::phone:
                return std::string("iphone");
            default:
                return std::string();
        }
    }
    if (key == "device_name") return app_.device().name();
    if (key == "device_id") return app_.device().vendorIdentifier();
    if (key == "version") return app_.bundle().string("CFBundleShortVersionString").value_or("");
    if (key == "airplay") return std::string(mVolumeView && mVolumeView->routesAvailable() ? "1" : "0");
    if (key == "aspectList") return std::string("[0,1,2,3,4,5]");
    if (key == "aspect") return now_scalingMode;
    if (key == "proxy" || key == "network") {
        if (values.empty()) {
            log("[objc]Ignored get %s: no value", key.c_str());
            return std::nullopt;
        }
        const std::string& field = values[0];
        if (key == "proxy") {
            if (field == "ignoreQuerys") return proxy_.ignoreQuerys();
            if (field == "cache") {
                std::string state = proxy_.prepareState();
                log("cache = %s", state.c_str());
                return base64(state);
            }
            return std::string();
        }
        if (field == "type") return networkType.value_or("");
        if (field == "callback") return networkCallback.value_or("");
        return std::string();
    }
    return std::string();
}

void VQViewController::set(const std::string& key, const std::vector<std::string>& values) {
    log("set:%s,%s", key.c_str(), describe(values).c_str());
    if (values.empty() && setKeyReadsValue(key)) {
        log("[objc]Ignored set %s: no value", key.c_str());
        return;
    }
    const std::string v0 = values.empty() ? std::string() : values[0];
    if (key == "settings:reportEmail") {
        setSetting("reportEmail", v0);
    } else if (key == "play") {
        if (v0.empty()) {
            play();
        } else {
            play(v0);
        }
    } else if (key == "pause") {
        pause();
    } else if (key == "stop") {
        stop();
    } else if (key == "update") {
        update();
    } else if (key == "fullScreen") {
        onFullScreen(v0 == "1");
    } else if (key == "clearCache" || key == "screenLock") {
    } else if (key == "sendStatus") {
        sendStatus();
    } else if (key == "alert") {
        log("JS alert:%s", v0.c_str());
    } else if (key == "timePosition" || key == "relativePosition") {
        if (!moviePlayer) return;
        double duration = moviePlayer->duration();
        double position = textDouble(v0);
        if (key == "relativePosition") position *= duration;
        moviePlayer->seek(clampSeek(position, duration));
        if (moviePlayer->sourceKind() != platform::SourceKind::file)
            sendEvent("player", "buffering", "0");
    } else if (key == "openUrl") {
        auto url = platform::Url::parse(v0);
        if (!url || !url->isHttp()) {
            log("[openUrl] refused %s: only http and https addresses are opened", v0.c_str());
            return;
        }
        log("encoded:%s", url->toString().c_str());
        app_.openExternally(url->toString());
    } else if (key == "network") {
    } else if (key == "zelvaro") {
        if (values.size() != 2) return;
        if (values[0] == "callback") {
            zelvaroViewController->setCallback(values[1]);
        } else if (values[0] == "show") {
            zelvaroViewController->showAd(kAdZone);
        }
    } else if (key.find("request") != std::string::npos) {
        fetchForPage(key, v0);
    } else if (key == "orientation") {
        forceOrientation(v0);
    } else if (key == "event") {
        eventSender = v0;
    } else if (key == "ready") {
        mInd->stopSpinning();
        mSuccess = true;
    } else if (key == "airplay") {
        mVolumeView->hidden = !textBool(v0);
        placeVolumeView();
    } else if (key == "aspect") {
        changeAspect(v0);
    } else if (key == "prepare") {
        proxy_.prepare(v0);
    } else if (key == "removePrepare") {
        proxy_.removePrepare(v0);
    } else if (key == "stopPrepare") {
        proxy_.stopPrepare(v0);
    } else if (key == "ignoreQuerys") {
        proxy_.setIgnoreQuerys(v0);
    } else if (key == "subtitles") {
        addSubtitles(v0);
    }
}

std::string VQViewController::getSetting(const std::string& key) {
    auto stored = app_.defaults().string(key);
    log("gets:%s, %s", key.c_str(), stored ? stored->c_str() : "(null)");
    return stored.value_or("");
}

void VQViewController::setSetting(const std::string& key, const std::string& value) {
    app_.defaults().set(key, value);
    app_.defaults().save();
    log("sets:%s:%s", key.c_str(), value.c_str());
}

void VQViewController::fetchForPage(const std::string& key, const std::string& address) {
    std::string callback = replaceAll(key, "request", "response");
    std::string body;
    auto url = platform::Url::parse(address);
    if (!url || !url->isHttp()) {
        log("[request] refused %s: only http and https addresses are fetched", address.c_str());
    } else {
        auto result = app_.urlLoader().fetch(platform::UrlRequest::get(
            url->toString(), pageFetchTimeout, platform::CachePolicy::reloadIgnoringLocalCache));
        if (result.ok()) {
            body = result.body;
        } else {
            log("[request] %s failed: %s (%d)", address.c_str(), result.error->description.c_str(),
                result.error->code);
        }
    }
    std::string script = "onCallback(" + jsString(callback) + "," + jsString(body) + ");";
    log("%s", script.c_str());
    evaluate(script);
}

void VQViewController::evaluate(const std::string& script) {
    if (mWebView) mWebView->evaluateScript(script);
}

void VQViewController::sendEvent(const std::string& type, const std::string& name,
                                 const std::string& value) {
    log("[sendEvent]%s,%s,%s", type.c_str(), name.c_str(), value.c_str());
    if (!eventSender) return;
    if (!isScriptFunctionName(*eventSender)) {
        log("[sendEvent] %s is no function name; nothing sent", eventSender->c_str());
        return;
    }
    // Event values are numbers, written unquoted; anything else goes as 0.
    std::string argument = isScriptNumber(value) ? value : "0";
    evaluate(*eventSender + "(" + jsString(type, '\'') + "," + jsString(name, '\'') + "," + argument +
             ")");
}

void VQViewController::sendCallback(const std::optional<std::string>& function,
                                    const std::vector<std::string>& arguments) {
    std::string list;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) list += ",";
        list += jsString(arguments[i], '\'');
    }
    std::string script = function.value_or("") + "(" + list + ")";
    log("[sendCallback] callback = %s", script.c_str());
    if (!function) return;
    if (!isScriptFunctionName(*function)) {
        log("[sendCallback] %s is no function name; nothing called", function->c_str());
        return;
    }
    evaluate(script);
}

void VQViewController::swipeLeft() {
    evaluate("$(document).trigger('swipe','left');");
}

void VQViewController::swipeRight() {
    evaluate("$(document).trigger('swipe','right');");
}

void VQViewController::swipeUp() {
    evaluate("$(document).trigger('swipe','up');");
}

void VQViewController::swipeDown() {
    evaluate("$(document).trigger('swipe','down');");
}

std::string VQViewController::urlencode(const std::string& text) {
    return app::urlencode(text);
}

}  // namespace app
}  // namespace velquor
