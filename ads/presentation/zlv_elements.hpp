#pragma once
// The element classes of an ad's tree, as built from their dictionaries of the
// ad configuration: fields, children and assets in their slots. Showing,
// layout and updates come with each element's own screen work; the in-app
// browser and its bar buttons live in zlv_web_view.hpp, the reward pop-ups
// and their buttons in zlv_rwdx_popup.hpp. Main thread,
// like the base class; built on whichever thread builds the ad.
#include "ads/presentation/zlv_button_element.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "ads/presentation/zlv_web_view.hpp"

#include <string>

namespace velquor {
namespace ads {

class ZLVHTML5EndCardButton : public ZLVButtonElement {
public:
    ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    const char* className() const override { return "ZLVHTML5EndCardButton"; }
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
