#pragma once
// A web view that loads pages for real over HTTP(S) and runs no scripts: every
// script it is asked to evaluate is recorded, and tests play the page's side by
// navigating as a page would (navigate()). Each navigation, the page's own, a
// load the app asks for and a server redirect, passes the delegate's decision.
#include "platform/url_loading.hpp"
#include "platform/view.hpp"

#include <functional>
#include <memory>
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
};

// What the web view needs from the application.
struct WebContext {
    UrlLoader* loader = nullptr;
    std::shared_ptr<RunLoop> loop;                // where load events arrive (main)
    std::function<std::string()> userAgent;       // read at every load
};

// Settings the app may set; the headless view only keeps them.
struct WebViewSettings {
    bool fitPageToWidth = false;
    bool renderWhenComplete = false;
    bool bounceAtEdges = true;
    bool normalScrollSlowdown = true;
    bool holdTouchesBeforeScrolling = true;
    bool horizontalScrollBar = true;
    bool verticalScrollBar = true;
    bool clearBeforeDrawing = true;
};

class WebView : public View {
public:
    explicit WebView(WebContext context);
    ~WebView() override;

    // Not owned; the delegate clears itself before it goes.
    void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }
    WebViewDelegate* delegate() const { return delegate_; }
    WebViewSettings settings;

    // A load the app asks for.
    void load(const UrlRequest& request);
    void load(const std::string& url);
    // HTML text with a base address; finishes at once (on the next turn).
    void loadHtml(const std::string& html, const std::string& baseUrl);
    // A navigation of the page itself (a link, a script setting the location).
    void navigate(const std::string& url, NavigationKind kind = NavigationKind::page);
    void cancelLoad();
    void reloadPage();
    bool hasBack() const { return historyIndex_ > 0; }
    bool hasForward() const { return historyIndex_ + 1 < history_.size(); }
    void historyBack();
    void historyForward();

    // Records the script; answers what the responder answers ("" without one).
    std::string evaluateScript(const std::string& script);
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
    void clearEvaluatedScripts() { scripts_.clear(); }
    void setScriptResponder(std::function<std::string(const std::string&)> responder) {
        responder_ = std::move(responder);
    }

    bool loadInProgress() const { return connection_ != nullptr; }
    // The shown page: its address, HTTP status, MIME type and body.
    const std::string& pageUrl() const { return pageUrl_; }
    long pageStatus() const { return pageStatus_; }
    const std::string& pageMimeType() const { return pageMimeType_; }
    const std::string& pageContent() const { return pageContent_; }
    // The user agent sent with the last load.
    const std::string& lastUserAgent() const { return lastUserAgent_; }

    std::string kind() const override { return "web-view"; }

private:
    void startLoad(UrlRequest request, NavigationKind kind, int redirects, bool addToHistory);
    void finishLoad(bool addToHistory);
    void failLoad(const UrlError& error);
    std::weak_ptr<WebView> weakSelf();

    WebContext context_;
    WebViewDelegate* delegate_ = nullptr;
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
};

}  // namespace platform
}  // namespace velquor
