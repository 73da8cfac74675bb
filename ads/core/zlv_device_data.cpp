/*
 * Gathers device facts at construction: the advertising identifier, the tracking limit, the stored
 * custom ID, the model and type, locale, carrier and screen size in pixels. It also starts
 * reachability monitoring of the ad server's host. The network status arrives through
 * onNetworkStatus and, like the custom ID, is kept under lock_ for readers on other threads.
 * update() refreshes the tracking limit, and updateCustomID() writes a new ID to the config file.
 */
#include "ads/core/zlv_device_data.hpp"

#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"
#include "platform/text_codec.hpp"

#include <algorithm>
#include <cctype>

namespace velquor {
namespace ads {

ZLVDeviceData::ZLVDeviceData(ZLVContext& context, platform::Device& device, const std::string& host,
                             ZLVNetwork::Maker reachabilityMaker)
    : context_(context), device_(device), network_(context, std::move(reachabilityMaker)) {
    advertiserId_ = device_.advertisingIdentifier().value_or("");
    // Tracking is limited only when an advertising service exists and tracking is switched off.
    limitTracking_ = device_.hasAdvertisingService() && !device_.advertisingTrackingEnabled();
    auto stored = platform::readFile(ZLVUtilities::getOrCreateZelvaroFilePath(context_, "config", "custom_id"));
    customId_ = stored.value_or("");
    // Bad bytes in the stored ID are replaced, so the value used afterwards is valid UTF-8.
    if (!platform::isValidUtf8(customId_)) {
        context_.log(zlv_level::warning, "The stored custom ID is not valid UTF-8; its bad bytes read as U+FFFD");
        customId_ = platform::repairUtf8(customId_);
    }
    initInfo(host);
}

void ZLVDeviceData::initInfo(const std::string& host) {
    // A bit set: twitter 1, facebook 2, weibo 4; for example, only facebook and weibo give 6.
    capabilities_ = (device_.socialAvailable(platform::SocialService::twitter) ? 1 : 0) |
                    (device_.socialAvailable(platform::SocialService::facebook) ? 2 : 0) |
                    (device_.socialAvailable(platform::SocialService::weibo) ? 4 : 0);
    model_ = device_.model();
    std::string m = platform::asciiLower(model_);
    // Matched on the lowercased model: "ipad" gives tablet, "phone" gives phone, and "x86" picks
    // by idiom and renames the model; anything else is a media_player. Example: "iPhone" becomes
    // "iphone", which contains "phone", so the type is phone.
    if (m.find("ipad") != std::string::npos) {
        type_ = "tablet";
    } else if (m.find("phone") != std::string::npos) {
        type_ = "phone";
    } else if (m.find("x86") != std::string::npos) {
        bool pad = device_.idiom() == platform::InterfaceIdiom::pad;
        type_ = pad ? "tablet" : "phone";
        model_ = pad ? "ipad_simulator" : "iphone_simulator";
    } else {
        type_ = "media_player";
    }
    osVersion_ = device_.systemVersion();
    locale_ = device_.localeDisplayName();
    language_ = device_.language();
    carrier_ = device_.carrier();
    auto bounds = device_.screenBounds();
    // Pixel size: a screen 375 points wide at scale 2 gives 750.
    screenWidth_ = static_cast<int>(bounds.width() * device_.screenScale());
    screenHeight_ = static_cast<int>(bounds.height() * device_.screenScale());

    network_.setHost(host);
    bool started = network_.startMonitoringWithReachabilityChangeHandler(
        [this](ZLVNetwork& network) { onNetworkStatus(network.reportedStatus()); });
    // Without reachability the state is unknown but usable: else nothing is ever sent.
    if (!started) onNetworkStatus(3);

    auto line = [this](const char* format, const std::string& value) {
        context_.log(zlv_level::trace, zlvFormat(format, value.c_str()));
    };
    line("DEVICE TYPE = %s", type_);
    line("OPENUDID = %s", openUdid());
    line("ODIN1 = %s", odin1());
    line("SHA1 MAC = %s", macSha1());
    line("VENDOR ID = %s", vendorId());
    line("ADVERTISER ID = %s", advertiserId_);
    line("CUSTOM ID = %s", customId());
    line("LANGUAGE = %s", language_);
    line("LOCALE = %s", locale_);
    line("OS_VERSION = %s", osVersion_);
    line("MODEL = %s", model_);
    line("DEVICE TYPE = %s", type_);
    line("NETWORK SPEED = %s", networkSpeed());
    line("NETWORK TYPE = %s", networkType());
    line("CARRIER = %s", carrier_.value_or("(null)"));
    context_.log(zlv_level::trace, zlvFormat("SCREEN WIDTH = %d", screenWidth_));
    context_.log(zlv_level::trace, zlvFormat("SCREEN HEIGHT = %d", screenHeight_));
}

void ZLVDeviceData::onNetworkStatus(unsigned status) {
    context_.log(zlv_level::info, zlvFormat("ZLVNetwork status change: %u", status));
    // 0 gives none, 1 wifi, 2 cell and anything else unknown; the speed takes the same string, and
    // only 0 marks the internet as down.
    std::string type = status == 2 ? "cell" : status == 1 ? "wifi" : status != 0 ? "unknown" : "none";
    internetWorking_ = status != 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        networkType_ = type;
        networkSpeed_ = type;
    }
    networkActive_ = true;
}

void ZLVDeviceData::update() {
    // The limit is refreshed only while the app is active and an advertising service exists.
    if (context_.applicationActive() && device_.hasAdvertisingService())
        limitTracking_ = !device_.advertisingTrackingEnabled();
}

void ZLVDeviceData::updateCustomID(const std::optional<std::string>& customId) {
    std::string value = customId.value_or("");
    // Length is counted in UTF-16 units; an ID over the limit is cleared rather than cut, and the
    // empty value is still stored and written.
    if (platform::utf16Length(value) > kCustomIdLimit) {
        context_.logPublic(zlv_level::error, false, "Zelvaro custom ID must be 128 characters or less");
        value.clear();
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        customId_ = value;
    }
    std::error_code ec;
    platform::writeFileAtomically(ZLVUtilities::getOrCreateZelvaroFilePath(context_, "config", "custom_id"), value,
                                  ec);
}

bool ZLVDeviceData::isSimulator() const {
    // The model checked here may be the simulator name set by initInfo; isTablet likewise counts
    // "ipad_simulator" as a tablet.
    return platform::asciiLower(model_).find("simulator") != std::string::npos;
}

bool ZLVDeviceData::isTablet() const {
    return platform::asciiLower(model_).find("ipad") != std::string::npos;
}

std::string ZLVDeviceData::customId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return customId_;
}

std::string ZLVDeviceData::networkSpeed() const {
    std::lock_guard<std::mutex> guard(lock_);
    return networkSpeed_;
}

std::string ZLVDeviceData::networkType() const {
    std::lock_guard<std::mutex> guard(lock_);
    return networkType_;
}

}  // namespace ads
}  // namespace velquor
