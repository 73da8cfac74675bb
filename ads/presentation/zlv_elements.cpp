/*
 * Holds the constructor shared by button elements. It reads the size, the enabled flag, the label
 * and its colour, the event and the click action from the dictionary, and it can also register the
 * two button pictures.
 */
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
    action_ = ZLVAdAction::parse(jread::textOr(dict, "click_action"), jread::textOr(dict, "click_action_type"));
    // Slot 1 holds the picture at rest and slot 2 the pressed one. The companion card passes its
    // "enabled" here, so a disabled card button fetches neither.
    if (fetchImages) {
        addAssetFrom(ad, dict, "image_normal", "image_normal_last_modified", 1);
        addAssetFrom(ad, dict, "image_down", "image_down_last_modified", 2);
    }
}

}  // namespace ads
}  // namespace velquor
