/*
 * Builds and runs the static end card and its buttons. The card's constructor reads the
 * dictionary, registers the background picture as asset 10 and, when the card and its static part
 * are enabled, puts four ZLVCompanionAdButton children into slots 8, 9, 6 and 7. show() adds the
 * background fitted to the design box and then shows the children. Each tick, update() counts time
 * on screen while the app store is not up, steps the dissolve and lays the children out against
 * the app window. reset() on the card or a button drops its views and clears the state that show()
 * depends on.
 */
#include "ads/presentation/zlv_companion_ad.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/thread_check.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

// The centre offset of a button position in design points, or none.
std::optional<double> centreOffset(std::int32_t position, double outer, double inner) {
    // Positions run left to right around the container's centre. With show()'s 115 and 38 at scale
    // 1, positions 0 to 3 centre at -115, -38, +38 and +115 points from the middle. Any other
    // position has no offset, so place() keeps the button's current x.
    switch (position) {
    case 0: return -outer;
    case 1: return -inner;
    case 2: return inner;
    case 3: return outer;
    default: return std::nullopt;
    }
}

}  // namespace

// One button of the card.

ZLVCompanionAdButton::ZLVCompanionAdButton(const nlohmann::json& dict, std::int32_t position,
                                           const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, position, jread::boolean(dict, "enabled")) {}

bool ZLVCompanionAdButton::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    // Without a container no views are built; layout() and setAlpha() then find button_ null and
    // do nothing.
    if (!container) return true;
    button_ = std::make_shared<pf::Button>();
    button_->autoresizing = pf::autoresize::none;
    button_->imageContentMode = pf::ContentMode::aspectFit;  // the picture scaled to fit the button
    setButtonPictures(*button_, *this, scale_);
    if (!label_.empty()) {
        labelView_ = std::make_shared<ZLVShadowedLabel>();
        labelView_->text = label_;
        labelView_->opaque = false;
        labelView_->background = pf::Color::clear();
        labelView_->alignment = pf::TextAlignment::center;
        labelView_->font = pf::Font{"Helvetica-Bold", 13.0, true};
        if (auto colour = ZLVUtilities::colorWithHexString(labelRgba_)) labelView_->textColor = *colour;
        labelView_->shrinkToFit = true;
    }
    // show() places with offsets 115 and 38, layout() with 119 and 39, so the outer buttons move
    // by 4 design points and the inner ones by 1 once layout runs.
    place(*container, 115, 38);
    container->addChild(button_);
    if (labelView_) container->addChild(labelView_);
    // The closure holds a raw this; alive_ belongs to this element, so once the element is
    // destroyed the weak pointer expires and a late tap is ignored.
    std::weak_ptr<int> alive = alive_;
    button_->addAction(pf::ControlEvent::touchUpInside, [this, alive](pf::Button&, pf::ControlEvent) {
        if (!alive.expired()) buttonPushed();
    });
    return true;
}

void ZLVCompanionAdButton::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (container && button_) place(*container, 119, 39);
    layoutChildren(container);
}

// Centres by position (other positions keep their x), a quarter and a bit of
// the box height above the box's bottom; the label under the button.
void ZLVCompanionAdButton::place(pf::View& container, double outer, double inner) {
    // Example: in a 480 x 320 container, with s = 1 and h = 320, the box bottom is 160 + 160 = 320
    // and top = 320 - 84 = 236. Position 0 with outer 115 then centres at 240 - 115 = 125.
    const pf::Size size = container.bounds().size;
    const ZLVDesignBox d = ZLVDesignBox::fit(size.width, size.height);
    const double s = d.scale, h = d.box.height();
    const double w = width_ * s;
    const auto offset = centreOffset(position_, outer, inner);
    const double centre = offset ? size.width / 2 + *offset * s : button_->frame().origin.x + w / 2;
    const double top = (size.height / 2 + h / 2) - 0.2625 * h;
    button_->setFrame(pf::Rect::make(centre - w / 2, top, w, height_ * s));
    if (labelView_)
        labelView_->setFrame(pf::Rect::make(centre - 46, top + height_ * s - 15 * s, 92, 26));
}

void ZLVCompanionAdButton::setAlpha(double alpha) {
    if (button_) button_->opacity = alpha;
    if (labelView_) labelView_->opacity = alpha;
}

