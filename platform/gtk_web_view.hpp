#pragma once
// The web view on the real browser engine (WebKitGTK 4.1, GTK 3): the page's
// scripts run, and the page talks to the app by navigating (the delegate refuses
// bridge addresses). Everything here belongs to the main thread, the one that
// started GTK (startGtk, gtk_app_window.hpp), whose run loop waits through GLib.
//
// - Navigations of every frame (new windows included, which load in this view)
//   are decided by the delegate on a later turn of the main run loop, in the
//   order the engine asked; a refused one never loads (and reports no failure).
//   A response the engine cannot show is refused: the load fails with
//   web_error::frameLoadInterrupted.
// - Load events reach the delegate on the main run loop; the engine's error page
//   is never shown. Engine errors map onto the URL loading codes. A load stopped
//   by cancelLoad() fails as cancelled; one that another load replaced is no
//   failure (as in the headless view). A history step (historyBack/Forward)
//   within the shown document (to an anchor) loads nothing and still ends with
//   loadFinished.
// - Keys of a person reach the page only while the controller whose view
//   holds the web view (or its topmost parent) has no other controller shown
//   over it: a page under an ad or a composer hears none. An app's load the engine drops on its own
//   (no cancelLoad, no other navigation since) is asked again once.
// - A certificate that does not verify is put to the delegate once the engine
//   has ended the failed load; trusted, the address is loaded again. A
//   certificate the delegate trusted is not put to it again.
// - The user agent is read before every load the app asks for.
// - Results of the engine (scripts, snapshots, decisions) that come after the
//   web view went are dropped.
// - The blocking evaluation runs GLib's main context nested until the result
//   comes or the limit passes: the engine, GTK drawing and GStreamer's widgets
//   go on; the run loop's posted work and timers, the delegate's calls and the
//   completions of other evaluations wait until it returns.
#include "platform/gobject_ref.hpp"
#include "platform/run_loop.hpp"
#include "platform/web_view.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitWebContext WebKitWebContext;

namespace velquor {
namespace platform {

// The engine's web context shared by the app's web views: ephemeral (nothing is
// written under the home folder). Main thread only.
class GtkWebEngine {
public:
    GtkWebEngine();
    ~GtkWebEngine();
    GtkWebEngine(const GtkWebEngine&) = delete;
    GtkWebEngine& operator=(const GtkWebEngine&) = delete;
    WebKitWebContext* context() const { return context_.get(); }
    // The scheme whose addresses answer a web view's named scripts
    // (WebViewSettings::scriptsByName): "vq-script://script/<name>".
    static constexpr const char* kScriptScheme = "vq-script";

private:
    GRef<WebKitWebContext> context_;
};

class GtkWebView : public WebView {
public:
    GtkWebView(std::shared_ptr<GtkWebEngine> engine, std::shared_ptr<RunLoop> mainLoop,
               std::function<std::string()> userAgent);
    ~GtkWebView() override;

    // The engine's widget; the web view keeps its own reference.
    GtkWidget* widget() const { return widget_.get(); }

    using WebView::evaluateScript;
    using WebView::load;
    void load(const UrlRequest& request) override;
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    void cancelLoad() override;
    void reloadPage() override;
    bool hasBack() const override;
    bool hasForward() const override;
    void historyBack() override;
    void historyForward() override;
    void evaluateScript(const std::string& script, ScriptCompletion completion) override;
    std::string evaluateScript(const std::string& script, Duration limit) override;
    bool loadInProgress() const override;
    std::string pageUrl() const override;
    void snapshot(SnapshotCompletion completion) override;

    struct Signals;
    struct Decision;

private:
    using Answer = std::function<void(const std::optional<std::string>&)>;
    // Runs the script; `answer` is called from GLib's dispatch (also nested).
    void evaluateNow(const std::string& script, Answer answer);
    void decide(const Decision& decision);
    void startAppLoad(const UrlRequest& request);
    // A cancel of the app's load that neither the app nor another navigation
    // asked for: the load is asked again, once. Answers whether it will be.
    bool retryCancelledAppLoad(const std::string& address);
    // Asks the dropped app load again, on a later turn of the run loop.
    void retryDroppedAppLoad();
    // The user agent and the page's media settings, read at every load.
    void applySettings();
    // The named scripts: a page script at document start sends their loads to
    // the engine's script scheme (gtk_web_scripts.cpp).
    void applyScripts();
    // Whether another controller is shown over the one whose view holds this one.
    bool covered() const;
    // The engine is no longer busy: a history step that stayed in the document ends.
    void endSamePageStep();

    std::shared_ptr<GtkWebEngine> engine_;
    std::shared_ptr<RunLoop> loop_;
    std::function<std::string()> userAgent_;
    GRef<GtkWidget> widget_;
    GRef<GCancellable> cancellable_;  // of the engine calls
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string pendingAppLoad_;  // an address the app asked to load, not yet decided
    std::string appLoad_;         // the address of the app's load until it finished
    bool failed_ = false;         // the current load failed
    bool pageCommitted_ = false;  // the engine committed a page: it has something to draw
    bool cancelAsked_ = false;    // cancelLoad() stopped a load: report it as cancelled
    UrlRequest appRequest_;       // the app's last load (empty after loadHtml)
    unsigned appGeneration_ = 0;  // counts the app's loads: a late retry of an older one is dropped
    unsigned appLoadRetries_ = 0;  // the times the engine dropped the app's load and it was asked again
    bool retryAtEnd_ = false;  // the dropped app load is asked again once the engine ended it
    bool otherNavigation_ = false;  // a navigation other than the app's load was let through since
    bool historyStep_ = false;      // a history step was asked and no load of it started yet
    std::function<void()> tlsDecision_;  // the certificate decision, posted when the failed load finished
    // When a person last pressed a button or key on the view (navigation gestures).
    std::chrono::steady_clock::time_point lastInput_{};
    // Certificates the delegate trusted (host, GTlsCertificate): the engine may
    // still refuse one on the load right after it was allowed; that load is asked
    // again without a second question, a few times at most for one app load.
    std::vector<std::pair<std::string, GRef<GTlsCertificate>>> trusted_;
    unsigned trustedReloads_ = 0;
    bool trustedBefore(const std::string& host, GTlsCertificate* certificate) const;
    // Loads address once the engine has taken in the certificate just allowed.
    void loadOnceAllowed(const std::string& address);
};

}  // namespace platform
}  // namespace velquor
