#include "ads/presentation/zlv_elements.hpp"

#include "ads/presentation/zlv_json_read.hpp"

namespace velquor {
namespace ads {

ZLVButtonElement::ZLVButtonElement(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                   std::int32_t position, bool fetchImages)
    : ZLVAdElement(ad), position_(position) {
    readSize(dict);
    enabled_ = jread::boolean(dict, "enabled");
    label_ = jread::textOr(dict, "label");
    labelRgba_ = jread::textOr(dict, "label_rgba");
    event_ = jread::textOr(dict, "event");
    clickAction_ = jread::textOr(dict, "click_action");
    clickActionType_ = jread::textOr(dict, "click_action_type");
    if (fetchImages) {
        addAssetFrom(ad, dict, "image_normal", "image_normal_last_modified", 1);
        addAssetFrom(ad, dict, "image_down", "image_down_last_modified", 2);
    }
}

ZLVHTML5EndCardButton::ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                             std::int32_t position)
    : ZLVButtonElement(dict, ad, position, true) {
    enabled_ = true;
}

ZLVMRAIDCompanionAd::ZLVMRAIDCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVCompanionAd(dict, ad, HTML5Tag{}) {
    const auto& html5 = jread::object(dict, "html5");
    html5Tag_ = jread::textOr(html5, "html5_tag");
    loadSpinnerEnabled_ = jread::boolean(html5, "load_spinner_enabled");
    loadTimeoutEnabled_ = jread::boolean(html5, "load_timeout_enabled");
    loadTimeout_ = jread::number(html5, "load_timeout").value_or(0);
    setChild(std::make_shared<ZLVHTML5EndCardButton>(jread::object(html5, "close"), ad, 1), 41);
    setChild(std::make_shared<ZLVHTML5EndCardButton>(jread::object(html5, "replay"), ad, 0), 42);
    const auto& script = jread::object(html5, "mraid_js");
    if (jread::boolean(script, "enabled")) addAssetFrom(ad, script, "url", "last_modified", 44);
}

}  // namespace ads
}  // namespace velquor