void ZLVCompanionAdButton::reset() {
    // Views are detached before the pointers are dropped, so nothing stays in the container after
    // a reset.
    if (button_) button_->detachFromParent();
    if (labelView_) labelView_->detachFromParent();
    button_.reset();
    labelView_.reset();
    ZLVViewElement::reset();
}

void ZLVCompanionAdButton::buttonPushed() {
    auto ad = this->ad();
    // Taps are ignored while touches are off. A button without a live ad does nothing.
    if (!ad || !userInteractionEnabled()) return;
    if (sameWord(event_, "info")) {
        ad->core().context().log(zlv_level::info, "About to ask for info event");
        ad->onEventInfo();
    } else if (sameWord(event_, "download")) {
        ad->core().context().log(zlv_level::info, "About to ask for download event");
        ad->onEventDownload();
    } else if (sameWord(event_, "in_video_engagement")) {
        ad->onEventInVideoEngagement();
    }
    // The action runs for every event value, including one that names no event, and always after
    // the event hook.
    ad->performAction(action_);
}

// The card.

bool ZLVCompanionAd::isHTML5(const nlohmann::json& dict) {
    // A missing or non-object "html5" reads as an empty object, so the result is false.
    const auto& html5 = jread::object(dict, "html5");
    return jread::boolean(html5, "enabled") && !jread::textOr(html5, "html5_tag").empty();
}

ZLVCompanionAd::ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, HTML5Tag)
    : ZLVAdElement(ad) {
    enabled_ = jread::boolean(dict, "enabled");
    // A disabled card keeps every default, so dissolve_ stays false and update() never dissolves
    // it.
    if (!enabled_) return;
    dissolve_ = jread::boolean(dict, "dissolve");
    // A missing or non-numeric delay gives 0, so the fade starts on the first counted tick.
    dissolveDelay_ = jread::number(dict, "dissolve_delay").value_or(0);
    nativeEnabled_ = jread::boolean(jread::object(dict, "static"), "enabled");
}

ZLVCompanionAd::ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVCompanionAd(dict, ad, HTML5Tag{}) {
    const auto& card = jread::object(dict, "static");
    // Without this early return the buttons and background would be built for a card that is
    // disabled or HTML5 only. Skipping it leaves width and height unread and no children.
    if (!enabled_ || !nativeEnabled_) return;
    width_ = jread::int32(card, "width");
    height_ = jread::int32(card, "height");
    addAssetFrom(ad, card, "background_image", "background_image_last_modified", 10);
    // Positions follow the slots: info 0, download 1, replay 2, continue 3. The buttons therefore
    // read left to right as info, download, replay, continue.
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "info"), 0, ad), kInfoSlot);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "download"), 1, ad), kDownloadSlot);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "replay"), 2, ad), kReplaySlot);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "continue"), 3, ad), kContinueSlot);
}

bool ZLVCompanionAd::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    // The dissolve state is cleared before the container check, so a second show() restarts the
    // countdown even when there is no container.
    displayTime_ = 0;
    lastDisplayTimeUpdate_.reset();
    startedDissolve_ = false;
    dissolved_ = false;
    preventDissolve_ = false;
    if (!container) return true;
    const pf::Size size = container->bounds().size;
    auto asset = getAsset(10);
    // A missing asset 10 still gives an image view, but with no image.
    background_ = std::make_shared<pf::ImageView>(asset ? asset->image() : nullptr);
    background_->setFrame(ZLVDesignBox::fit(size.width, size.height).box);
    background_->contentMode = pf::ContentMode::aspectFit;
    background_->autoresizing = pf::autoresize::fill;
    container->addChild(background_);
    // Restores full opacity after an earlier fade, for the background and the children.
    setAlpha(1.0);
    showChildren(container);
    return true;
}

void ZLVCompanionAd::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (container) {
        const pf::Size size = container->bounds().size;
        if (background_) background_->setFrame(ZLVDesignBox::fit(size.width, size.height).box);
        if (auto ad = this->ad())
            ad->core().context().log(zlv_level::trace, zlvFormat("Companion Ad Layout window width = %g, height = %g",
                                                                 size.width, size.height));
    }
    layoutChildren(container);
}

