/*
 * Builds the reward pop-ups shown before and after a rewarded video: a background filling the
 * container with a centred logo, and a centred dialog holding an image, a logo, a label and its
 * buttons. Each popup reads sizes, label templates, colours and image assets from its JSON when
 * constructed, and builds views only in show, which first drops any earlier ones. Buttons attach
 * to the dialog and forward taps to a handler or the ad's action; layout and update reposition
 * after the container changes, and reset detaches everything.
 */
#include "ads/presentation/zlv_rwdx_popup.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "platform/application.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"
#include "platform/thread_check.hpp"

#include <algorithm>
#include <cmath>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

std::string replaceAll(std::string text, const std::string& token, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the token is not
    // replaced again.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// The colour of a hex text that is present and parses.
std::optional<pf::Color> colorOf(const std::string& text) {
    // Empty text counts as absent rather than being parsed; otherwise the utility's answer is
    // returned as it is.
    if (text.empty()) return std::nullopt;
    return ZLVUtilities::colorWithHexString(text);
}

pf::Shadow offsetShadow(pf::Color color) { return pf::Shadow{color, pf::Size{1, 1}, 1.0, 0}; }

}  // namespace

std::string rwdxLabelText(bool pre, const std::string& rewardTemplate, const std::string& fractionTemplate,
                          std::int32_t videosPerReward, std::int32_t balanceAtStart, std::int32_t creditsNeeded) {
    const std::int64_t v = videosPerReward, s = balanceAtStart;
    const bool fraction = pre ? creditsNeeded >= 2 : v - s >= 2;
    // The post balance is one less, and neither goes below zero. Example: 3 videos per reward and
    // a start balance of 1 give 2 in the pre text and 1 in the post text, which uses the fraction
    // template because 3 - 1 >= 2.
    const std::int64_t balance = std::max<std::int64_t>(pre ? v - s : v - s - 1, 0);
    std::string text = fraction ? fractionTemplate : rewardTemplate;
    text = replaceAll(std::move(text), "[VIDEO_CREDIT_BALANCE]", std::to_string(balance));
    return replaceAll(std::move(text), "[VIDEOS_PER_REWARD]", std::to_string(v));
}

// ZLVRWDXButton

ZLVRWDXButton::ZLVRWDXButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad)
    : ZLVAdElement(ad), position_(position) {
    readSize(dict);
    enabled_ = jread::boolean(dict, "enabled");
    label_ = jread::textOr(dict, "label");
    labelRgba_ = jread::textOr(dict, "label_rgba");
    labelShadowRgba_ = jread::textOr(dict, "label_shadow_rgba");
    action_ = ZLVAdAction::parse(jread::textOr(dict, "click_action"), jread::textOr(dict, "click_action_type"));
    // A disabled button registers no images, so its view gets no background image.
    if (enabled_) {
        addAssetFrom(ad, dict, "image_normal", "image_normal_last_modified", 1);
        addAssetFrom(ad, dict, "image_down", "image_down_last_modified", 2);
    }
}

bool ZLVRWDXButton::show(pf::View* dialog) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!dialog) return true;
    const double dw = dialog->bounds().width(), dh = dialog->bounds().height();
    double x = 0;
    switch (position_) {
    // Buttons sit 10 points either side of the dialog's centre line: with a 300-wide dialog and a
    // 100-wide button, left starts at 40, right at 160, centre at 100.
    case kLeft: x = dw / 2 - width_ - 10; break;
    case kRight: x = dw / 2 + 10; break;
    case kCentre: x = dw / 2 - width_ / 2; break;
    default: break;
    }
    // Any earlier button view is detached first so repeated show calls do not stack buttons.
    if (button_) button_->detachFromParent();
    // Placed at three quarters of the dialog height less 10, truncated: a 200-high dialog gives y
    // = 140.
    button_ = std::make_shared<pf::Button>(pf::Rect::make(x, std::trunc(dh - dh / 4 - 10), width_, height_));
    button_->autoresizing = pf::autoresize::none;
    button_->titleFont = pf::Font{"Helvetica-Bold", 16.0, true};
    button_->backgroundContentMode = pf::ContentMode::aspectFit;
    auto normal = getAsset(1), down = getAsset(2);
    if (normal) button_->setBackgroundImage(normal->scaledImage(scale_));
    // A distinct pressed image replaces the default highlight darkening; the same asset under both
    // slots counts as none.
    const bool ownDownImage = normal && down && normal->key() != down->key();
    if (ownDownImage) button_->setBackgroundImage(down->scaledImage(scale_), pf::ControlState::highlighted);
    button_->darkensWhenHighlighted = !ownDownImage;
    dialog->addChild(button_);
    std::weak_ptr<ZLVRWDXButton*> self = self_;
    button_->addAction(pf::ControlEvent::touchUpInside, [self](pf::Button& b, pf::ControlEvent) {
        auto element = self.lock();
        // Taps from a button view that has since been replaced are ignored, as is any tap once the
        // element is gone.
        if (element && (*element)->button_.get() == &b) (*element)->buttonPushed();
    });
    if (!label_.empty()) {
        button_->setTitle(label_);
        // White by default when the colour text is missing or does not parse; a shadow is added
        // only for a valid colour.
        button_->setTitleColor(colorOf(labelRgba_).value_or(pf::Color::white()));
        if (auto shadow = colorOf(labelShadowRgba_)) button_->titleShadow = offsetShadow(*shadow);
    }
    return true;
}

