#include "platform/gtk_web_view.hpp"

#include "platform/gtk_script_dialogs.hpp"
#include "platform/gtk_web_scripts.hpp"
#include "platform/log.hpp"
#include "platform/thread_check.hpp"
#include "platform/view_controller.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace velquor {
namespace platform {

namespace {

WebKitWebView* engineView(GtkWidget* widget) {
    return WEBKIT_WEB_VIEW(widget);
}

// The engine's and the network library's error codes as the app reads them.
UrlError urlErrorFor(const GError* error) {
    std::string text = error && error->message ? error->message : "load failed";
    if (!error) return {url_error::unknown, text};
    if (error->domain == WEBKIT_POLICY_ERROR) {
        switch (error->code) {
            case WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI:
                return {url_error::unsupportedUrl, text};
            case WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT:
                return {url_error::cannotConnectToHost, text};
            default:  // frame load interrupted, a MIME type that cannot be shown
                return {web_error::frameLoadInterrupted, text};
        }
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED:
                return {url_error::cancelled, text};
            case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL:
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST:
                return {url_error::unsupportedUrl, text};
            case WEBKIT_NETWORK_ERROR_TRANSPORT:
                return {url_error::cannotConnectToHost, text};
            default:
                return {url_error::unknown, text};
        }
    }
    if (error->domain == G_RESOLVER_ERROR) return {url_error::cannotFindHost, text};
    if (error->domain == G_TLS_ERROR) return {url_error::secureConnectionFailed, text};
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
                return {url_error::cannotConnectToHost, text};
            case G_IO_ERROR_TIMED_OUT:
                return {url_error::timedOut, text};
            case G_IO_ERROR_CANCELLED:
                return {url_error::cancelled, text};
            case G_IO_ERROR_CONNECTION_CLOSED:
                return {url_error::networkConnectionLost, text};
            default:
                break;
        }
    }
    return {url_error::unknown, text};
}

// How often an app load is asked again when the engine refuses a certificate the
// delegate trusted before.
constexpr unsigned kTrustedReloads = 3;

}  // namespace

GtkWebEngine::GtkWebEngine() : context_(adoptGRef(webkit_web_context_new_ephemeral())) {
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    registerScriptScheme(context_.get());
}

GtkWebEngine::~GtkWebEngine() = default;

// A navigation the engine asked about, held until the delegate decides.
struct GtkWebView::Decision {
    GRef<WebKitPolicyDecision> decision;
    UrlRequest request;
    NavigationKind kind = NavigationKind::page;
    bool newWindow = false;
    bool userGesture = false;
};

struct GtkWebView::Signals {
    static NavigationKind kindOf(GtkWebView& self, WebKitNavigationAction* action, const std::string& url) {
        if (webkit_navigation_action_is_redirect(action)) return NavigationKind::redirect;
        switch (webkit_navigation_action_get_navigation_type(action)) {
            case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
                return NavigationKind::history;
            case WEBKIT_NAVIGATION_TYPE_RELOAD:
                return NavigationKind::reload;
            default:
                break;
        }
        if (!self.pendingAppLoad_.empty() && url == self.pendingAppLoad_) {
            self.pendingAppLoad_.clear();
            return NavigationKind::app;
        }
        return NavigationKind::page;
    }

