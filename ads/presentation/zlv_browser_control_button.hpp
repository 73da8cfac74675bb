#pragma once
// ZLVBrowserControlButton: one image button of the in-app browser's bar (back,
// forward, stop and reload sharing a place, close). Pressing it shows a glow over
// it; releasing it inside fades the glow and hands the button's configured action
// to the ad, which drives the browser. Main thread.
#include "ads/presentation/zlv_ad_action.hpp"
#include "ads/presentation/zlv_view_element.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class Animator;
class Button;
class Image;
class ImageView;
}  // namespace platform
namespace ads {

class ZLVBrowserControlButton : public ZLVAdElement {
public:
    // Places in the bar.
    enum Position : std::int32_t { kBack = 0, kForward = 1, kStopReload = 2, kClose = 3 };
    // Who hears a pushed button's action and its type.
    using ActionHandler = std::function<void(const std::string& action, const std::string& type)>;

    ZLVBrowserControlButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    ~ZLVBrowserControlButton() override;
    const char* className() const override { return "ZLVBrowserControlButton"; }

    // The scale of a bar `barWidth` wide (cut to whole points): 1.5 for 768 and
    // 1024, else width / 480, at most 2.
    static double scaleForBar(double barWidth);

    // Puts a new, hidden button into the bar.
    bool show(platform::View* bar) override;
    // Moves the button to its place in the bar; a showing glow is hidden.
    void layout(platform::View* bar) override;
    void update(platform::View*) override {}
    void setVisible(bool visible) override;
    // Alpha 0.3 unless already at most 0.5; alpha 1.0 unless already there.
    void dimmed();
    void notDimmed();
    void setGlow(std::shared_ptr<platform::Image> image);
    // The touch events of the button.
    void buttonPushed();
    void buttonDown();
    void buttonUp();
    // Takes the button off the screen and drops it.
    void freePlaybackResources();
    void reset() override;

    // Who hears pushed actions in place of the ad's performAction (tests).
    void setActionHandler(ActionHandler handler) { handler_ = std::move(handler); }
    std::int32_t position() const { return position_; }
    const std::string& clickAction() const { return action_.action; }
    const std::string& clickActionType() const { return action_.type; }
    std::shared_ptr<platform::Button> button() const { return button_; }
    std::shared_ptr<platform::ImageView> glow() const { return glow_; }

private:
    double xInBar(double s, double barWidth) const;
    platform::Animator* animator() const;
    void fadeGlow(double seconds);

    std::shared_ptr<platform::Button> button_;
    ZLVAdAction action_;
    std::shared_ptr<platform::ImageView> glow_;
    std::shared_ptr<platform::View> owner_;
    std::int32_t position_ = 0;
    ActionHandler handler_;
    std::shared_ptr<ZLVBrowserControlButton*> self_ = std::make_shared<ZLVBrowserControlButton*>(this);
};

}  // namespace ads
}  // namespace velquor
