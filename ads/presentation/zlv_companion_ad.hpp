#pragma once
// The static end card (child 36 of an ad): a picture fitted into the 480 x 320
// design box with up to four buttons (info, download, replay, continue), which
// counts its time on screen and can dissolve by itself after a delay; and one
// button of it (children 6 to 9). The HTML5 end card builds on the card.
// Main thread: the ad's tick reaches update() there.
#include "ads/presentation/zlv_button_element.hpp"
#include "ads/presentation/zlv_element_controls.hpp"
#include "ads/presentation/zlv_video_timer.hpp"
#include "platform/clock.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velquor {
namespace ads {

class ZLVCompanionAdButton : public ZLVButtonElement {
public:
    ZLVCompanionAdButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVCompanionAdButton"; }

    // Shown whatever "enabled" says: a button whose "enabled" is false has no
    // picture. A label colour that does not parse leaves the label's default.
    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    void setAlpha(double alpha) override;
    void reset() override;
    // The tap: the event by "event" (none when it names no event), then the
    // ad's action; nothing while touches are off.
    void buttonPushed();

    const std::shared_ptr<platform::Button>& button() const { return button_; }
    const std::shared_ptr<ZLVShadowedLabel>& labelView() const { return labelView_; }

private:
    void place(platform::View& container, double outer, double inner);

    std::shared_ptr<platform::Button> button_;
    std::shared_ptr<ZLVShadowedLabel> labelView_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class ZLVCompanionAd : public ZLVAdElement, public ZLVEndCardControl {
public:
    // The card's buttons in its element tree.
    enum Slot : std::int64_t { kReplaySlot = 6, kContinueSlot = 7, kInfoSlot = 8, kDownloadSlot = 9 };
    static constexpr double kFadeSeconds = 0.25;
    static constexpr double kLongestCountedGap = 1.5;

    ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVCompanionAd"; }
    // "html5" enabled with a non-empty "html5_tag".
    static bool isHTML5(const nlohmann::json& dict);
    bool enabled() const override { return enabled_; }

    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    void update(platform::View* container) override;
    void setAlpha(double alpha) override;
    void reset() override;
    // Hooks of the HTML5 end card.
    void prepareHtml5(platform::View*) override {}
    void willHideEndCard() override {}
    // Adds the time since the last count, unless that gap is 1.5 s or more.
    void trackDisplayTime();

    double displayTime() const { return displayTime_; }
    bool startedDissolve() const { return startedDissolve_; }
    const std::shared_ptr<platform::ImageView>& background() const { return background_; }

protected:
    struct HTML5Tag {};
    ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, HTML5Tag);

    bool enabled_ = false;
    bool nativeEnabled_ = false;
    bool dissolve_ = false;
    double dissolveDelay_ = 0;
    bool preventDissolve_ = false;
    // The HTML5 card's own fade (its load time limit) counts as the dissolve.
    void beginDissolve() { startedDissolve_ = true; }
    // Animates the card's alpha (every view setAlpha sets) to 0 over 0.25 s.
    void fadeOut();
    // The views the card's alpha reaches: its own and its buttons'.
    virtual std::vector<std::shared_ptr<platform::View>> alphaViews() const;

private:
    void dissolveStep();
    void followWindow();

    std::shared_ptr<platform::ImageView> background_;
    double displayTime_ = 0;
    std::optional<platform::TimePoint> lastDisplayTimeUpdate_;
    bool startedDissolve_ = false;
    bool dissolved_ = false;
};

}  // namespace ads
}  // namespace velquor
