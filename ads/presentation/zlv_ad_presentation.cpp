/*
 * Supplies the core's factories: makeHost builds a ZLVRootViewController as the full-screen host,
 * makeAd builds a ZLVAd from a zone's JSON, and withPresentation puts this presentation into
 * settings that name none.
 */
#include "ads/presentation/zlv_ad_presentation.hpp"

#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_root_view_controller.hpp"

namespace velquor {
namespace ads {

std::shared_ptr<ZLVFullScreenHost> ZLVAdPresentation::makeHost(platform::Application& app,
                                                               const ZLVContext& context) const {
    return std::make_shared<ZLVRootViewController>(app, context);
}

std::shared_ptr<ZLVZoneAd> ZLVAdPresentation::makeAd(ZLVCore& core, const nlohmann::json& dict) const {
    return ZLVAd::make(core, dict);
}

ZLVCoreSettings withPresentation(ZLVCoreSettings settings) {
    if (!settings.presentation) settings.presentation = std::make_shared<ZLVAdPresentation>();
    return settings;
}

}  // namespace ads
}  // namespace velquor
