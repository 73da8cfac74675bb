/*
 * Builds the two buttons laid over a playing ad video from their dictionaries and connects them to
 * the ad. Each make returns null when its dictionary does not qualify. show creates the platform
 * button hidden in the container, and updatePosition, called with the playback position, fades it
 * in once the position passes delay_. Taps reach buttonPushed through a closure guarded by the
 * weak alive_ token, so a tap after the element is destroyed does nothing. The skip button may
 * raise a warning alert whose actions first check that the same play is still running, and reset
 * takes down the alert and views before the base resets the children.
 */
#include "ads/presentation/zlv_video_buttons.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

// Logging goes through the ad's core, so once the ad has been released the message is dropped.
void logTo(const std::shared_ptr<ZLVAd>& ad, int level, const std::string& text) {
    if (ad) ad->core().context().log(level, text);
}

}  // namespace

// The skip button.

std::shared_ptr<ZLVSkipVideoButton> ZLVSkipVideoButton::make(const nlohmann::json& dict,
                                                             const std::shared_ptr<ZLVAd>& ad) {
    // A missing or false "enabled" yields no button at all.
    if (!jread::boolean(dict, "enabled")) return nullptr;
    return std::make_shared<ZLVSkipVideoButton>(dict, ad);
}

// Without a "delay" the button may appear at the first position above 0.
ZLVSkipVideoButton::ZLVSkipVideoButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, 0, true), delay_(jread::number(dict, "delay").value_or(0)) {}

bool ZLVSkipVideoButton::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    // A missing container is not a failure and true is still returned, but no button exists, so
    // updatePosition and taps have nothing to act on.
    if (!container) return true;
    const pf::Size size = container->bounds().size;
    // Pinned to the top-right corner: with a container 480 wide and width_ 40, the frame starts at
    // x 440.
    button_ = std::make_shared<pf::Button>(pf::Rect::make(size.width - width_, 0, width_, height_));
    button_->autoresizing = pf::autoresize::flexibleLeftMargin | pf::autoresize::flexibleBottomMargin;
    button_->imageContentMode = pf::ContentMode::scaleToFill;  // the picture stretched over the button
    setButtonPictures(*button_, *this, scale_);
    container->addChild(button_);
    showChildren(container);
    // The button is hidden after it is added, so it appears only through the fade in
    // updatePosition.
    button_->hidden = true;
    // The closure holds a raw this. The weak copy of alive_ expires when this object is destroyed,
    // which stops a late tap from running buttonPushed.
    std::weak_ptr<int> alive = alive_;
    button_->addAction(pf::ControlEvent::touchUpInside, [this, alive](pf::Button&, pf::ControlEvent) {
        if (!alive.expired()) buttonPushed();
    });
    return true;
}

void ZLVSkipVideoButton::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (enabled_) layoutChildren(container);
}

void ZLVSkipVideoButton::updatePosition(double position) {
    // Only a button that is still hidden is faded in, and only strictly past the delay: with
    // delay_ 5, position 5.0 does nothing and 5.1 starts the fade.
    if (position <= delay_ || !button_ || !button_->hidden || !enabled_) return;
    if (auto* app = applicationOf(ad())) fadeIn(*app, button_, 1.0, 0.5);
}

void ZLVSkipVideoButton::buttonPushed() {
    auto ad = this->ad();
    // The trace is logged even when the tap is then ignored.
    logTo(ad, zlv_level::trace, "Skipping the ad video, switching to the companion ad");
    if (!userInteractionEnabled() || !ad) return;
    const ZLVAdPlay play = ad->play();
    // A rewarded play whose first view is not complete is paused and warned about instead of
    // skipped. Every other play skips at once.
    if (play.reward && !play.completedFirstView) {
        ad->pauseAd(true);
        warn(ad);
        return;
    }
    ad->skipAd();
}