    static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
        auto& self = *static_cast<GtkWebView*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        Decision held;
        const char* uri = webkit_uri_request_get_uri(request);
        held.request = UrlRequest::get(uri ? uri : "");
        if (const char* method = webkit_uri_request_get_http_method(request)) held.request.method = method;
        held.kind = kindOf(self, action, held.request.url);
        held.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // The engine counts the app's own script calls as gestures too: only a
        // person's press on this view shortly before makes one.
        held.userGesture = webkit_navigation_action_is_user_gesture(action) &&
                           std::chrono::steady_clock::now() - self.lastInput_ < std::chrono::seconds(1);
        held.decision = GRef<WebKitPolicyDecision>(decision);
        // Decided on the run loop, outside the engine's signal: the app's answer
        // may evaluate scripts, and a blocking wait holds decisions back.
        std::weak_ptr<bool> alive = self.alive_;
        GtkWebView* target = &self;
        self.loop_->post([alive, target, held = std::move(held)] {
            if (alive.lock()) {
                target->decide(held);
            } else {
                webkit_policy_decision_ignore(held.decision.get());
            }
        });
        return TRUE;
    }

    // A page under another controller's screen (the app's page under an ad or
    // a composer) hears no key: the person cannot see what it would press.
    static gboolean keyUnderCover(GtkWidget*, GdkEvent*, gpointer data) {
        return static_cast<GtkWebView*>(data)->covered() ? TRUE : FALSE;
    }

    static gboolean personInput(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<GtkWebView*>(data)->lastInput_ = std::chrono::steady_clock::now();
        return FALSE;  // the page gets it as before
    }

    // Until the engine has committed its first page the view has nothing to
    // draw, and the engine's own draw asks the page's process for a picture
    // and waits for it here, on the main thread, for up to half a second; while
    // the first page is on its way that process does not answer, so anything
    // redrawn over the view meanwhile (the activity wheel) stalled the window
    // and the load with it. The view draws nothing until then.
    static gboolean drawn(GtkWidget*, cairo_t*, gpointer data) {
        return static_cast<GtkWebView*>(data)->pageCommitted_ ? FALSE : TRUE;
    }
    static void loadingChanged(GObject*, GParamSpec*, gpointer data) {
        static_cast<GtkWebView*>(data)->endSamePageStep();
    }

    static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& self = *static_cast<GtkWebView*>(data);
        if (event == WEBKIT_LOAD_COMMITTED && !self.pageCommitted_) {
            self.pageCommitted_ = true;
            gtk_widget_queue_draw(self.widget_.get());
        }
        if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
        if (event == WEBKIT_LOAD_STARTED) {
            self.historyStep_ = false;  // the step loads a page: its own end follows
            self.failed_ = false;
            self.tlsDecision_ = nullptr;
        }
        bool finished = event == WEBKIT_LOAD_FINISHED;
        if (finished) {
            std::string asked;
            asked.swap(self.appLoad_);
            if (self.failed_) {
                if (self.tlsDecision_) self.loop_->post(std::move(self.tlsDecision_));
                self.tlsDecision_ = nullptr;
                if (self.retryAtEnd_) self.retryDroppedAppLoad();
                return;
            }
            const char* uri = webkit_web_view_get_uri(engineView(self.widget_.get()));
            std::string shown = uri ? uri : "";
            if (shown == "about:blank" && !asked.empty() && asked != shown) {
                // The engine shows an empty page in place of an address it will
                // not load (a restricted port): the app's load failed.
                loadFailed(nullptr, WEBKIT_LOAD_FINISHED, const_cast<char*>(asked.c_str()), nullptr, data);
                return;
            }
            log("[webview] loaded %s", shown.c_str());
        }
        std::weak_ptr<bool> alive = self.alive_;
        GtkWebView* target = &self;
        self.loop_->post([alive, target, finished] {
            if (!alive.lock() || !target->delegate_) return;
            if (finished) {
                target->delegate_->loadFinished(*target);
            } else {
                target->delegate_->loadStarted(*target);
            }
        });
    }

    // A certificate that did not verify: the delegate decides on the run loop,
    // once the engine has finished the failed load (a load asked for before that
    // would be cancelled by the failed one's end); trusted, the certificate is
    // allowed for its host and the address loaded again.
    static gboolean tlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                              gpointer data) {
        auto& self = *static_cast<GtkWebView*>(data);
        std::string address = uri ? uri : "";
        GRef<GTlsCertificate> held(certificate);
        std::weak_ptr<bool> alive = self.alive_;
        GtkWebView* target = &self;
        self.failed_ = true;
        self.tlsDecision_ = [alive, target, address, held] {
            if (!alive.lock()) return;
            CPtr<GUri, g_uri_unref> parsed(g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr));
            std::string host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
            WebKitWebContext* context = target->engine_->context();
            if (target->trustedBefore(host, held.get()) && target->trustedReloads_ < kTrustedReloads) {
                // Allowed, but the engine had not taken it in when the load went out.
                const unsigned reloads = target->trustedReloads_ + 1;
                log("[webview] the certificate of %s was trusted before: loaded again", host.c_str());
                webkit_web_context_allow_tls_certificate_for_host(context, held.get(), host.c_str());
                target->load(UrlRequest::get(address));
                target->trustedReloads_ = reloads;
                return;
            }
            if (target->delegate_ && target->delegate_->trustCertificate(*target, host)) {
                log("[webview] trusting the certificate of %s", host.c_str());
                target->trusted_.emplace_back(host, held);
                webkit_web_context_allow_tls_certificate_for_host(context, held.get(), host.c_str());
                target->loadOnceAllowed(address);
                return;
            }
            log("[webview] load of %s failed: the certificate is not trusted", address.c_str());
            if (target->delegate_)
                target->delegate_->loadFailed(
                    *target, UrlError{url_error::serverCertificateUntrusted, "the server's certificate is not trusted"});
        };
        return TRUE;
    }

    static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto& self = *static_cast<GtkWebView*>(data);
        UrlError mapped = error ? urlErrorFor(error)
                                : UrlError{url_error::cannotConnectToHost, "the address's port is refused"};
        if (mapped.code == url_error::cancelled && !self.cancelAsked_) {
            if (self.retryCancelledAppLoad(uri ? uri : "")) return TRUE;
            // Another load replaced this one: no failure of the page. The app's
            // load dropped again is left as it is, and its end is no finished page.
            if (self.appLoadRetries_ > 0 && !self.otherNavigation_ && uri && self.appRequest_.url == uri)
                self.failed_ = true;
            log("[webview] load of %s replaced by another", uri ? uri : "");
            return TRUE;
        }
        self.cancelAsked_ = false;
        self.failed_ = true;
        log("[webview] load of %s failed: %s (%d)", uri ? uri : "", mapped.description.c_str(), mapped.code);
        std::weak_ptr<bool> alive = self.alive_;
        GtkWebView* target = &self;
        self.loop_->post([alive, target, mapped] {
            if (alive.lock() && target->delegate_) target->delegate_->loadFailed(*target, mapped);
        });
        return TRUE;  // no error page
    }
};

