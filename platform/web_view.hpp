#pragma once
// The web view: a page the app loads and talks to with scripts. Each navigation
// (a load the app asks for, the page's own, a server redirect, the history list,
// a reload, in every frame) passes the delegate's decision before it happens.
// Two implementations: HeadlessWebView below, which loads pages over HTTP(S) and
// runs no scripts (tests play the page's side), and GtkWebView
// (gtk_web_view.hpp), the real browser engine in the app's window.
// Web views belong to the main thread; their delegates are called there.
#include "platform/clock.hpp"
#include "platform/url_loading.hpp"
#include "platform/view.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

class WebView;

// Who asked for a navigation: the page itself, the app, the server (a redirect),
// the history list, or a reload.
enum class NavigationKind { page, app, redirect, history, reload };

// Codes of failed page loads beyond those of URL loading.
namespace web_error {
// A load stopped because a navigation of it was refused, or because its content
// cannot be shown.
constexpr int frameLoadInterrupted = 102;
}  // namespace web_error

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Answers whether the web view may load the request.
    virtual bool allowNavigation(WebView&, const UrlRequest&, NavigationKind) { return true; }
    virtual void loadStarted(WebView&) {}
    virtual void loadFinished(WebView&) {}
    virtual void loadFailed(WebView&, const UrlError&) {}
    // Whether a certificate that did not verify may be trusted for `host` (the
    // engine's web view asks; the headless one verifies with URL loading's rules).
    virtual bool trustCertificate(WebView&, const std::string& /*host*/) { return false; }
};

// What the web view needs from the application.
struct WebContext {
    UrlLoader* loader = nullptr;
    std::shared_ptr<RunLoop> loop;                // where load events arrive (main)
    std::function<std::string()> userAgent;       // read at every load
};

// Settings the app may set; the web views keep them (the engine has no use for
// the scroll settings).
struct WebViewSettings {
    bool fitPageToWidth = false;
    bool renderWhenComplete = false;
    bool bounceAtEdges = true;
    bool normalScrollSlowdown = true;
    bool holdTouchesBeforeScrolling = true;
    bool horizontalScrollBar = true;
    bool verticalScrollBar = true;
    bool clearBeforeDrawing = true;
    // Media of the page: played in place rather than full screen, without a
    // gesture of the user first (the engine's web view applies these two at
    // each load), and on external screens (kept: the engine has no such screens).
    bool inlineMediaPlayback = false;
    bool mediaPlaybackNeedsUserAction = true;
    bool externalMediaPlayback = true;
    // Scripts the page asks for by file name (lower case, e.g. "mraid.js"): a
    // script the page's own code gives any address whose last path segment is
    // that name (query and fragment aside, case ignored) runs this text instead.
    // The engine's web view applies them at each load; the headless one keeps them.
    std::map<std::string, std::string> scriptsByName;
};

// How long the blocking script evaluation waits by default.
constexpr Duration kScriptWait = std::chrono::seconds(2);

class WebView : public View {
public:
    using ScriptCompletion = std::function<void(const std::optional<std::string>& result)>;
    using SnapshotCompletion = std::function<void(const std::optional<std::string>& png)>;

    ~WebView() override = default;

    // Not owned; the delegate clears itself before it goes.
    void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
    WebViewDelegate* delegate() const { return delegate_; }
    WebViewSettings settings;

    // A load the app asks for.
    virtual void load(const UrlRequest& request) = 0;
    void load(const std::string& url) { load(UrlRequest::get(url)); }
    // HTML text with a base address (relative addresses of the text resolve
    // against it).
    virtual void loadHtml(const std::string& html, const std::string& baseUrl) = 0;
    virtual void cancelLoad() = 0;
    virtual void reloadPage() = 0;
    virtual bool hasBack() const = 0;
    virtual bool hasForward() const = 0;
    virtual void historyBack() = 0;
    virtual void historyForward() = 0;

