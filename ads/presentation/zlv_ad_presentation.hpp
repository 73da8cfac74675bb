#pragma once
// ZLVAdPresentation: the presentation as the core knows it. It makes the core's
// full-screen host (ZLVRootViewController) and the zones' ads (ZLVAd); the
// facade hands it to every core it makes, and tests that make a core of their
// own hand it over with withPresentation(). Stateless: any thread.
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_zone_ad.hpp"

#include <memory>

namespace velquor {
namespace ads {

class ZLVAdPresentation : public ZLVPresentation {
public:
    std::shared_ptr<ZLVFullScreenHost> makeHost(platform::Application& app, const ZLVContext& context) const override;
    std::shared_ptr<ZLVZoneAd> makeAd(ZLVCore& core, const nlohmann::json& dict) const override;
};

// The settings with this presentation where they name none.
ZLVCoreSettings withPresentation(ZLVCoreSettings settings);

}  // namespace ads
}  // namespace velquor
