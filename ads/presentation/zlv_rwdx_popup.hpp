#pragma once
// The reward pop-ups around a rewarded ad's video: the pre-pop-up (child 39,
// decline or watch) and the post-pop-up (child 40, done). Each draws a
// textured backdrop with a centred logo and a centred dialog (image, logo, a
// label filled from the zone's reward currency, buttons) that fades and
// bounces in. The buttons (ZLVRWDXButton) hand their actions to the ad.
// Main thread: views, animations, ticks forwarded by the ad.
#include "ads/presentation/zlv_ad_action.hpp"
#include "ads/presentation/zlv_view_element.hpp"
#include "platform/geometry.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class Button;
class ImageView;
class Label;
}  // namespace platform
namespace ads {

// The dialog's text: the fraction template while more videos are needed, else
// the reward template; "[VIDEO_CREDIT_BALANCE]" and "[VIDEOS_PER_REWARD]" are
// replaced literally (the templates are server text, never a format).
// V: the currency's videos per reward; S: the credit balance at the play's
// start; needed: the credits still needed now. Pre: the fraction template when
// 2 or more are needed, balance max(V - S, 0); post: when V - S is 2 or more,
// balance max(V - S - 1, 0).
std::string rwdxLabelText(bool pre, const std::string& rewardTemplate, const std::string& fractionTemplate,
                          std::int32_t videosPerReward, std::int32_t balanceAtStart, std::int32_t creditsNeeded);

class ZLVRWDXButton : public ZLVAdElement {
public:
    using ActionHandler = std::function<void(const std::string& action, const std::string& type)>;
    enum Position : std::int32_t { kLeft = 0, kRight = 1, kCentre = 2 };

    ZLVRWDXButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVRWDXButton"; }

    // Puts the button into the dialog; always YES.
    bool show(platform::View* dialog) override;
    void layout(platform::View*) override {}
    void buttonPushed();
    void reset() override;

    // Who hears pushed actions in place of the ad's performAction (tests).
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }
    bool enabled() const { return enabled_; }
    std::int32_t position() const { return position_; }
    std::shared_ptr<platform::Button> button() const { return button_; }

private:
    std::shared_ptr<platform::Button> button_;
    bool enabled_ = false;
    std::int32_t position_ = 0;
    std::string label_, labelRgba_, labelShadowRgba_;
    ZLVAdAction action_;
    ActionHandler handler_;
    std::shared_ptr<ZLVRWDXButton*> self_ = std::make_shared<ZLVRWDXButton*>(this);
};

// The two pop-ups are one design; `pre_` tells them apart.
class ZLVRWDXPopup : public ZLVAdElement {
public:
    // The pop-ups' buttons in their element trees: no and yes before the video, done after it.
    enum Slot : std::int64_t { kNoSlot = 27, kYesSlot = 28, kDoneSlot = 29 };
    ZLVRWDXPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, bool pre);
    ~ZLVRWDXPopup() override;

    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    // Each tick: from system version 9.0 on, a window whose bounds changed is
    // laid out again.
    void update(platform::View* container) override;
    void reset() override;

    // The label's text for the ad's play now (a play without a zone currency
    // reads V and S as 0).
    std::string labelText() const;

    std::shared_ptr<platform::View> backdrop() const { return background_; }
    std::shared_ptr<platform::ImageView> backgroundLogo() const { return backgroundLogo_; }
    std::shared_ptr<platform::View> dialog() const { return dialog_; }
    std::shared_ptr<platform::ImageView> dialogLogo() const { return dialogLogo_; }
    std::shared_ptr<platform::Label> label() const { return labelView_; }

private:
    void placeViews(platform::Size container);
    void dropViews();
    std::shared_ptr<platform::ImageView> imageView(std::int64_t slot, double scale) const;
    std::int64_t slot(std::int64_t preSlot, std::int64_t postSlot) const { return pre_ ? preSlot : postSlot; }

    bool pre_;
    std::shared_ptr<platform::View> background_;
    std::shared_ptr<platform::ImageView> backgroundLogo_;
    std::int32_t backgroundLogoWidth_ = 0, backgroundLogoHeight_ = 0, backgroundLogoScale_ = 0;
    std::shared_ptr<platform::Label> labelView_;
    std::string labelReward_, labelFraction_, labelRgba_, labelShadowRgba_;
    std::shared_ptr<platform::View> dialog_;
    std::shared_ptr<platform::ImageView> dialogBackground_;
    std::shared_ptr<platform::ImageView> dialogLogo_;
    std::int32_t dialogLogoWidth_ = 0, dialogLogoHeight_ = 0, dialogLogoScale_ = 0;
};

class ZLVRWDXPrePopup : public ZLVRWDXPopup {
public:
    // None without "dialog".
    static std::shared_ptr<ZLVRWDXPrePopup> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVRWDXPrePopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVRWDXPopup(dict, ad, true) {}
    const char* className() const override { return "ZLVRWDXPrePopup"; }
};

class ZLVRWDXPostPopup : public ZLVRWDXPopup {
public:
    static std::shared_ptr<ZLVRWDXPostPopup> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVRWDXPostPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVRWDXPopup(dict, ad, false) {}
    const char* className() const override { return "ZLVRWDXPostPopup"; }
};

}  // namespace ads
}  // namespace velquor