GtkWebView::GtkWebView(std::shared_ptr<GtkWebEngine> engine, std::shared_ptr<RunLoop> mainLoop,
                       std::function<std::string()> userAgent)
    : engine_(std::move(engine)), loop_(std::move(mainLoop)), userAgent_(std::move(userAgent)) {
    widget_ = adoptGRef(GTK_WIDGET(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_->context(), nullptr))));
    g_object_set_data(G_OBJECT(widget_.get()), kWebViewKey, this);
    cancellable_ = adoptGRef(g_cancellable_new());
    WebKitWebView* view = engineView(widget_.get());
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Signals::decidePolicy), this);
    for (const char* key : {"key-press-event", "key-release-event"})
        g_signal_connect(view, key, G_CALLBACK(&Signals::keyUnderCover), this);
    for (const char* input : {"button-press-event", "key-press-event", "touch-event"})
        g_signal_connect(view, input, G_CALLBACK(&Signals::personInput), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Signals::loadChanged), this);
    g_signal_connect(view, "notify::is-loading", G_CALLBACK(&Signals::loadingChanged), this);
    g_signal_connect(view, "draw", G_CALLBACK(&Signals::drawn), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Signals::loadFailed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&Signals::tlsErrors), this);
    answerScriptDialogs(view);
    applySettings();
}

GtkWebView::~GtkWebView() {
    *alive_ = false;
    alive_.reset();
    g_cancellable_cancel(cancellable_.get());
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    g_object_set_data(G_OBJECT(widget_.get()), kWebViewKey, nullptr);
    webkit_web_view_stop_loading(engineView(widget_.get()));
    // The page's process goes with its view, also when its script never ends.
    webkit_web_view_terminate_web_process(engineView(widget_.get()));
    if (GtkWidget* parent = gtk_widget_get_parent(widget_.get())) gtk_container_remove(GTK_CONTAINER(parent), widget_.get());
    gtk_widget_destroy(widget_.get());
}

void GtkWebView::applySettings() {
    VQ_REQUIRE_MAIN_THREAD();
    std::string agent = userAgent_ ? userAgent_() : std::string();
    WebKitSettings* engineSettings = webkit_web_view_get_settings(engineView(widget_.get()));
    webkit_settings_set_user_agent(engineSettings, agent.empty() ? nullptr : agent.c_str());
    // The page's media: in place or full screen, with or without a gesture first.
    webkit_settings_set_media_playback_allows_inline(engineSettings, settings.inlineMediaPlayback);
    webkit_settings_set_media_playback_requires_user_gesture(engineSettings, settings.mediaPlaybackNeedsUserAction);
    applyScripts();
}

