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

ZLVCompanionAdButton::ZLVCompanionAdButton(const nlohmann::json& dict, std::int32_t position,
                                           const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, position, jread::boolean(dict, "enabled")) {}

std::shared_ptr<ZLVSkipVideoButton> ZLVSkipVideoButton::make(const nlohmann::json& dict,
                                                             const std::shared_ptr<ZLVAd>& ad) {
    if (!jread::boolean(dict, "enabled")) return nullptr;
    return std::make_shared<ZLVSkipVideoButton>(dict, ad);
}

ZLVSkipVideoButton::ZLVSkipVideoButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, 0, true), delay_(jread::number(dict, "delay").value_or(0)) {}

bool ZLVInVideoEngagementButton::usable(const nlohmann::json& dict) {
    return jread::boolean(dict, "enabled") && !jread::textOr(dict, "click_action").empty() &&
           !jread::textOr(dict, "click_action_type").empty() &&
           (!jread::textOr(dict, "label").empty() || !jread::textOr(dict, "label_html").empty());
}

std::shared_ptr<ZLVInVideoEngagementButton> ZLVInVideoEngagementButton::make(const nlohmann::json& dict,
                                                                             const std::shared_ptr<ZLVAd>& ad) {
    if (!usable(dict)) return nullptr;
    return std::make_shared<ZLVInVideoEngagementButton>(dict, ad);
}

ZLVInVideoEngagementButton::ZLVInVideoEngagementButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVButtonElement(dict, ad, 0, true),
      labelHtml_(jread::textOr(dict, "label_html")),
      delay_(jread::number(dict, "delay").value_or(0)) {}

ZLVHTML5EndCardButton::ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad,
                                             std::int32_t position)
    : ZLVButtonElement(dict, ad, position, true) {
    enabled_ = true;
}

ZLVVideo::ZLVVideo(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVAdElement(ad) {
    enabled_ = jread::boolean(dict, "enabled");
    width_ = jread::int32(dict, "width");
    height_ = jread::int32(dict, "height");
    duration_ = jread::number(dict, "duration").value_or(0);
    durationSeconds_ = static_cast<std::int64_t>(jread::int32(dict, "duration"));
    if (!enabled_) return;
    setChild(ZLVInVideoEngagementButton::make(jread::object(dict, "in_video_engagement"), ad), 4);
    setChild(ZLVSkipVideoButton::make(jread::object(dict, "skip_video"), ad), 5);
    addAssetFrom(ad, dict, "url", "last_modified", 3);
}

bool ZLVCompanionAd::isHTML5(const nlohmann::json& dict) {
    const auto& html5 = jread::object(dict, "html5");
    return jread::boolean(html5, "enabled") && !jread::textOr(html5, "html5_tag").empty();
}

ZLVCompanionAd::ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, HTML5Tag)
    : ZLVAdElement(ad) {
    enabled_ = jread::boolean(dict, "enabled");
    if (!enabled_) return;
    dissolve_ = jread::boolean(dict, "dissolve");
    dissolveDelay_ = jread::number(dict, "dissolve_delay").value_or(0);
}

ZLVCompanionAd::ZLVCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVCompanionAd(dict, ad, HTML5Tag{}) {
    const auto& card = jread::object(dict, "static");
    if (!enabled_ || !jread::boolean(card, "enabled")) return;
    width_ = jread::int32(card, "width");
    height_ = jread::int32(card, "height");
    addAssetFrom(ad, card, "background_image", "background_image_last_modified", 10);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "info"), 0, ad), 8);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "download"), 1, ad), 9);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "replay"), 2, ad), 6);
    setChild(std::make_shared<ZLVCompanionAdButton>(jread::object(card, "continue"), 3, ad), 7);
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
