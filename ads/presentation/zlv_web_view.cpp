/*
 * Shows an in-app browser inside the ad's container: a textured background, and a page view under
 * a bar that holds a spinner and five control buttons. The constructor fills the button slots and
 * the image assets from the dictionary. show builds the views and starts the load, layout and
 * update place the views again and refresh the bar, and the web view callbacks drive the spinner,
 * the stop/reload swap and the fade-in. Every address, the first one included, passes through
 * decide, and dropPage is the single teardown used by both show and reset.
 */
#include "ads/presentation/zlv_web_view.hpp"

#include "ads/core/zlv_context.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_open_rule.hpp"
#include "platform/application.hpp"
#include "platform/url.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_image.hpp"
#include "platform/thread_check.hpp"

#include <algorithm>
#include <chrono>

namespace velquor {
namespace ads {

namespace pf = platform;

ZLVWebView::ZLVWebView(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVAdElement(ad) {
    readSize(dict);
    using Button = ZLVBrowserControlButton;
    // Stop and reload share the kStopReload kind but live in separate slots. setStopShown shows
    // one of them and hides the other.
    setChild(std::make_shared<Button>(jread::object(dict, "back"), ad, Button::kBack), kBack);
    setChild(std::make_shared<Button>(jread::object(dict, "stop"), ad, Button::kStopReload), kStop);
    setChild(std::make_shared<Button>(jread::object(dict, "reload"), ad, Button::kStopReload), kReload);
    setChild(std::make_shared<Button>(jread::object(dict, "forward"), ad, Button::kForward), kForward);
    setChild(std::make_shared<Button>(jread::object(dict, "close"), ad, Button::kClose), kClose);
    // Each image becomes an asset only when its url key is present and not empty. show copes with
    // either image missing.
    addAssetFrom(ad, dict, "background_bar_image", "background_bar_image_last_modified", kBarImage);
    addAssetFrom(ad, dict, "tiny_glow_image", "tiny_glow_image_last_modified", kGlowImage);
}

ZLVWebView::~ZLVWebView() {
    // The page may outlive the element in a container: it must not call back.
    if (webView_) {
        webView_->setDelegate(nullptr);
        if (webView_->loadInProgress()) webView_->cancelLoad();
    }
}

double ZLVWebView::scaleForContainer(pf::Size container) {
    // Heights of 768 and 1024 get a fixed 1.5. Otherwise the scale is the width over 480, capped
    // at 2: a width of 320 gives 0.667 and 1280 gives 2.
    if (container.height == 768 || container.height == 1024) return 1.5;
    return std::min(container.width / 480.0, 2.0);
}

std::shared_ptr<ZLVBrowserControlButton> ZLVWebView::barButton(std::int64_t slot) const {
    return std::dynamic_pointer_cast<ZLVBrowserControlButton>(getChild(slot));
}

void ZLVWebView::log(int level, const std::string& text) const {
    if (auto ad = this->ad()) ad->core().context().log(level, text);
}

std::int64_t ZLVWebView::nowSeconds() const {
    auto ad = this->ad();
    if (!ad) return 0;
    // The wall clock in whole seconds. With the ad gone this returns 0.
    auto since = ad->core().context().clock().wallNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

void ZLVWebView::dropPage() {
    if (webView_) {
        // A late finish or failure of this page must not reach the next one.
        webView_->setDelegate(nullptr);
        if (webView_->loadInProgress()) webView_->cancelLoad();
        // Any fade still running on the page view is cancelled before the view is released.
        if (auto ad = this->ad()) ad->core().application().animator().cancel(webView_.get());
    }
    for (auto* view : {static_cast<pf::View*>(background_.get()), static_cast<pf::View*>(webView_.get()),
                       static_cast<pf::View*>(browserBar_.get())})
        if (view) view->detachFromParent();
    webView_.reset();
    background_.reset();
    browserBar_.reset();
    barBackgroundImage_.reset();
    spinner_.reset();
}

void ZLVWebView::placeViews(pf::Size container) {
    const double s = scaleForContainer(container);
    // The bar height scales with the container: at scale 1.5 it is 48, and the page view fills the
    // height below it.
    const double barHeight = 32 * s;
    background_->setFrame(pf::Rect::make(0, 0, container.width, container.height));
    browserBar_->setFrame(pf::Rect::make(0, 0, container.width, barHeight));
    webView_->setFrame(pf::Rect::make(0, barHeight, container.width, container.height - barHeight));
    barBackgroundImage_->setFrame(browserBar_->bounds());
    // The spinner is 32 * s square, placed at x 324 * s and centred vertically in the bar.
    spinner_->setFrame(pf::Rect::make(324 * s, barHeight / 2 - 16 * s, 32 * s, 32 * s));
}

bool ZLVWebView::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    if (!container || !ad) return false;
    // The earlier views go first, so calling show again does not stack a second browser.
    dropPage();
    auto& app = ad->core().application();
    const pf::Size size = container->bounds().size;

    browserBar_ = std::make_shared<pf::View>();
    browserBar_->background = pf::Color::clear();
    browserBar_->opaque = true;
    webView_ = app.makeWebView();
    webView_->setDelegate(this);
    webView_->background = pf::Color::black();
    webView_->settings.fitPageToWidth = true;
    webView_->settings.externalMediaPlayback = true;
    webView_->settings.inlineMediaPlayback = true;
    webView_->settings.mediaPlaybackNeedsUserAction = false;
    // The page stays hidden and fully transparent until showWebView fades it in.
    webView_->hidden = true;
    webView_->opacity = 0;
    background_ = std::make_shared<pf::View>();
    background_->opaque = true;
    background_->background = pf::Color::scrollViewTexturedBackground();
    auto barImage = getAsset(kBarImage);
    barBackgroundImage_ = std::make_shared<pf::ImageView>(barImage ? barImage->image() : nullptr);
    barBackgroundImage_->contentMode = pf::ContentMode::scaleToFill;
    browserBar_->addChild(barBackgroundImage_);
    spinner_ = std::make_shared<pf::ActivityIndicator>();
    spinner_->setStyle(pf::IndicatorStyle::gray);
    spinner_->startSpinning();
    browserBar_->addChild(spinner_);
    placeViews(size);
    // The container keeps its aspect, and the browser follows the container's
    // size at once (the next tick lays it out anew).
    container->contentMode = pf::ContentMode::aspectFit;
    background_->autoresizing = pf::autoresize::fill;
    webView_->autoresizing = pf::autoresize::fill;
    browserBar_->autoresizing = pf::autoresize::flexibleWidth;

    // Added in this order, the bar sits above the page and the page above the background.
    container->addChild(background_);
    container->addChild(webView_);
    container->addChild(browserBar_);
    showChildren(browserBar_.get());
    auto glowAsset = getAsset(kGlowImage);
    auto glow = glowAsset ? glowAsset->image() : nullptr;
    for (auto slot : {kBack, kStop, kReload, kForward, kClose})
        if (auto button = barButton(slot)) {
            button->setGlow(glow);
            // Reload starts hidden and stop visible, because a load is about to begin.
            button->setVisible(slot != kReload);
        }
    // This is the start time for the three-second fallback in update.
    createdAt_ = nowSeconds();

    // The own load, last: its events find the views in place. An address that
    // is no page is handled by the rule here, and the empty page loads instead.
    if (!url_.empty() && !pf::Url::parse(url_)) {
        log(zlv_level::warning, "In-App Webview built a nil URL. This is probably because of invalid characters in "
                                "the URL string: " + url_);
    }
    std::string address = "about:blank";
    // The empty page loads when url_ does not parse or decide refuses it. If url_ is an app
    // address, decide has already opened it outside.
    if (pf::Url::parse(url_) && decide(url_)) address = url_;
    webView_->load(pf::UrlRequest::get(address, 60.0));
    return true;
}

void ZLVWebView::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!container || !webView_) return;
    placeViews(container->bounds().size);
    layoutChildren(browserBar_.get());
}

void ZLVWebView::update(pf::View*) {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    if (!ad || !webView_) return;
    // After more than three seconds the page is shown even without a finished load: if it was
    // created at 100, the fade starts once now reaches 104.
    if (createdAt_ < nowSeconds() - 3) showWebView();
    if (auto back = barButton(kBack)) webView_->hasBack() ? back->notDimmed() : back->dimmed();
    if (auto forward = barButton(kForward)) webView_->hasForward() ? forward->notDimmed() : forward->dimmed();
    auto& app = ad->core().application();
    // On systems that compare at or above "9.0", a window whose bounds differ from the
    // background's triggers a new layout against the window's view.
    if (app.device().compareSystemVersion("9.0") >= 0 && app.window().bounds() != background_->bounds())
        layout(app.window().view().get());
}

void ZLVWebView::showWebView() {
    // Only a hidden page is faded in, so repeated calls from update and loadFinished start a
    // single fade.
    if (!webView_ || !webView_->hidden) return;
    webView_->hidden = false;
    auto ad = this->ad();
    if (!ad) {
        // Without an ad there is no animator, so the page is shown at full opacity at once.
        webView_->opacity = 1.0;
        return;
    }
    pf::Animation fadeIn;
    fadeIn.view = webView_;
    fadeIn.duration = 0.5;
    fadeIn.to.alpha = 1.0;
    ad->core().application().animator().animate(std::move(fadeIn));
}

void ZLVWebView::showSpinner(bool spinning) {
    if (!spinner_) return;
    spinner_->hidden = !spinning;
    if (spinning)
        spinner_->startSpinning();
    else
        spinner_->stopSpinning();
}

void ZLVWebView::setStopShown(bool stopShown) {
    if (auto stop = barButton(kStop)) stop->setVisible(stopShown);
    if (auto reload = barButton(kReload)) reload->setVisible(!stopShown);
}

// The navigation kind is ignored. Every request is judged by decide alone.
bool ZLVWebView::allowNavigation(pf::WebView&, const pf::UrlRequest& request, pf::NavigationKind) {
    return decide(request.url);
}

bool ZLVWebView::decide(const std::string& url) {
    auto ad = this->ad();
    if (!ad) return false;
    if (!pf::Url::parse(url)) {
        log(zlv_level::warning, "In-App Webview was told to open a nil URL.");
        return false;
    }
    // Web and in-page routes load here. App and confirm routes are handed to openOutsideByRule and
    // blocked in this view, and never falls through to the warning below.
    switch (routeOfAddress(url, ad->core().application())) {
    case ZLVAddressRoute::web:
    case ZLVAddressRoute::inPage:
        return true;
    case ZLVAddressRoute::app:
    case ZLVAddressRoute::confirm:
        log(zlv_level::info, "In-App Webview will try to open an external app url: " + url);
        openOutsideByRule(url, ad->core());
        return false;
    case ZLVAddressRoute::never:
        break;
    }
    log(zlv_level::warning, "In-App Webview wants to open a url (" + url +
                                "), but it's not an http url or a supported app url.");
    return false;
}

void ZLVWebView::loadFinished(pf::WebView&) {
    showSpinner(false);
    setStopShown(false);
    showWebView();
}

void ZLVWebView::loadFailed(pf::WebView&, const pf::UrlError& error) {
    showSpinner(false);
    // Cancelled and interrupted loads end quietly. Other failures log url_, not the address that
    // actually failed.
    if (error.code == pf::url_error::cancelled || error.code == pf::web_error::frameLoadInterrupted) return;
    log(zlv_level::warning,
        "In-App Webview failed to open the last issued URL, which was built from the string: " + url_);
}

void ZLVWebView::browserStop() {
    if (!webView_) return;
    // Stopping swaps in the reload button here, without waiting for a finish callback.
    webView_->cancelLoad();
    showSpinner(false);
    setStopShown(false);
}

void ZLVWebView::browserReload() {
    if (!webView_) return;
    // The spinner and the stop button are shown now, and loadFinished hides them again.
    webView_->reloadPage();
    showSpinner(true);
    setStopShown(true);
}

void ZLVWebView::browserBack() {
    if (!webView_ || !webView_->hasBack()) return;
    showSpinner(true);
    // The spinner is shown only when there is history to move through.
    webView_->historyBack();
}

void ZLVWebView::browserForward() {
    if (!webView_ || !webView_->hasForward()) return;
    showSpinner(true);
    webView_->historyForward();
}

void ZLVWebView::browserWillClose() {
    if (!webView_) return;
    if (webView_->loadInProgress()) webView_->cancelLoad();
    // The delegate is cleared before the blank load, so that load's callbacks do not reach this
    // element.
    webView_->setDelegate(nullptr);
    webView_->load(pf::UrlRequest::get("about:blank", 60.0, pf::CachePolicy::reloadIgnoringLocalCache));
}

void ZLVWebView::reset() {
    // The views go before the children are reset.
    dropPage();
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