    // Runs the script in the page. The completion (may be empty) gets the
    // script's result as text, or nothing when the script threw or the page could
    // not run it; it comes on a later turn of the main loop, never after the web
    // view went.
    virtual void evaluateScript(const std::string& script, ScriptCompletion completion) = 0;
    // Runs the script and waits for its result at most `limit`; at the limit it
    // answers "" and logs a line. See each implementation for what runs while it
    // waits.
    virtual std::string evaluateScript(const std::string& script, Duration limit) = 0;
    std::string evaluateScript(const std::string& script) { return evaluateScript(script, kScriptWait); }

    virtual bool loadInProgress() const = 0;
    // The shown page's address.
    virtual std::string pageUrl() const = 0;
    // The page's pixels as shown, as a PNG file's bytes (nothing when there is no
    // picture); the completion comes on a later turn of the main loop.
    virtual void snapshot(SnapshotCompletion completion) = 0;

    std::string kind() const override { return "web-view"; }

    // While allowNavigation runs: whether the navigation came from a person's
    // gesture on the page (a tap, a key), as the engine tells it.
    bool navigationFromUserGesture() const { return gestureNavigation_; }

protected:
    WebViewDelegate* delegate_ = nullptr;
    bool gestureNavigation_ = false;
};

// A web view that loads pages for real over HTTP(S) ("about:blank" is the empty
// page) and runs no scripts: every script it is asked to evaluate is recorded,
// and tests play the page's side by navigating as a page would (navigate()).
// Nothing runs while the blocking evaluation "waits": the responder answers at
// once.
class HeadlessWebView : public WebView {
public:
    explicit HeadlessWebView(WebContext context);
    ~HeadlessWebView() override;

    using WebView::evaluateScript;
    using WebView::load;
    void load(const UrlRequest& request) override;
    // Finishes at once (on the next turn).
    void loadHtml(const std::string& html, const std::string& baseUrl) override;
    // A navigation of the page itself (a link, a script setting the location).
    void navigate(const std::string& url, NavigationKind kind = NavigationKind::page);
    // The same, as a person's tap on the page would start it.
    void navigateByGesture(const std::string& url);
    void cancelLoad() override;
    void reloadPage() override;
    bool hasBack() const override { return historyIndex_ > 0; }
    bool hasForward() const override { return historyIndex_ + 1 < history_.size(); }
    void historyBack() override;
    void historyForward() override;

    // Records the script; answers what the responder answers ("" without one).
    void evaluateScript(const std::string& script, ScriptCompletion completion) override;
    std::string evaluateScript(const std::string& script, Duration limit) override;
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void clearEvaluatedScripts() { scripts_.clear(); }
    void setScriptResponder(std::function<std::string(const std::string&)> responder) {
        responder_ = std::move(responder);
    }

    bool loadInProgress() const override { return connection_ != nullptr; }
    // The shown page: its address, HTTP status, MIME type and body.
    std::string pageUrl() const override { return pageUrl_; }
    long pageStatus() const { return pageStatus_; }
    const std::string& pageMimeType() const { return pageMimeType_; }
    const std::string& pageContent() const { return pageContent_; }
    // The user agent sent with the last load.
    const std::string& lastUserAgent() const { return lastUserAgent_; }
    // No pixels here: the completion gets nothing.
    void snapshot(SnapshotCompletion completion) override;

private:
    void startLoad(UrlRequest request, NavigationKind kind, int redirects, bool addToHistory);
    void finishLoad(bool addToHistory);
    void failLoad(const UrlError& error);
    std::weak_ptr<HeadlessWebView> weakSelf();

    WebContext context_;
    std::shared_ptr<UrlConnection> connection_;
    UrlRequest loading_;
    UrlResponse response_;
    std::string body_;
    std::vector<std::string> scripts_;
    std::function<std::string(const std::string&)> responder_;
    std::string pageUrl_;
    long pageStatus_ = 0;
    std::string pageMimeType_;
    std::string pageContent_;
    std::string lastUserAgent_;
    std::vector<std::string> history_;
    size_t historyIndex_ = 0;
    std::uint64_t blankLoads_ = 0;  // the empty page's loads, to drop a replaced one
};

}  // namespace platform
}  // namespace velquor