void GtkWebView::decide(const Decision& held) {
    VQ_REQUIRE_MAIN_THREAD();
    WebKitPolicyDecision* decision = held.decision.get();
    gestureNavigation_ = held.userGesture;
    bool allowed = !delegate_ || delegate_->allowNavigation(*this, held.request, held.kind);
    gestureNavigation_ = false;
    if (!allowed) {
        webkit_policy_decision_ignore(decision);
        return;
    }
    if (held.kind != NavigationKind::app) otherNavigation_ = true;
    if (held.newWindow) {
        // No second window: the page's new window opens here.
        webkit_policy_decision_ignore(decision);
        pendingAppLoad_.clear();
        webkit_web_view_load_uri(engineView(widget_.get()), held.request.url.c_str());
        return;
    }
    if (!settings.mediaPlaybackNeedsUserAction) {
        // The page may start its media, sound and all, without a gesture.
        auto policies = adoptGRef(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        webkit_policy_decision_use_with_policies(decision, policies.get());
        return;
    }
    webkit_policy_decision_use(decision);
}

void GtkWebView::startAppLoad(const UrlRequest& request) {
    VQ_REQUIRE_MAIN_THREAD();
    applySettings();
    otherNavigation_ = false;
    pendingAppLoad_ = request.url;
    appLoad_ = request.url;
    auto engineRequest = adoptGRef(webkit_uri_request_new(request.url.c_str()));
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(engineRequest.get())) {
        for (const auto& header : request.headers) {
            if (g_ascii_strcasecmp(header.first.c_str(), "User-Agent") == 0) continue;
            soup_message_headers_replace(headers, header.first.c_str(), header.second.c_str());
        }
    }
    webkit_web_view_load_request(engineView(widget_.get()), engineRequest.get());
}

void GtkWebView::loadHtml(const std::string& html, const std::string& baseUrl) {
    VQ_REQUIRE_MAIN_THREAD();
    ++appGeneration_;
    appRequest_ = UrlRequest{};
    retryAtEnd_ = false;
    applySettings();
    pendingAppLoad_ = baseUrl;
    appLoad_.clear();
    webkit_web_view_load_html(engineView(widget_.get()), html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
}

void GtkWebView::cancelLoad() {
    VQ_REQUIRE_MAIN_THREAD();
    retryAtEnd_ = false;
    cancelAsked_ = loadInProgress();
    webkit_web_view_stop_loading(engineView(widget_.get()));
}

void GtkWebView::reloadPage() {
    VQ_REQUIRE_MAIN_THREAD();
    applySettings();
    webkit_web_view_reload(engineView(widget_.get()));
}

bool GtkWebView::hasBack() const {
    VQ_REQUIRE_MAIN_THREAD();
    return webkit_web_view_can_go_back(engineView(widget_.get()));
}

bool GtkWebView::hasForward() const {
    VQ_REQUIRE_MAIN_THREAD();
    return webkit_web_view_can_go_forward(engineView(widget_.get()));
}

void GtkWebView::historyBack() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!hasBack()) return;
    historyStep_ = true;
    webkit_web_view_go_back(engineView(widget_.get()));
}

void GtkWebView::historyForward() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!hasForward()) return;
    historyStep_ = true;
    webkit_web_view_go_forward(engineView(widget_.get()));
}

void GtkWebView::endSamePageStep() {
    VQ_REQUIRE_MAIN_THREAD();
    // A step to another place of the shown document (an anchor) loads nothing:
    // the engine is busy with it for a moment and tells no load's start or end.
    // A step that loads a page starts a load, which clears the flag.
    if (!historyStep_ || loadInProgress()) return;
    historyStep_ = false;
    log("[webview] moved within the page to %s", pageUrl().c_str());
    std::weak_ptr<bool> alive = alive_;
    loop_->post([alive, this] {
        if (alive.lock() && delegate_) delegate_->loadFinished(*this);
    });
}

bool GtkWebView::covered() const {
    VQ_REQUIRE_MAIN_THREAD();
    ViewController* owner = firstAvailableViewController(this);
    while (owner && owner->parentController()) owner = owner->parentController();
    return owner && owner->coveringController() != nullptr;
}

bool GtkWebView::loadInProgress() const {
    VQ_REQUIRE_MAIN_THREAD();
    return webkit_web_view_is_loading(engineView(widget_.get()));
}

std::string GtkWebView::pageUrl() const {
    VQ_REQUIRE_MAIN_THREAD();
    const char* uri = webkit_web_view_get_uri(engineView(widget_.get()));
    return uri ? uri : "";
}

}  // namespace platform
}  // namespace velquor
