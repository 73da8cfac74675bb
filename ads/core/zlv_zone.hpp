#pragma once
// One ad zone of the app, known by its zone ID: the server's settings for it
// (switch, play order and interval, tracking, the reconfiguration windows and
// threshold, the reward currency) and when it wants a new configuration. Made
// and fed by the configuration on the worker; every member takes the SDK lock,
// so the app's thread may read it too.
#include "ads/core/zlv_rwdx_currency.hpp"
#include "ads/core/zlv_zone_ad.hpp"
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {
class ViewController;
}
namespace ads {

class ZLVCore;

class ZLVZone : public std::enable_shared_from_this<ZLVZone> {
public:
    static constexpr std::int32_t kDefaultMinConfigWindow = 60;
    static constexpr std::int32_t kDefaultMaxConfigWindow = 600;
    static constexpr std::int32_t kDefaultMinAdThreshold = 1;

    ZLVZone(ZLVCore& core, std::string uuid);

    // Applies a zone object of an answer; members of the wrong type count as
    // absent. A reward zone's currency comes from the configuration.
    // Refusal reasons of a play request.
    enum Refusal : std::int64_t {
        kGranted = 0,
        kZoneDisabled = 1,
        kAdsOff = 2,
        kNoAds = 5,
        kNotPrepared = 6,
        kInterval = 11,
        kOnlyNative = 12,
        kOnlyInterstitial = 13,
    };
    // Zone states.
    static constexpr std::int64_t kStateUnknown = 1, kStateNoFill = 3, kStateNotReady = 4, kStateReady = 5;

    void update(const nlohmann::json& zone);
    void dereference();
    void onNewSession();
    void onAdSuccessfullyPlayed();
    // The worker's tick: whether the zone wants a new configuration.
    void updateZoneState();
    // At an ad's first complete view: a credit toward the currency; YES when it pays.
    bool doRWDXReward();
    // Ready ads (none until the zone holds ads).
    int getReadyAdCount() const;
    int getTotalAdCount() const;
    bool hasAdsOfType(std::int64_t type) const;
    std::shared_ptr<ZLVZoneAd> getAdByUUID(const std::string& uuid) const;
    std::vector<std::shared_ptr<ZLVZoneAd>> ads() const;
    // The uuids of the ready ads, in the zone's order.
    std::vector<std::string> readyAdUuids() const;
    // The next ad to play of `type` (0 any); `report` counts the request and
    // tells the server its outcome. None with the reason logged and reported.
    std::shared_ptr<ZLVZoneAd> getNextAd(bool report, std::int64_t type);
    void onEventRequest(std::int64_t reason);
    // Starts the next ready interstitial (reported), as a reward play in a
    // reward zone; none when there is none or a play is already under way.
    std::shared_ptr<ZLVZoneAd> playNextAd(std::shared_ptr<ZelvaroAdDelegate> delegate, bool withPrePopup,
                                      bool withPostPopup);
    // The native view of the next ready native ad (reported), or none.
    std::shared_ptr<ZelvaroNativeAdView> getNativeAdViewWithViewController(
        std::weak_ptr<platform::ViewController> viewController, std::weak_ptr<ZelvaroNativeAdDelegate> delegate);
    // The public status: 1 disabled, 2 not ready, 3 ready, 4 unknown.
    std::int64_t zoneStatus() const;
    std::int64_t zoneState() const;

    const std::string& uuid() const { return uuid_; }
    bool initialized() const;
    bool enabled() const;
    bool rwdx() const;
    std::shared_ptr<ZLVRWDXCurrency> currency() const;
    std::int32_t playInterval() const;
    std::optional<nlohmann::json> tracking() const;
    std::int32_t minConfigWindow() const;
    std::int32_t maxConfigWindow() const;
    std::int32_t minAdThreshold() const;
    std::int32_t sessionPlays() const;
    bool eligibleForReconfig() const;
    std::optional<platform::TimePoint> lastConfig() const;
    void setLastConfig(std::optional<platform::TimePoint> when);

private:
    double age() const;
    // Ads dropped while one of them is on screen keep their assets until it leaves.
    void releaseRetired();
    void tellState(std::int64_t state);
    // The ad the zone would show next (`next`, the first ready one) readies its
    // show, once for each time it becomes the next (again after each play).
    void prepareNext(const std::shared_ptr<ZLVZoneAd>& next);

    ZLVCore& core_;
    const std::string uuid_;
    std::int32_t playAttempts_ = 100000000;
    std::int32_t sessionPlays_ = 0;
    std::int32_t adPosition_ = 0;
    std::int32_t playInterval_ = 0;
    bool initialized_ = false;
    bool rwdx_ = false;
    std::shared_ptr<ZLVRWDXCurrency> currency_;
    std::int64_t zoneState_ = 1;
    bool enabled_ = true;
    bool eligibleForReconfig_ = false;
    std::int32_t minConfigWindow_ = kDefaultMinConfigWindow;
    std::int32_t maxConfigWindow_ = kDefaultMaxConfigWindow;
    std::int32_t minAdThreshold_ = kDefaultMinAdThreshold;
    std::optional<std::vector<std::string>> playOrder_;
    std::optional<nlohmann::json> tracking_;
    std::optional<platform::TimePoint> lastConfig_;
    std::vector<std::shared_ptr<ZLVZoneAd>> ads_;
    std::vector<std::shared_ptr<ZLVZoneAd>> retired_;
    std::weak_ptr<ZLVZoneAd> prepared_;  // the next ad that readied its show
};

}  // namespace ads
}  // namespace velquor
