#pragma once
// ZLVLocalEventManager: where the SDK tells the app's delegates of plays,
// rewards and zones' availability, with the developer's log line. One per
// core. Availability and reward notices are posted to the main run loop in
// order (dropped once the manager is gone); start, finish and could-not-play
// run on the caller's thread. Any thread.
#include "ads/core/zelvaro_delegate.hpp"
#include "ads/core/zlv_reward_outcome.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace velquor {
namespace ads {

class ZLVCore;

class ZLVLocalEventManager : public ZLVRewardOutcome, public std::enable_shared_from_this<ZLVLocalEventManager> {
public:
    explicit ZLVLocalEventManager(ZLVCore& core);

    // The app's SDK-wide delegate (none: log lines only).
    void setDelegate(std::shared_ptr<ZelvaroDelegate> delegate);
    std::shared_ptr<ZelvaroDelegate> delegate() const;

    // The record of the ad on screen; finish notices hand out copies.
    ZelvaroAdInfo currentAdInfo() const;
    void setCurrentAdInfo(ZelvaroAdInfo info);

    void onAdCouldNotPlay(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId,
                          bool wantedReward);
    void onAdStarted(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId,
                     bool wantedReward);
    void onAdEnded(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId, bool didReward);

    void onRWDXRewarded(const std::string& zoneId) override { tellReward(zoneId, true); }
    void onRWDXNotRewarded(const std::string& zoneId) override { tellReward(zoneId, false); }
    void onAdsReady(const std::string& zoneId) { tellAvailability(zoneId, true); }
    void onAdsNotReady(const std::string& zoneId) { tellAvailability(zoneId, false); }
    void onAdsNotFilled(const std::string& zoneId) { tellAvailability(zoneId, false); }

private:
    void finished(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId, bool shown);
    void tellReward(const std::string& zoneId, bool success);
    void tellAvailability(const std::string& zoneId, bool available);

    ZLVCore& core_;
    mutable std::mutex lock_;
    std::shared_ptr<ZelvaroDelegate> delegate_;
    ZelvaroAdInfo current_;
};

}  // namespace ads
}  // namespace velquor