void ZLVRWDXButton::buttonPushed() {
    if (!userInteractionEnabled()) return;
    // A handler set on the button takes precedence over the ad performing the parsed action.
    if (handler_) {
        handler_(action_.action, action_.type);
    } else if (auto ad = this->ad()) {
        ad->performAction(action_);
    }
}

void ZLVRWDXButton::reset() {
    if (button_) button_->detachFromParent();
    button_.reset();
    ZLVViewElement::reset();
}

// The pop-ups

ZLVRWDXPopup::ZLVRWDXPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, bool pre)
    : ZLVAdElement(ad), pre_(pre) {
    const auto& dialog = jread::object(dict, "dialog");
    readSize(dialog);
    labelReward_ = jread::textOr(dialog, "label_reward");
    labelFraction_ = jread::textOr(dialog, "label_fraction");
    labelRgba_ = jread::textOr(dialog, "label_rgba");
    labelShadowRgba_ = jread::textOr(dialog, "label_shadow_rgba");
    const auto& logo = jread::object(dialog, "logo");
    dialogLogoWidth_ = jread::int32(logo, "width");
    dialogLogoHeight_ = jread::int32(logo, "height");
    dialogLogoScale_ = jread::int32(logo, "scale");
    const auto& backgroundLogo = jread::object(dict, "background_logo");
    backgroundLogoWidth_ = jread::int32(backgroundLogo, "width");
    backgroundLogoHeight_ = jread::int32(backgroundLogo, "height");
    backgroundLogoScale_ = jread::int32(backgroundLogo, "scale");
    addAssetFrom(ad, dialog, "image", "image_last_modified", slot(19, 20));
    addAssetFrom(ad, dict, "background_image", "background_image_last_modified", slot(21, 23));
    addAssetFrom(ad, backgroundLogo, "image", "image_last_modified", slot(22, 24));
    addAssetFrom(ad, logo, "image", "image_last_modified", slot(25, 26));
    // Pre popups get a no button on the left and a yes button on the right; post popups only a
    // centred done button.
    if (pre) {
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_no"), ZLVRWDXButton::kLeft, ad), kNoSlot);
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_yes"), ZLVRWDXButton::kRight, ad), kYesSlot);
    } else {
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_done"), ZLVRWDXButton::kCentre, ad),
                 kDoneSlot);
    }
}

ZLVRWDXPopup::~ZLVRWDXPopup() = default;

std::shared_ptr<ZLVRWDXPrePopup> ZLVRWDXPrePopup::make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) {
    // No "dialog" object means no popup at all, so callers get null instead of an empty one.
    if (!jread::has(dict, "dialog")) return nullptr;
    return std::make_shared<ZLVRWDXPrePopup>(dict, ad);
}

std::shared_ptr<ZLVRWDXPostPopup> ZLVRWDXPostPopup::make(const nlohmann::json& dict,
                                                         const std::shared_ptr<ZLVAd>& ad) {
    if (!jread::has(dict, "dialog")) return nullptr;
    return std::make_shared<ZLVRWDXPostPopup>(dict, ad);
}

std::string ZLVRWDXPopup::labelText() const {
    std::int32_t v = 0, s = 0, needed = 0;
    // With no ad, zone or currency all three stay 0, which gives the reward template with both
    // counts 0.
    if (auto ad = this->ad()) {
        auto play = ad->play();
        auto currency = play.activeZone ? play.activeZone->currency() : nullptr;
        if (currency) {
            v = currency->videosPerReward();
            s = play.videoCreditBalanceAtStart;
            needed = currency->checkReward();
        }
    }
    return rwdxLabelText(pre_, labelReward_, labelFraction_, v, s, needed);
}

std::shared_ptr<pf::ImageView> ZLVRWDXPopup::imageView(std::int64_t slot, double scale) const {
    auto asset = getAsset(slot);
    // A missing asset still gives an image view, an empty one, so placeViews can always set its
    // frame.
    return std::make_shared<pf::ImageView>(asset ? asset->scaledImage(scale) : nullptr);
}

