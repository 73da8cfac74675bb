/*
 * Builds the flat JSON body of the configure request from the core's device data, the app bundle's
 * info strings, the current session, and the caller's zone lists and ad queue. Optional values
 * that are missing become "" (carrier, bundle strings, session id), 0 or {}, so every key is
 * always present.
 */
#include "ads/core/zlv_config_request.hpp"

#include "ads/core/zlv_core.hpp"

namespace velquor {
namespace ads {

using json = nlohmann::json;

namespace {

// Turns a zone-to-IDs table into a JSON object keyed by zone, with each value the ID list; an
// empty table gives {}.
json tableJson(const ZLVSession::ZoneTable& table) {
    json out = json::object();
    for (const auto& [zone, ids] : table) out[zone] = ids;
    return out;
}

}  // namespace

json configureRequestBody(ZLVCore& core, const std::string& appId, const std::vector<std::string>& zones,
                          const std::vector<std::string>& allZones, const json& adQueue) {
    auto& device = core.device();
    auto& bundle = core.application().bundle();
    // Fetched once; when it is null the four session fields below fall back to "", 0, {} and {}.
    auto session = core.session();
    return {{"app_id", appId},
            {"zones", zones},
            {"custom_id", device.customId()},
            {"os_name", device.osName()},
            {"os_version", device.osVersion()},
            {"network_speed", device.networkSpeed()},
            {"network_type", device.networkType()},
            {"carrier", device.carrier().value_or("")},
            {"device_brand", device.brand()},
            {"device_model", device.model()},
            {"device_type", device.type()},
            {"screen_width", device.screenWidth()},
            {"screen_height", device.screenHeight()},
            {"sdk_type", "ios_native"},
            {"sdk_version", zlvFormat("%d.%d.%d.%d", kSdkVersion[0], kSdkVersion[1], kSdkVersion[2], kSdkVersion[3])},
            {"vendor_id", device.vendorId()},
            {"advertiser_id", device.advertiserId()},
            {"limit_tracking", device.limitTracking() ? "true" : "false"},
            {"ln", device.language()},
            {"locale", device.locale()},
            {"caps", zlvFormat("0x%08X", static_cast<unsigned>(device.capabilitiesMask()))},
            {"bundle_id", bundle.string("CFBundleIdentifier").value_or("")},
            {"bundle_version", bundle.string("CFBundleVersion").value_or("")},
            {"bundle_version_short", bundle.string("CFBundleShortVersionString").value_or("")},
            {"sid", session ? session->id() : std::string()},
            {"s_imp_count", session ? session->impressionCount() : 0},
            {"ad_history", session ? tableJson(session->getPlayHistoryForZones(allZones)) : json::object()},
            {"ad_playing", session ? tableJson(session->getCurrentlyPlayingAds()) : json::object()},
            {"ad_queue", adQueue}};
}

}  // namespace ads
}  // namespace velquor
