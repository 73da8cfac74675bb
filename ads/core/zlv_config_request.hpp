#pragma once
// The body of the configure request: the 29 members the ad server reads (texts
// "" when unknown; objects {} when empty). Reads the core's device data, bundle
// and session, all safe from any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVCore;

// zones: the IDs asked for; allZones: every zone of the app (for the play
// history); adQueue: zone ID to the uuids of its ready ads.
nlohmann::json configureRequestBody(ZLVCore& core, const std::string& appId, const std::vector<std::string>& zones,
                                    const std::vector<std::string>& allZones, const nlohmann::json& adQueue);

}  // namespace ads
}  // namespace velquor