void ZLVRWDXPopup::placeViews(pf::Size container) {
    const double cx = container.width / 2, cy = container.height / 2;
    background_->setFrame(pf::Rect::make(0, 0, container.width, container.height));
    backgroundLogo_->setFrame(pf::Rect::make(cx - backgroundLogoWidth_ / 2, cy - backgroundLogoHeight_ / 2,
                                             backgroundLogoWidth_, backgroundLogoHeight_));
    // The dialog is centred: a 320x480 container and a 280x200 dialog put it at (20, 140).
    dialog_->setFrame(pf::Rect::make(cx - width_ / 2, cy - height_ / 2, width_, height_));
    dialogBackground_->setFrame(pf::Rect::make(0, 0, width_, height_));
    dialogLogo_->setFrame(pf::Rect::make(width_ / 2 - dialogLogoWidth_ / 2, height_ / 2 - dialogLogoHeight_ / 2,
                                         dialogLogoWidth_, dialogLogoHeight_));
}

bool ZLVRWDXPopup::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    if (!container || !ad) return false;
    // Dropping first keeps repeated show calls from stacking a second set of views.
    dropViews();
    background_ = std::make_shared<pf::View>();
    background_->background = pf::Color::scrollViewTexturedBackground();
    backgroundLogo_ = imageView(slot(22, 24), backgroundLogoScale_);
    dialog_ = std::make_shared<pf::View>();
    dialog_->opaque = false;
    dialogBackground_ = imageView(slot(19, 20), scale_);
    dialogLogo_ = imageView(slot(25, 26), dialogLogoScale_);
    placeViews(container->bounds().size);

    // The label fills the dialog's top with a 5-point inset; a 200-high dialog gives it a height
    // of 70.
    labelView_ = std::make_shared<pf::Label>(pf::Rect::make(5, 5, width_ - 10, height_ / 2 - 30));
    labelView_->background = pf::Color::clear();
    labelView_->alignment = pf::TextAlignment::center;
    labelView_->shrinkToFit = true;
    labelView_->font = pf::Font{"Helvetica-Bold", 15.0, true};
    labelView_->text = labelText();
    // Pre popups allow three lines, post popups four, and only the post label is opaque.
    labelView_->lines = pre_ ? 3 : 4;
    labelView_->opaque = !pre_;
    if (!labelView_->text.empty()) {
        // Black by default when the colour text is missing or does not parse; colours are set only
        // for a non-empty label.
        labelView_->textColor = colorOf(labelRgba_).value_or(pf::Color::black());
        if (auto shadow = colorOf(labelShadowRgba_)) labelView_->shadow = offsetShadow(*shadow);
    }

    dialog_->addChild(dialogBackground_);
    dialog_->addChild(dialogLogo_);
    dialog_->addChild(labelView_);
    container->addChild(background_);
    container->addChild(backgroundLogo_);
    container->addChild(dialog_);

    auto& animator = ad->core().application().animator();
    // Starts fully transparent so the fade rises from 0 to 1 over 0.4 seconds while the scale
    // bounces from nearly zero past 1.1 and 0.9 to 1.
    dialog_->opacity = 0;
    pf::Animation fadeIn;
    fadeIn.view = dialog_;
    fadeIn.duration = 0.4;
    fadeIn.to.alpha = 1.0;
    animator.animate(std::move(fadeIn));
    pf::KeyframeAnimation bounce;
    bounce.view = dialog_;
    bounce.property = pf::AnimatedProperty::scale;
    bounce.keyPath = "transform.scale";
    bounce.key = "bounce";
    bounce.duration = 0.4;
    bounce.values = {0.01, 1.1, 0.9, 1.0};
    bounce.keyTimes = {0, 0.5, 0.75, 1.0};
    bounce.curve = pf::Curve::easeInOut;
    bounce.fillMode = pf::FillMode::both;
    bounce.removedOnCompletion = true;
    animator.animate(std::move(bounce));

    // Buttons are shown inside the dialog, so their positions come from the dialog's size, not the
    // container's.
    return showChildren(dialog_.get());
}

void ZLVRWDXPopup::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!container || !dialog_) return;
    placeViews(container->bounds().size);
    layoutChildren(dialog_.get());
}

void ZLVRWDXPopup::update(pf::View*) {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    if (!ad || !background_) return;
    auto& app = ad->core().application();
    // On systems at or past "9.0", window bounds that no longer match the background bring a
    // relayout against the window's view.
    if (app.device().compareSystemVersion("9.0") >= 0 && app.window().bounds() != background_->bounds())
        layout(app.window().view().get());
}

void ZLVRWDXPopup::dropViews() {
    // Animations on the dialog are cancelled before it is detached.
    if (dialog_)
        if (auto ad = this->ad()) ad->core().application().animator().cancel(dialog_.get());
    // Only the three top-level views need detaching; the image and label views leave with the
    // dialog.
    for (pf::View* view : {static_cast<pf::View*>(dialog_.get()), static_cast<pf::View*>(background_.get()),
                           static_cast<pf::View*>(backgroundLogo_.get())})
        if (view) view->detachFromParent();
    dialog_.reset();
    background_.reset();
    backgroundLogo_.reset();
    dialogBackground_.reset();
    dialogLogo_.reset();
    labelView_.reset();
}

void ZLVRWDXPopup::reset() {
    dropViews();
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
