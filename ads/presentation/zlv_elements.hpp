#pragma once
// The element classes of an ad's tree, as built from their dictionaries of the
// ad configuration: fields, children and assets in their slots. Showing,
// layout and updates come with each element's own screen work; the in-app
// browser and its bar buttons live in zlv_web_view.hpp, the reward pop-ups
// and their buttons in zlv_rwdx_popup.hpp. Main thread,
// like the base class; built on whichever thread builds the ad.
#include "ads/presentation/zlv_view_element.hpp"
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "ads/presentation/zlv_web_view.hpp"

#include <string>

namespace velquor {
namespace ads {

// A picture button: slots 1 (at rest) and 2 (pressed).
class ZLVButtonElement : public ZLVAdElement {
public:
    ZLVButtonElement(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position,
                     bool fetchImages);
    bool enabled() const { return enabled_; }
    std::int32_t position() const { return position_; }
    const std::string& clickAction() const { return clickAction_; }
    const std::string& clickActionType() const { return clickActionType_; }
    const std::string& event() const { return event_; }
    const std::string& label() const { return label_; }

protected:
    bool enabled_ = false;
    std::int32_t position_ = 0;
    std::string label_, labelRgba_, event_, clickAction_, clickActionType_;
};

class ZLVCompanionAdButton : public ZLVButtonElement {
public:
    ZLVCompanionAdButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVCompanionAdButton"; }
};

class ZLVSkipVideoButton : public ZLVButtonElement {
public:
    // None unless "enabled".
    static std::shared_ptr<ZLVSkipVideoButton> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVSkipVideoButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVSkipVideoButton"; }
    double delay() const { return delay_; }

private:
    double delay_ = 0;
};

class ZLVInVideoEngagementButton : public ZLVButtonElement {
public:
    // None unless enabled with a click action, its type and a label or HTML label.
    static std::shared_ptr<ZLVInVideoEngagementButton> make(const nlohmann::json& dict,
                                                            const std::shared_ptr<ZLVAd>& ad);
    ZLVInVideoEngagementButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVInVideoEngagementButton"; }
    static bool usable(const nlohmann::json& dict);

private:
    std::string labelHtml_;
    double delay_ = 0;
};

class ZLVHTML5EndCardButton : public ZLVButtonElement {
public:
    ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    const char* className() const override { return "ZLVHTML5EndCardButton"; }
};

// The video: asset 3, engagement button 4, skip button 5 (only when enabled).
class ZLVVideo : public ZLVAdElement {
public:
    ZLVVideo(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVVideo"; }
    bool enabled() const { return enabled_; }
    double duration() const { return duration_; }
    bool replaying() const { return replaying_; }
    void setReplaying(bool replaying) { replaying_ = replaying; }

private:
    bool enabled_ = false;
    bool replaying_ = false;
    double duration_ = 0;
    std::int64_t durationSeconds_ = 0;
};

// The static end card: background 10, buttons 6 to 9.
class ZLVCompanionAd : public ZLVAdElement {
public:
    ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVCompanionAd"; }
    // "html5" enabled with a non-empty "html5_tag".
    static bool isHTML5(const nlohmann::json& dict);
    bool enabled() const { return enabled_; }

protected:
    struct HTML5Tag {};
    ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, HTML5Tag);

    bool enabled_ = false;
    bool dissolve_ = false;
    double dissolveDelay_ = 0;
};

// The HTML5 end card: buttons 41 (close) and 42 (replay), script asset 44.
class ZLVMRAIDCompanionAd : public ZLVCompanionAd {
public:
    ZLVMRAIDCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVMRAIDCompanionAd"; }
    const std::string& html5Tag() const { return html5Tag_; }

private:
    std::string html5Tag_;
    bool loadSpinnerEnabled_ = false;
    bool loadTimeoutEnabled_ = false;
    double loadTimeout_ = 0;
};

}  // namespace ads
}  // namespace velquor