void ZLVCompanionAd::trackDisplayTime() {
    auto ad = this->ad();
    if (!ad) return;
    const pf::TimePoint now = ad->core().context().clock().now();
    if (!lastDisplayTimeUpdate_) lastDisplayTimeUpdate_ = now;
    // The first call only sets the mark, so dt is 0. A gap of 1.5 s or more, or a clock going
    // back, is dropped, but the mark still moves. Ticks at 0, 0.5, 3.0 and 3.2 s count 0.5 + 0.2 =
    // 0.7 s.
    const double dt = pf::toSeconds(now - *lastDisplayTimeUpdate_);
    if (dt > 0 && dt < kLongestCountedGap) displayTime_ += dt;
    lastDisplayTimeUpdate_ = now;
}

void ZLVCompanionAd::update(pf::View*) {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    if (!ad) return;
    const bool storeUp = ad->isShowingAppStore();
    // While the store is up the mark is not moved, so the first tick after it closes sees the
    // whole gap and drops it when it is 1.5 s or more.
    if (!storeUp) trackDisplayTime();
    if (dissolve_ && !storeUp && !preventDissolve_) dissolveStep();
    followWindow();
}

// Fades out at the delay and closes the ad when the fade is over, once.
void ZLVCompanionAd::dissolveStep() {
    auto ad = this->ad();
    // With a delay of 5, fadeOut starts on the first tick at 5 s or more of counted time, and the
    // ad closes on the first tick at 5.25 s or more. dissolved_ makes the close happen once. A
    // card that started through beginDissolve() also closes here.
    if (startedDissolve_ && !dissolved_ && displayTime_ >= dissolveDelay_ + kFadeSeconds) {
        dissolved_ = true;
        {
            // The play record is copied, flagged and written back under the core's lock, before
            // closeAd runs.
            std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
            ZLVAdPlay play = ad->play();
            play.endcardDissolved = true;
            ad->setPlay(std::move(play));
        }
        ad->closeAd();
    } else if (!startedDissolve_ && displayTime_ >= dissolveDelay_) {
        startedDissolve_ = true;
        fadeOut();
    }
}

void ZLVCompanionAd::fadeOut() {
    auto* app = applicationOf(ad());
    // Without an application no fade is drawn, but startedDissolve_ is already set, so the close
    // still follows by time.
    if (!app) return;
    for (const auto& view : alphaViews()) {
        if (!view) continue;
        pf::Animation a;
        a.view = view;
        a.duration = kFadeSeconds;
        a.to.alpha = 0.0;
        app->animator().animate(std::move(a));
    }
}

std::vector<std::shared_ptr<pf::View>> ZLVCompanionAd::alphaViews() const {
    // Background first, then each card button's button and label. Either can be null, and fadeOut
    // skips nulls. Children of other types are left out.
    std::vector<std::shared_ptr<pf::View>> views{background_};
    for (const auto& child : children())
        if (auto* b = dynamic_cast<ZLVCompanionAdButton*>(child.get())) {
            views.push_back(b->button());
            views.push_back(b->labelView());
        }
    return views;
}

// From 9.0 on the children follow the app window's size on every tick.
void ZLVCompanionAd::followWindow() {
    auto* app = applicationOf(ad());
    // Below system 9.0, or without an application, neither the children nor the background follow
    // the window.
    if (!app || app->device().compareSystemVersion("9.0") < 0) return;
    const pf::Rect bounds = app->window().bounds();
    // The children are laid out against a temporary view with the window's bounds, so each
    // button's place() runs with 119 and 39 on every tick.
    pf::View window(bounds);
    layoutChildren(&window);
    // A tablet's split screen (the window's frame is not the screen): the
    // picture takes the window's frame and bounds.
    const pf::Rect frame = app->window().view()->frame();
    // Only on a pad whose window frame differs from the screen's bounds. Frame and bounds are each
    // set only when they differ.
    if (!background_ || app->device().idiom() != pf::InterfaceIdiom::pad || frame == app->device().screenBounds())
        return;
    if (background_->frame() != frame) background_->setFrame(frame);
    if (background_->bounds() != bounds) background_->setBounds(bounds);
}

void ZLVCompanionAd::setAlpha(double alpha) {
    if (background_) background_->opacity = alpha;
    setChildrenAlpha(alpha);
}

void ZLVCompanionAd::reset() {
    // Clears the counted time and the dissolve flags; show() clears preventDissolve_ as well.
    if (background_) background_->detachFromParent();
    background_.reset();
    displayTime_ = 0;
    lastDisplayTimeUpdate_.reset();
    startedDissolve_ = false;
    dissolved_ = false;
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