// The warning's buttons act on the play that raised it (not on whatever ad is
// active when they are pressed), and the warning goes when that play ends.
void ZLVSkipVideoButton::warn(const std::shared_ptr<ZLVAd>& ad) {
    // Any earlier warning goes first, so only one alert handle is ever tracked.
    dismissWarning();
    std::weak_ptr<ZLVAd> weakAd = ad;
    const std::string session = ad->play().sessionGuid;
    // Returns the ad only while it is alive, still on the session that raised the warning and in
    // state 2. Otherwise the alert's buttons do nothing.
    auto samePlay = [weakAd, session]() -> std::shared_ptr<ZLVAd> {
        auto a = weakAd.lock();
        if (!a || a->play().sessionGuid != session || a->state() != 2) return nullptr;
        return a;
    };
    std::weak_ptr<int> alive = alive_;
    // Clears the stored handle when the user closes the alert with one of its buttons, so a later
    // dismissWarning does not try to dismiss an alert that is already gone. The alive_ check skips
    // this if the button object has been destroyed.
    auto forget = [this, alive] {
        if (!alive.expired()) alertHandle_ = 0;
    };
    alert_ = ZLVAlert::make(kAlertTitle, kAlertMessage);
    alert_->addActionWithTitle("Get Reward", [samePlay, forget](const ZLVAlertAction*) {
        forget();
        if (auto a = samePlay()) {
            a->unlockPause();
            a->resumeAd();
        }
    });
    alert_->addActionWithTitle("Skip Video", [samePlay, forget](const ZLVAlertAction*) {
        forget();
        if (auto a = samePlay()) a->skipAd();
    });
    auto& app = ad->core().application();
    // The returned handle is kept so that dismissWarning or reset can take the alert down. The
    // last argument is the device's comparison of its system version with "8.0".
    alertHandle_ = alert_->show(app.alerts(), ad->core().viewController(), app.device().compareSystemVersion("8.0"));
}

void ZLVSkipVideoButton::dismissWarning() {
    if (alertHandle_ == 0) return;
    if (auto* app = applicationOf(ad())) app->alerts().dismiss(alertHandle_);
    // The handle is cleared even when no application is reachable, so the next warning starts
    // clean.
    alertHandle_ = 0;
}

void ZLVSkipVideoButton::reset() {
    // The warning goes before the views, so a reset button leaves no alert behind.
    dismissWarning();
    if (button_) button_->detachFromParent();
    button_.reset();
    ZLVViewElement::reset();
}

// The engagement button.

bool ZLVInVideoEngagementButton::usable(const nlohmann::json& dict) {
    // All the checks must pass. For the label, an HTML label alone is enough without a plain one.
    return jread::boolean(dict, "enabled") && !jread::textOr(dict, "click_action").empty() &&
           !jread::textOr(dict, "click_action_type").empty() &&
           (!jread::textOr(dict, "label").empty() || !jread::textOr(dict, "label_html").empty());
}

std::shared_ptr<ZLVInVideoEngagementButton> ZLVInVideoEngagementButton::make(const nlohmann::json& dict,
                                                                             const std::shared_ptr<ZLVAd>& ad) {
    if (!usable(dict)) return nullptr;
    // Without an application the version check is skipped and the button is still built.
    if (auto* app = applicationOf(ad); app && app->device().compareSystemVersion("5.0") < 0) return nullptr;
    return std::make_shared<ZLVInVideoEngagementButton>(dict, ad);
}

ZLVInVideoEngagementButton::ZLVInVideoEngagementButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, 0, true),
      labelHtml_(jread::textOr(dict, "label_html")),
      delay_(jread::number(dict, "delay").value_or(0)) {}

ZLVInVideoEngagementButton::~ZLVInVideoEngagementButton() {
    // Unhooks the label view's delegate so that a load finishing after destruction does not call
    // into this object.
    if (labelView_) labelView_->setDelegate(nullptr);
}

std::string ZLVInVideoEngagementButton::labelPage(const std::string& label) {
    // The label is centred in a table cell and kept on one line by nowrap, so the page's
    // scrollWidth after loading is the width the label needs.
    return "<html><head><style type='text/css'>html,body{margin:0;width:100%;height:100%;font-family:'helvetica';"
           "font-size:14px;white-space:nowrap;}html{display:table;}body{display:table-cell;vertical-align:middle;"
           "padding:0px;text-align:center;-webkit-text-size-adjust:none;}</style></head><body>" +
           label + "</body></html>";
}

