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

ZLVBrowserControlButton::ZLVBrowserControlButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                                 std::int32_t position)
    : ZLVButtonElement(dict, ad, position, true) {
    enabled_ = true;
}

ZLVRWDXButton::ZLVRWDXButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, position, jread::boolean(dict, "enabled")) {}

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

ZLVWebView::ZLVWebView(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVAdElement(ad) {
    readSize(dict);
    setChild(std::make_shared<ZLVBrowserControlButton>(jread::object(dict, "back"), ad, 0), 11);
    setChild(std::make_shared<ZLVBrowserControlButton>(jread::object(dict, "stop"), ad, 2), 12);
    setChild(std::make_shared<ZLVBrowserControlButton>(jread::object(dict, "reload"), ad, 2), 13);
    setChild(std::make_shared<ZLVBrowserControlButton>(jread::object(dict, "forward"), ad, 1), 14);
    setChild(std::make_shared<ZLVBrowserControlButton>(jread::object(dict, "close"), ad, 3), 15);
    addAssetFrom(ad, dict, "background_bar_image", "background_bar_image_last_modified", 16);
    addAssetFrom(ad, dict, "tiny_glow_image", "tiny_glow_image_last_modified", 18);
}

ZLVRWDXPopup::ZLVRWDXPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, bool pre)
    : ZLVAdElement(ad) {
    const auto& dialog = jread::object(dict, "dialog");
    readSize(dialog);
    labelReward_ = jread::textOr(dialog, "label_reward");
    labelFraction_ = jread::textOr(dialog, "label_fraction");
    labelRgba_ = jread::textOr(dialog, "label_rgba");
    labelShadowRgba_ = jread::textOr(dialog, "label_shadow_rgba");
    addAssetFrom(ad, dialog, "image", "image_last_modified", pre ? 19 : 20);
    addAssetFrom(ad, dict, "background_image", "background_image_last_modified", pre ? 21 : 23);
    addAssetFrom(ad, jread::object(dict, "background_logo"), "image", "image_last_modified", pre ? 22 : 24);
    addAssetFrom(ad, jread::object(dialog, "logo"), "image", "image_last_modified", pre ? 25 : 26);
    if (pre) {
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_no"), 0, ad), 27);
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_yes"), 1, ad), 28);
    } else {
        setChild(std::make_shared<ZLVRWDXButton>(jread::object(dialog, "option_done"), 2, ad), 29);
    }
}

std::shared_ptr<ZLVRWDXPrePopup> ZLVRWDXPrePopup::make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) {
    if (!jread::has(dict, "dialog")) return nullptr;
    return std::make_shared<ZLVRWDXPrePopup>(dict, ad);
}

std::shared_ptr<ZLVRWDXPostPopup> ZLVRWDXPostPopup::make(const nlohmann::json& dict,
                                                         const std::shared_ptr<ZLVAd>& ad) {
    if (!jread::has(dict, "dialog")) return nullptr;
    return std::make_shared<ZLVRWDXPostPopup>(dict, ad);
}

}  // namespace ads
}  // namespace velquor
