/*
 * A button element for the browser bar. The constructor reads its size, its click action and its
 * normal and pressed images from JSON, and show places a new button in the bar at an x set by its
 * position, scaled to the bar width. Touch handlers reach the element through a weak pointer and
 * act only for the current button: touch-down lays a glow image over the button, a release fades
 * it, and a release inside runs the custom handler or the ad's action. reset stops the glow
 * animation and detaches everything.
 */
#include "ads/presentation/zlv_browser_control_button.hpp"

#include "ads/core/zlv_core.hpp"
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

ZLVBrowserControlButton::ZLVBrowserControlButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                                 std::int32_t position)
    : ZLVAdElement(ad), position_(position) {
    readSize(dict);
    action_ = ZLVAdAction::parse(jread::textOr(dict, "click_action"), jread::textOr(dict, "click_action_type"));
    addAssetFrom(ad, dict, "image_normal", "image_normal_last_modified", 1);
    addAssetFrom(ad, dict, "image_down", "image_down_last_modified", 2);
}

ZLVBrowserControlButton::~ZLVBrowserControlButton() = default;

// The width is floored first. Exactly 768 or 1024 gives 1.5; otherwise the width over 480 applies,
// capped at 2. Example: 320 gives 0.667, 960 gives 2.0 and 1200 stays at 2.0.
double ZLVBrowserControlButton::scaleForBar(double barWidth) {
    const double width = std::floor(barWidth);
    if (width == 768 || width == 1024) return 1.5;
    return std::min(width / 480.0, 2.0);
}

// Back, forward and stop/reload sit 100 scaled points apart from the left, and close is
// right-aligned with its 80-point width. Example: s = 1 on a 480 bar puts close at 400.
double ZLVBrowserControlButton::xInBar(double s, double barWidth) const {
    switch (position_) {
    case kBack: return 0;
    case kForward: return 100 * s;
    case kStopReload: return 200 * s;
    case kClose: return barWidth - 80 * s;
    default: return 0;
    }
}

// Null once the ad is gone; callers then skip the animation.
pf::Animator* ZLVBrowserControlButton::animator() const {
    auto ad = this->ad();
    return ad ? &ad->core().application().animator() : nullptr;
}

bool ZLVBrowserControlButton::show(pf::View* bar) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!bar) return false;
    // The bar is kept so buttonDown can put the glow into it.
    owner_ = bar->shared_from_this();
    const double barWidth = bar->bounds().width();
    const double s = scaleForBar(barWidth);
    // A button from an earlier show is detached before it is replaced.
    if (button_) button_->detachFromParent();
    button_ = std::make_shared<pf::Button>(
        pf::Rect::make(xInBar(s, barWidth), 0, 80 * s, std::floor(bar->bounds().height())));
    button_->autoresizing = pf::autoresize::none;
    button_->background = pf::Color::clear();
    auto normal = getAsset(1), down = getAsset(2);
    if (normal) button_->setImage(normal->scaledImage(scale_));
    // Only a pressed image whose key differs from the normal one is used; otherwise the button
    // darkens when highlighted.
    const bool ownDownImage = normal && down && normal->key() != down->key();
    if (ownDownImage) button_->setImage(down->scaledImage(scale_), pf::ControlState::highlighted);
    button_->darkensWhenHighlighted = !ownDownImage;
    // The button stays hidden until setVisible shows it.
    button_->hidden = true;
    bar->addChild(button_);
    showChildren(bar);
    // The button's actions reach the element only while it lives and this is
    // still its button.
    std::weak_ptr<ZLVBrowserControlButton*> self = self_;
    auto on = [self](void (ZLVBrowserControlButton::*handler)()) {
        return [self, handler](pf::Button& b, pf::ControlEvent) {
            auto element = self.lock();
            if (element && (*element)->button_.get() == &b) ((*element)->*handler)();
        };
    };
    button_->addAction(pf::ControlEvent::touchUpInside, on(&ZLVBrowserControlButton::buttonPushed));
    button_->addAction(pf::ControlEvent::touchDown, on(&ZLVBrowserControlButton::buttonDown));
    button_->addAction(pf::ControlEvent::touchUpOutside, on(&ZLVBrowserControlButton::buttonUp));
    return true;
}

void ZLVBrowserControlButton::layout(pf::View* bar) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!bar || !button_) return;
    const double barWidth = bar->bounds().width();
    auto frame = button_->frame();
    // Only x is recomputed for the new width; y, size and height keep the values from show.
    frame.origin.x = xInBar(scaleForBar(barWidth), barWidth);
    button_->setFrame(frame);
    if (glow_ && !glow_->hidden) glow_->hidden = true;
}

void ZLVBrowserControlButton::setVisible(bool visible) {
    if (button_) button_->hidden = !visible;
}

void ZLVBrowserControlButton::dimmed() {
    // Drops to 0.3 only from above 0.5, so repeated calls change nothing.
    if (button_ && button_->opacity > 0.5) button_->opacity = 0.3;
}

void ZLVBrowserControlButton::notDimmed() {
    if (button_ && button_->opacity < 1.0) button_->opacity = 1.0;
}

// The new glow is not added to any view here; buttonDown places it. It lets touches pass through.
void ZLVBrowserControlButton::setGlow(std::shared_ptr<pf::Image> image) {
    if (glow_) glow_->detachFromParent();
    glow_ = std::make_shared<pf::ImageView>(std::move(image));
    glow_->contentMode = pf::ContentMode::center;
    glow_->acceptsTouches = false;
}

// Any running fade is cancelled, and the glow is moved to the button's frame at full opacity just
// above the button in the bar.
void ZLVBrowserControlButton::buttonDown() {
    if (!glow_ || !button_ || !owner_) return;
    if (auto* a = animator()) a->cancel(glow_.get());
    glow_->detachFromParent();
    glow_->setFrame(button_->frame());
    glow_->hidden = false;
    glow_->opacity = 1.0;
    owner_->insertChildAbove(glow_, button_.get());
}

void ZLVBrowserControlButton::fadeGlow(double seconds) {
    if (!glow_) return;
    auto* a = animator();
    // Without an animator the glow vanishes at once.
    if (!a) {
        glow_->opacity = 0;
        return;
    }
    pf::Animation fade;
    fade.view = glow_;
    fade.duration = seconds;
    fade.to.alpha = 0.0;
    a->animate(std::move(fade));
}

// The glow fades even when interaction is off. A set handler_ takes precedence over the ad's
// performAction.
void ZLVBrowserControlButton::buttonPushed() {
    fadeGlow(0.5);
    if (!userInteractionEnabled()) return;
    if (handler_) {
        handler_(action_.action, action_.type);
    } else if (auto ad = this->ad()) {
        ad->performAction(action_);
    }
}

void ZLVBrowserControlButton::buttonUp() { fadeGlow(0.2); }

void ZLVBrowserControlButton::freePlaybackResources() {
    if (button_) button_->detachFromParent();
    button_.reset();
}

// The glow animation is cancelled before the glow is detached, then the button and the bar
// reference are released and the base reset runs.
void ZLVBrowserControlButton::reset() {
    if (glow_) {
        if (auto* a = animator()) a->cancel(glow_.get());
        glow_->detachFromParent();
    }
    freePlaybackResources();
    owner_.reset();
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