bool ZLVInVideoEngagementButton::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    // The base show runs first, so children are shown even when the early return below follows.
    ZLVViewElement::show(container);
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    if (!container || !app) return true;
    const pf::Size size = container->bounds().size;
    logTo(ad, zlv_level::info, zlvFormat("engagement width = %g, height=%g", size.width, size.height));
    // Starts kWidth wide in the bottom-right corner. loadFinished later resizes it to the label's
    // width.
    button_ = std::make_shared<pf::Button>(pf::Rect::make(size.width - kWidth, size.height - height_, kWidth, height_));
    button_->background = pf::Color::clear();
    button_->autoresizing = pf::autoresize::flexibleLeftMargin | pf::autoresize::flexibleTopMargin;
    labelView_ = app->makeWebView();
    labelView_->setFrame(button_->bounds());
    labelView_->background = pf::Color::clear();
    labelView_->opaque = false;
    // The label view takes no touches, so taps over the label reach the button's action.
    labelView_->acceptsTouches = false;
    labelView_->setDelegate(this);
    std::string text = labelHtml_;
    // label_html wins. The plain label is used, and logged, only when label_html is empty.
    if (text.empty()) {
        text = label_;
        logTo(ad, zlv_level::info, "In-Video Engagement Button Label = " + text);
    }
    labelView_->loadHtml(labelPage(text), "");
    setButtonPictures(*button_, *this, scale_, pf::EdgeInsets{0, 14, 0, 14});
    button_->addChild(labelView_);
    button_->hidden = true;
    container->addChild(button_);
    std::weak_ptr<int> alive = alive_;
    button_->addAction(pf::ControlEvent::touchUpInside, [this, alive](pf::Button&, pf::ControlEvent) {
        if (!alive.expired()) buttonPushed();
    });
    return true;
}

void ZLVInVideoEngagementButton::loadFinished(pf::WebView& view) {
    std::weak_ptr<int> alive = alive_;
    // The width arrives asynchronously. The alive_ check drops it if the button was destroyed in
    // the meantime, and a missing result is ignored.
    view.evaluateScript("document.documentElement.scrollWidth", [this, alive](const std::optional<std::string>& r) {
        if (alive.expired() || !r) return;
        try {
            // A result that does not parse as a number makes stod throw, which is swallowed, so
            // the button keeps its current width.
            fitWidth(std::stod(*r));
        } catch (const std::exception&) {
        }
    });
}

void ZLVInVideoEngagementButton::fitWidth(double width) {
    if (!button_ || width <= 0) return;
    const pf::Rect old = button_->frame();
    // Keeps the right edge: an old frame at x 630 and width 170, with a page width of 200, gives x
    // 600 and width 200, still ending at 800.
    button_->setFrame(pf::Rect::make(old.origin.x - (width - old.width()), old.origin.y, width, old.height()));
    if (labelView_) labelView_->setFrame(button_->bounds());
}

void ZLVInVideoEngagementButton::updatePosition(double position) {
    // This is the same gate as the skip button's, but the fade call here passes 1.0 where the skip
    // button passes 0.5.
    if (position <= delay_ || !button_ || !button_->hidden || !enabled_) return;
    if (auto* app = applicationOf(ad())) fadeIn(*app, button_, 1.0, 1.0);
}

void ZLVInVideoEngagementButton::buttonPushed() {
    auto ad = this->ad();
    logTo(ad, zlv_level::trace, "ZLVInVideoEngagementButton button pushed");
    if (!userInteractionEnabled() || !ad) return;
    // At most one event fires, chosen by event_. The ad's action is then performed whether or not
    // an event matched.
    if (sameWord(event_, "info"))
        ad->onEventInfo();
    else if (sameWord(event_, "download"))
        ad->onEventDownload();
    else if (sameWord(event_, "in_video_engagement"))
        ad->onEventInVideoEngagement();
    ad->performAction(action_);
}

void ZLVInVideoEngagementButton::freePlaybackResources() {
    // Later calls do nothing once the label view is gone. The button itself stays until reset.
    if (!labelView_) return;
    labelView_->setDelegate(nullptr);
    labelView_->cancelLoad();
    labelView_->detachFromParent();
    labelView_.reset();
}

void ZLVInVideoEngagementButton::reset() {
    // The label view goes first, so its delegate is cleared before the button it sits in is
    // detached.
    freePlaybackResources();
    if (button_) button_->detachFromParent();
    button_.reset();
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
