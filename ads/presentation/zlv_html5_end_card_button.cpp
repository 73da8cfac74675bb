/*
 * Runs a close or replay button over the HTML5 end card. show() builds a clear picture button
 * pinned to the top-right corner for position 1 and to the top-left for any other position.
 * layout() keeps it there. A tap hands the action to the ad once and turns touches off until the
 * next show().
 */
#include "ads/presentation/zlv_html5_end_card_button.hpp"

#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

ZLVHTML5EndCardButton::ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                             std::int32_t position)
    : ZLVButtonElement(dict, ad, position, true) {
    // Overrides the dictionary's "enabled", so show() always builds the button when it gets a
    // container.
    enabled_ = true;
}

bool ZLVHTML5EndCardButton::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!enabled_ || !container) return true;
    // A second show() first detaches the earlier button, so the container holds one at a time.
    if (button_) button_->detachFromParent();
    button_ = std::make_shared<pf::Button>();
    button_->background = pf::Color::clear();
    button_->opaque = false;
    // The container width is cut to whole points: at 375.6 wide with width_ 40, x is 375 - 40 =
    // 335.
    const double x = position_ == 1 ? static_cast<std::int32_t>(container->bounds().width()) - width_ : 0;
    button_->setFrame(pf::Rect::make(x, 0, width_, height_));
    button_->autoresizing = position_ == 1 ? (pf::autoresize::flexibleLeftMargin | pf::autoresize::flexibleBottomMargin)
                                           : (pf::autoresize::flexibleRightMargin | pf::autoresize::flexibleBottomMargin);
    setButtonPictures(*button_, *this, scale_);
    container->addChild(button_);
    showChildren(container);
    std::weak_ptr<int> alive = alive_;
    button_->addAction(pf::ControlEvent::touchUpInside, [this, alive](pf::Button&, pf::ControlEvent) {
        if (!alive.expired()) buttonPushed();
    });
    setUserInteractionEnabled(true);
    return true;
}

void ZLVHTML5EndCardButton::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!button_ || !container) return;
    // Uses the frame's width rather than the bounds, and sets the frame only when the button is
    // off its place. Positions other than 0 and 1 are never moved.
    const double right = container->frame().width() - width_;
    if (position_ == 1 && button_->frame().origin.x != right)
        button_->setFrame(pf::Rect::make(right, 0, width_, height_));
    else if (position_ == 0 && button_->frame().origin.x != 0)
        button_->setFrame(pf::Rect::make(0, 0, width_, height_));
}

void ZLVHTML5EndCardButton::setVisible(bool visible) {
    // Only hides; setVisible(true) leaves a hidden button hidden.
    if (button_ && !visible) button_->hidden = true;
}

void ZLVHTML5EndCardButton::setAlpha(double alpha) {
    if (button_) button_->opacity = alpha;
}

void ZLVHTML5EndCardButton::buttonPushed() {
    auto ad = this->ad();
    if (!ad || !userInteractionEnabled()) return;
    ad->performAction(action_);
    // Touches go off after the action, so repeated taps before the next show() are ignored.
    setUserInteractionEnabled(false);
}

void ZLVHTML5EndCardButton::freePlaybackResources() {
    if (button_) button_->detachFromParent();
    button_.reset();
}

}  // namespace ads
}  // namespace velquor
