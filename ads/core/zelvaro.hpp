#pragma once
// Zelvaro: the ad SDK's one public entry. The app makes one (on the main thread,
// which makes the core and its views) and keeps it for its life; tests make a
// fresh one per app. Every call runs behind the same three guards: the SDK-wide
// latch (an exception anywhere in the SDK sets it for good), the system version
// (6.0 or later) and an exception trap at the call's edge that sets the latch and
// answers the call's exception result. Nothing the SDK does may throw into the app.
//
// Delegates are held weakly: the app keeps its delegate alive; once it is gone
// the SDK tells it nothing. A delegate's set members are the methods it
// implements. configureWithAppID must be called on the main thread; the other
// calls from any thread (cancelAd moves its work to the main thread).
// It is the one place where the two halves meet: built with the presentation,
// it gives the core the presentation's host and ads; the core never names it.
#include "ads/core/zelvaro_delegate.hpp"
#include "ads/core/zlv_core.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVZone;
class ZelvaroNativeAdView;

// Zone status answers.
enum ZelvaroZoneStatus : std::uint64_t {
    ZELVARO_ZONE_STATUS_UNKNOWN_ZONE = 0,
    ZELVARO_ZONE_STATUS_DISABLED = 1,
    ZELVARO_ZONE_STATUS_NOT_READY = 2,
    ZELVARO_ZONE_STATUS_ACTIVE = 3,
    ZELVARO_ZONE_STATUS_UNAVAILABLE = 4,
};

extern const char* const kZelvaroDisabledLine;  // "Zelvaro previously encountered an exception. ..."

class Zelvaro {
public:
    static constexpr std::size_t kIdLimit = 128;

    // Main thread: makes the core (its views belong to the main thread).
    explicit Zelvaro(platform::Application& app, ZLVCoreSettings settings = {});
    ~Zelvaro();
    Zelvaro(const Zelvaro&) = delete;
    Zelvaro& operator=(const Zelvaro&) = delete;

    // The guards. isDisabled logs the forced error when the latch is set;
    // checkOSVersion the forced warning below 6.0; disableOnException sets the
    // latch (and stops the worker) with its forced error.
    bool isDisabled() const;
    bool checkOSVersion() const;
    void disableOnException(const std::string& what);

    void setUserMetadata(const std::optional<std::string>& type, const std::optional<nlohmann::json>& value);
    void userInterestedIn(const std::optional<std::string>& topic);
    void setCustomID(const std::optional<std::string>& customId);
    // Guard result nothing; a missing value "".
    std::optional<std::string> getCustomID();
    std::optional<std::string> getOpenUDID();
    std::optional<std::string> getUniqueDeviceID();
    std::optional<std::string> getODIN1();
    std::optional<std::string> getAdvertisingIdentifier();
    std::optional<std::string> getVendorIdentifier();

    // Main thread. A second accepted call is ignored without a word.
    void configureWithAppID(const std::optional<std::string>& appID,
                            const std::optional<std::vector<std::string>>& zoneIDs,
                            std::weak_ptr<ZelvaroDelegate> delegate, bool logging);
    void playVideoAdForZone(const std::string& zoneID, std::weak_ptr<ZelvaroAdDelegate> delegate,
                            bool withRWDXPrePopup = false, bool andRWDXPostPopup = false);
    // Main thread. The native view of the zone's next ready native ad (its
    // store sheet is presented from the controller), or none.
    std::shared_ptr<ZelvaroNativeAdView> getNativeAdForZone(
        const std::string& zoneID, std::weak_ptr<platform::ViewController> presentingViewController);
    // No guards; a failure logs its forced error and answers nothing (an exception too).
    std::shared_ptr<ZLVZone> getZone(const std::string& zoneID);
    bool didVideoFinishLoadingForZone(const std::string& zoneID);
    bool videoAdCurrentlyRunning();
    void turnAllAdsOff();
    void cancelAd();
    std::uint64_t zoneStatusForZone(const std::string& zoneID);
    std::optional<std::string> getVirtualCurrencyNameForZone(const std::string& zoneID);
    std::int32_t getVirtualCurrencyRewardAmountForZone(const std::string& zoneID);
    bool isVirtualCurrencyRewardAvailableForZone(const std::string& zoneID);
    std::int32_t getVirtualCurrencyRewardsAvailableTodayForZone(const std::string&) { return 0; }
    std::int32_t getVideosPerReward(const std::string& currencyName);
    std::int32_t getVideoCreditBalance(const std::string& currencyName);
    void notifyIAPComplete(const std::optional<std::string>& transactionId,
                           const std::optional<std::string>& productId, long quantity, std::optional<double> price,
                           std::optional<std::string> currencyCode);
    void setOption(const std::optional<std::string>& key, bool value);

    bool configured() const { return configured_; }
    ZLVCore& core() { return *core_; }

private:
    // The frame of every guarded call: guard result when the latch is set or the
    // system too old, exception result when the body throws.
    template <class R, class F>
    R guarded(R guardResult, R exceptionResult, F&& body);
    template <class F>
    void guarded(F&& body);
    std::optional<std::string> deviceValue(std::string (ZLVDeviceData::*getter)() const);
    void logPublic(int level, bool force, const std::string& text) const;
    void addToDefaultsDictionary(const char* key, const std::string& name, const std::optional<nlohmann::json>& value);

    platform::Application& app_;
    std::unique_ptr<ZLVCore> core_;
    std::atomic<bool> configured_{false};
    // Work posted to the main loop runs only while the facade lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A strong stand-in for a weakly held delegate: it implements what the
// delegate implemented when it was given, and each call reaches the delegate
// only while it lives. Nothing for a delegate already gone.
std::shared_ptr<ZelvaroAdDelegate> weakAdDelegate(const std::weak_ptr<ZelvaroAdDelegate>& delegate);
std::shared_ptr<ZelvaroDelegate> weakDelegate(const std::weak_ptr<ZelvaroDelegate>& delegate);

}  // namespace ads
}  // namespace velquor
