/*
 * Implements the headless web view. Each navigation first passes the delegate's allowNavigation.
 * startLoad then replaces any running load and fetches through the context's UrlLoader, following
 * redirects by hand so each hop is asked again. It collects the response and body until finishLoad
 * makes them the shown page and updates the history, or failLoad reports the error. Events reach
 * the view through weak pointers on the context's run loop, and each connection's events are
 * checked against the current connection. Scripts are only recorded and answered by the responder.
 */
#include "platform/web_view.hpp"

#include "platform/url.hpp"

namespace velquor {
namespace platform {

namespace {

// Redirect hops allowed per navigation. The 21st hop fails with tooManyRedirects.
constexpr int kMaxRedirects = 20;

// The types a page may show: no type, any text/ or image/ type, and four application types.
// Anything else, such as application/octet-stream, ends the load as interrupted.
bool showable(const std::string& mime) {
    return mime.empty() || mime.rfind("text/", 0) == 0 || mime.rfind("image/", 0) == 0 ||
           mime == "application/xhtml+xml" || mime == "application/xml" ||
           mime == "application/json" || mime == "application/javascript";
}

}  // namespace

HeadlessWebView::HeadlessWebView(WebContext context) : context_(std::move(context)) {}

// Stops a running fetch. Events still posted for it find the weak pointer expired.
HeadlessWebView::~HeadlessWebView() {
    if (connection_) connection_->cancel();
}

std::weak_ptr<HeadlessWebView> HeadlessWebView::weakSelf() {
    // Every load and asynchronous call relies on this, so the view must already be held by a
    // shared_ptr.
    return std::static_pointer_cast<HeadlessWebView>(shared_from_this());
}

void HeadlessWebView::load(const UrlRequest& request) {
    if (delegate_ && !delegate_->allowNavigation(*this, request, NavigationKind::app))
        return;
    // The app's own loads always go into the history.
    startLoad(request, NavigationKind::app, 0, true);
}

void HeadlessWebView::navigate(const std::string& url, NavigationKind kind) {
    UrlRequest request = UrlRequest::get(url);
    if (delegate_ && !delegate_->allowNavigation(*this, request, kind)) return;
    // History and reload navigations leave the history list as it is. Every other kind pushes the
    // new address.
    startLoad(request, kind, 0, kind != NavigationKind::history && kind != NavigationKind::reload);
}

void HeadlessWebView::navigateByGesture(const std::string& url) {
    UrlRequest request = UrlRequest::get(url);
    // Set only around the delegate's call, so navigationFromUserGesture reads true there and false
    // at any other time.
    gestureNavigation_ = true;
    bool allowed = !delegate_ || delegate_->allowNavigation(*this, request, NavigationKind::page);
    gestureNavigation_ = false;
    if (allowed) startLoad(request, NavigationKind::page, 0, true);
}

void HeadlessWebView::loadHtml(const std::string& html, const std::string& baseUrl) {
    // Stops any fetch and bumps blankLoads_, so a pending about:blank finish is dropped as well.
    // The HTML appears on the next turn with status 0. No delegate is asked, and nothing enters
    // the history.
    cancelLoad();
    auto weak = weakSelf();
    context_.loop->post([weak, html, baseUrl] {
        auto self = weak.lock();
        if (!self) return;
        self->pageUrl_ = baseUrl;
        self->pageStatus_ = 0;
        self->pageMimeType_ = "text/html";
        self->pageContent_ = html;
        if (self->delegate_) self->delegate_->loadFinished(*self);
    });
}

void HeadlessWebView::cancelLoad() {
    // Incrementing here outdates the generation of any posted about:blank finish.
    ++blankLoads_;
    if (connection_) connection_->cancel();
    connection_.reset();
}

void HeadlessWebView::reloadPage() {
    if (pageUrl_.empty()) return;
    UrlRequest request = UrlRequest::get(pageUrl_);
    if (delegate_ && !delegate_->allowNavigation(*this, request, NavigationKind::reload))
        return;
    startLoad(request, NavigationKind::reload, 0, false);
}

void HeadlessWebView::historyBack() {
    if (!hasBack()) return;
    UrlRequest request = UrlRequest::get(history_[historyIndex_ - 1]);
    if (delegate_ && !delegate_->allowNavigation(*this, request, NavigationKind::history))
        return;
    // The index moves only after the delegate allows it, before the page is fetched.
    --historyIndex_;
    startLoad(request, NavigationKind::history, 0, false);
}

void HeadlessWebView::historyForward() {
    if (!hasForward()) return;
    UrlRequest request = UrlRequest::get(history_[historyIndex_ + 1]);
    if (delegate_ && !delegate_->allowNavigation(*this, request, NavigationKind::history))
        return;
    ++historyIndex_;
    startLoad(request, NavigationKind::history, 0, false);
}

std::string HeadlessWebView::evaluateScript(const std::string& script, Duration) {
    scripts_.push_back(script);
    // The limit is ignored: nothing waits, and the responder answers at once.
    return responder_ ? responder_(script) : std::string();
}

void HeadlessWebView::evaluateScript(const std::string& script, ScriptCompletion completion) {
    // The result is produced now. Only the completion is delayed to a later turn, and it is
    // skipped if the view is gone by then.
    std::string result = evaluateScript(script, Duration::zero());
    if (!completion) return;
    auto weak = weakSelf();
    context_.loop->post([weak, completion = std::move(completion), result] {
        if (weak.lock()) completion(result);
    });
}

void HeadlessWebView::snapshot(SnapshotCompletion completion) {
    if (!completion) return;
    auto weak = weakSelf();
    context_.loop->post([weak, completion = std::move(completion)] {
        // There are no pixels here, but the completion is still posted so it comes on a later
        // turn.
        if (weak.lock()) completion(std::nullopt);
    });
}

void HeadlessWebView::startLoad(UrlRequest request, NavigationKind, int redirects, bool addToHistory) {
    cancelLoad();
    auto weak = weakSelf();
    auto url = Url::parse(request.url);
    // The empty page is matched before the address is checked.
    if (request.url == "about:blank") {
        // The empty page: shown on the next turn, nothing fetched.
        loading_ = request;
        response_ = UrlResponse{request.url, 0, "text/html", "", {}};
        body_.clear();
        // Each empty-page load takes a new generation. If the view sets 5 and a cancelLoad makes
        // it 6 before the post runs, the posted finish sees 6 and does nothing.
        const auto generation = ++blankLoads_;
        context_.loop->post([weak, addToHistory, generation] {
            auto self = weak.lock();
            // Dropped when another load or a stop came first.
            if (self && self->blankLoads_ == generation) self->finishLoad(addToHistory);
        });
        return;
    }
    // The earlier load is already cancelled at this point. A bad address reports its error on the
    // next turn without loadStarted.
    if (!url || !url->isHttp()) {
        UrlError error = !url ? UrlError{url_error::badUrl, "not an address"}
                              : UrlError{url_error::unsupportedUrl, "not an http or https address"};
        context_.loop->post([weak, error] {
            if (auto self = weak.lock())
                if (self->delegate_) self->delegate_->loadFailed(*self, error);
        });
        return;
    }
    // Redirects are followed by hand in onResponse, so each hop passes allowNavigation and the
    // redirect limit.
    request.followRedirects = false;
    lastUserAgent_ = context_.userAgent ? context_.userAgent() : std::string();
    HeaderList headers;
    for (const auto& h : request.headers)
        if (findHeader(HeaderList{h}, "User-Agent") == std::nullopt) headers.push_back(h);
    if (!lastUserAgent_.empty()) headers.emplace_back("User-Agent", lastUserAgent_);
    request.headers = headers;
    loading_ = request;
    response_ = UrlResponse{};
    body_.clear();

    // Events of a load that was replaced or stopped are dropped.
    auto current = std::make_shared<std::shared_ptr<UrlConnection>>();
    ConnectionEvents events;
    auto isCurrent = [weak, current](std::shared_ptr<HeadlessWebView>& self) {
        self = weak.lock();
        return self && self->connection_ && self->connection_ == *current;
    };
    events.onResponse = [isCurrent, redirects, addToHistory](const UrlResponse& response) {
        std::shared_ptr<HeadlessWebView> self;
        if (!isCurrent(self)) return;
        auto location = findHeader(response.headers, "Location");
        // A 3xx response without Location is not a redirect: its response and body become the
        // page.
        if (response.status >= 300 && response.status < 400 && location) {
            // Cancelling makes any later events of this hop's connection stale.
            self->cancelLoad();
            auto base = Url::parse(self->loading_.url);
            // Location is resolved against the requested address, so a relative "/next" keeps that
            // address's scheme and host.
            auto next = base ? base->resolve(*location) : std::nullopt;
            if (!next) {
                self->failLoad(UrlError{url_error::badServerResponse, "bad redirect address"});
                return;
            }
            if (redirects + 1 > kMaxRedirects) {
                self->failLoad(UrlError{url_error::tooManyRedirects, "too many redirects"});
                return;
            }
            // A fresh request for the resolved address. Of the original request, only its timeout
            // and cache policy are carried over.
            UrlRequest follow = UrlRequest::get(next->toString(), self->loading_.timeout,
                                                self->loading_.cachePolicy);
            if (self->delegate_ &&
                !self->delegate_->allowNavigation(*self, follow, NavigationKind::redirect)) {
                self->failLoad(
                    UrlError{web_error::frameLoadInterrupted, "frame load interrupted"});
                return;
            }
            // The next hop keeps addToHistory, so only the final address enters the history.
            self->startLoad(follow, NavigationKind::redirect, redirects + 1, addToHistory);
            return;
        }
        // Kept for finishLoad; the body arrives through onData.
        self->response_ = response;
    };
    events.onData = [isCurrent](const std::string& data) {
        std::shared_ptr<HeadlessWebView> self;
        if (isCurrent(self)) self->body_ += data;
    };
    events.onFinished = [isCurrent, addToHistory] {
        std::shared_ptr<HeadlessWebView> self;
        if (!isCurrent(self)) return;
        // The type is checked only at the end. The body already collected is dropped by failLoad.
        if (!showable(self->response_.mimeType)) {
            self->failLoad(UrlError{web_error::frameLoadInterrupted, "frame load interrupted"});
            return;
        }
        self->finishLoad(addToHistory);
    };
    events.onFailed = [isCurrent](const UrlError& error) {
        std::shared_ptr<HeadlessWebView> self;
        if (isCurrent(self)) self->failLoad(error);
    };
    // loadStarted comes before each hop's fetch, redirect hops included.
    if (delegate_) delegate_->loadStarted(*this);
    connection_ = context_.loader->start(request, std::move(events), context_.loop);
    *current = connection_;
}

void HeadlessWebView::finishLoad(bool addToHistory) {
    connection_.reset();
    // The response's own address is preferred. When the loader gives none, the requested address
    // is used.
    pageUrl_ = response_.url.empty() ? loading_.url : response_.url;
    pageStatus_ = response_.status;
    pageMimeType_ = response_.mimeType;
    pageContent_ = std::move(body_);
    body_.clear();
    if (addToHistory) {
        // Forward entries past the current index are cut before the new address is pushed. History
        // a, b, c at index 0, plus d, gives a, d at index 1.
        if (!history_.empty()) history_.resize(historyIndex_ + 1);
        history_.push_back(pageUrl_);
        historyIndex_ = history_.size() - 1;
    }
    if (delegate_) delegate_->loadFinished(*this);
}

void HeadlessWebView::failLoad(const UrlError& error) {
    // Dropping the connection makes loadInProgress false and any late events stale. The shown page
    // stays as it was.
    connection_.reset();
    body_.clear();
    if (delegate_) delegate_->loadFailed(*this, error);
}

}  // namespace platform
}  // namespace velquor
