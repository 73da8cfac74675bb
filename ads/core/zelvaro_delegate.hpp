#pragma once
// The app's side of the ad SDK: the record of a finished ad and the two
// delegates. Each optional method is a member that may stay empty; a set
// member is an implemented method. Availability and reward calls reach the
// app on the main thread in order; start and finish calls on the caller's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

// The ad that just finished, as the app sees it.
struct ZelvaroAdInfo {
    bool shown = false;
    std::string zoneID;
    bool iapEnabled = false;
    std::string iapProductID;
    int iapQuantity = 0;
    unsigned iapEngagementType = 0;  // 0 none; 1 to 3 set by the ad

    void reset() { *this = ZelvaroAdInfo{}; }
    // The purchase fields back to their start; shown and zone kept.
    void clearIAPInfo() {
        iapEnabled = false;
        iapQuantity = 0;
        iapProductID.clear();
        iapEngagementType = 0;
    }
};

// Told of one play: its start and its finish (with the record, or as a flag).
struct ZelvaroAdDelegate {
    std::function<void(const std::string& zoneId)> onZelvaroAdStartedInZone;
    std::function<void(bool shown, const std::string& zoneId)> onZelvaroAdAttemptFinished;
    std::function<void(const ZelvaroAdInfo& info)> onZelvaroAdFinishedWithInfo;
};

// The SDK-wide delegate: zones' availability and rewards.
struct ZelvaroDelegate {
    std::function<void(bool available, const std::string& zoneId)> onZelvaroAdAvailabilityChange;
    std::function<void(bool success, const std::optional<std::string>& currencyName, std::int32_t amount,
                       const std::string& zoneId)>
        onZelvaroRWDXReward;
};

}  // namespace ads
}  // namespace velquor
