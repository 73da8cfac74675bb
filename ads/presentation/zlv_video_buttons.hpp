#pragma once
// The two buttons over a playing ad video, children 5 and 4 of the video: the
// skip button in the top-right corner (on a rewarded ad before its first full
// view it first warns that the reward will be lost) and the engagement button
// in the bottom-right corner (an HTML label, an event and the ad's action).
// Each fades in at the first position past its delay. Main thread.
#include "ads/core/zlv_alert.hpp"
#include "ads/presentation/zlv_button_element.hpp"
#include "platform/view_button.hpp"
#include "platform/web_view.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velquor {
namespace ads {

// A child of the video that hears the playback position on every tick.
class ZLVVideoChild {
public:
    virtual ~ZLVVideoChild() = default;
    virtual void updatePosition(double position) = 0;
};

class ZLVSkipVideoButton : public ZLVButtonElement, public ZLVVideoChild {
public:
    static constexpr const char* kAlertTitle = "Alert!";
    static constexpr const char* kAlertMessage = "You will not receive your reward if you skip the video(s)!";

    // None unless "enabled".
    static std::shared_ptr<ZLVSkipVideoButton> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVSkipVideoButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVSkipVideoButton"; }
    double delay() const { return delay_; }

    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    void update(platform::View*) override {}
    void updatePosition(double position) override;
    void reset() override;
    void buttonPushed();

    const std::shared_ptr<platform::Button>& button() const { return button_; }
    // The presenter's handle of the warning while it is up, else 0.

private:
    void warn(const std::shared_ptr<ZLVAd>& ad);
    void dismissWarning();

    double delay_ = 0;
    std::shared_ptr<platform::Button> button_;
    std::shared_ptr<ZLVAlert> alert_;
    std::uint64_t alertHandle_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class ZLVInVideoEngagementButton : public ZLVButtonElement, public ZLVVideoChild, public platform::WebViewDelegate {
public:
    static constexpr double kWidth = 170;
    // None unless enabled with a click action, its type and a label or HTML label.
    static std::shared_ptr<ZLVInVideoEngagementButton> make(const nlohmann::json& dict,
                                                            const std::shared_ptr<ZLVAd>& ad);
    ZLVInVideoEngagementButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ~ZLVInVideoEngagementButton() override;
    const char* className() const override { return "ZLVInVideoEngagementButton"; }
    static bool usable(const nlohmann::json& dict);
    // The label's page for a label text.
    static std::string labelPage(const std::string& label);

    bool show(platform::View* container) override;
    void layout(platform::View*) override {}
    void update(platform::View*) override {}
    void updatePosition(double position) override;
    void reset() override;
    void buttonPushed();
    // Lets the label's web view go.
    void freePlaybackResources();
    // The label page loaded: the button takes the page's width, its right edge kept.
    void loadFinished(platform::WebView& view) override;

    const std::shared_ptr<platform::Button>& button() const { return button_; }
    const std::shared_ptr<platform::WebView>& labelView() const { return labelView_; }

private:
    void fitWidth(double width);

    std::string labelHtml_;
    double delay_ = 0;
    std::shared_ptr<platform::Button> button_;
    std::shared_ptr<platform::WebView> labelView_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ads
}  // namespace velquor
