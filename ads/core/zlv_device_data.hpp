#pragma once
// Device facts the SDK reports to its ad server and hands to the app, gathered
// once at start, and the network state kept current by reachability of the ad
// server's host. Made on the main thread (whose run loop hears reachability);
// the worker and the app read it meanwhile: every getter is safe from any thread.
#include "ads/core/zlv_context.hpp"
#include "ads/core/zlv_network.hpp"
#include "platform/device.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVDeviceData {
public:
    static constexpr std::size_t kCustomIdLimit = 128;

    // Gathers the facts and starts watching `host` (see initInfo).
    ZLVDeviceData(ZLVContext& context, platform::Device& device, const std::string& host,
                  ZLVNetwork::Maker reachabilityMaker);

    // The tracking limit, while the app is active.
    void update();
    // Nothing becomes ""; over 128 characters is refused (public error) and ""
    // is used; the result is kept and written to "custom_id".
    void updateCustomID(const std::optional<std::string>& customId);

    bool isSimulator() const;
    bool isTablet() const;
    bool supportsPhoneCalls() const { return carrier_.has_value(); }
    bool supportsSMS() const { return device_.canSendText(); }
    bool supportsCalendar() const { return device_.hasCalendarStore(); }
    std::string machine() const { return device_.model(); }

    std::string odin1() const { return ""; }
    std::string openUdid() const { return ""; }
    std::string macSha1() const { return ""; }
    std::string vendorId() const { return ""; }
    std::string advertiserId() const { return advertiserId_; }
    bool limitTracking() const { return limitTracking_; }
    std::string customId() const;
    int capabilitiesMask() const { return capabilities_; }
    std::string brand() const { return "apple"; }
    std::string model() const { return model_; }
    std::string osName() const { return "ios"; }
    std::string osVersion() const { return osVersion_; }
    std::string locale() const { return locale_; }
    std::string language() const { return language_; }
    std::string networkSpeed() const;
    std::string networkType() const;
    bool internetWorking() const { return internetWorking_; }
    std::optional<std::string> carrier() const { return carrier_; }
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    std::string type() const { return type_; }
    bool networkActive() const { return networkActive_; }

    ZLVNetwork& network() { return network_; }

private:
    void initInfo(const std::string& host);
    void onNetworkStatus(unsigned status);

    ZLVContext& context_;
    platform::Device& device_;
    std::string advertiserId_;
    std::atomic<bool> limitTracking_{false};
    int capabilities_ = 0;
    std::string model_;
    std::string osVersion_;
    std::string locale_;
    std::string language_;
    std::optional<std::string> carrier_;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
    std::string type_;
    std::atomic<bool> internetWorking_{false};
    std::atomic<bool> networkActive_{false};
    mutable std::mutex lock_;  // the texts below
    std::string customId_;
    std::string networkSpeed_ = "none";
    std::string networkType_ = "none";
    ZLVNetwork network_;
};

}  // namespace ads
}  // namespace velquor
