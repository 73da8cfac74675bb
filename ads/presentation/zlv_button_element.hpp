#pragma once
// The fields every button element of an ad reads from its dictionary (built in
// zlv_elements.cpp with the other initialisers). Main thread, like the base.
#include "ads/presentation/zlv_ad_action.hpp"
#include "ads/presentation/zlv_view_element.hpp"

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
    const std::string& clickAction() const { return action_.action; }
    const std::string& clickActionType() const { return action_.type; }
    const std::string& event() const { return event_; }
    const std::string& label() const { return label_; }

protected:
    bool enabled_ = false;
    std::int32_t position_ = 0;
    std::string label_, labelRgba_, event_;
    ZLVAdAction action_;  // "click_action" with "click_action_type"
};

}  // namespace ads
}  // namespace velquor
