#pragma once
// The SDK's persistent queue of tracking events (newest first, at most 5000,
// kept in Caches/zlv/config/"event_queue"), its senders (at most two at once)
// and the SDK's own application events: install, app update, session start and
// end, user metadata, interests and in-app purchases. Queuing is safe from any
// thread; update() and saveEvents() run on the worker. The events list's
// re-entrant lock guards the queue and the senders.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/core/zlv_event.hpp"
#include "ads/core/zlv_event_pusher.hpp"
#include "ads/core/zlv_reward_outcome.hpp"
#include "platform/notification_center.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVCore;

class ZLVEventManager : public ZLVCorePart {
public:
    static constexpr std::size_t kQueueLimit = 5000;
    static constexpr std::size_t kMaxRunning = 2;
    static constexpr double kMetaDataInterval = 60;
    static constexpr double kInterestsInterval = 120;

    // Loads the queue and decides the install and update reports.
    explicit ZLVEventManager(ZLVCore& core);

    // A URL shorter than 5 characters is refused (warning); answers whether queued.
    bool queueURL(const std::string& url, const std::string& type, bool thirdParty, bool isReplay, bool isReward,
                  std::shared_ptr<ZLVRWDXHolding> holding, std::optional<std::string> adSessionId);
    bool queueCustomURL(const std::optional<std::string>& url, const std::string& type, bool thirdParty,
                        const nlohmann::json& payload, std::shared_ptr<ZLVRWDXHolding> holding,
                        std::optional<std::string> adSessionId);
    // Each text of a JSON array (anything else: nothing).
    void queueArray(const nlohmann::json& urls, const std::string& type, bool thirdParty, bool isReplay);

    void update() override;
    void save() override { saveEvents(); }
    // Writes the queue when it changed; a failed write keeps it marked changed.
    bool saveEvents();

    void reportInstall();
    void reportAppUpdate();
    // NO, so that the caller caches the report, while the purchase URL is unknown.
    bool notifyIAPComplete(const std::string& transactionId, const std::string& productId, long quantity,
                           std::optional<double> price, std::optional<std::string> currencyCode);
    void onUserMetaDataChanged();
    void onDynamicInterestsChanged();
    void applicationWillEnterForeground() { queueSessionStart_ = true; }
    // The end-of-session event (the core, entering the background).
    void queueSessionEnd(double sessionLength);

    // The tables of each configuration; null: none (not known), as before the first.
    void setAppTrackingInfo(nlohmann::json table);
    void setThirdPartyAppTrackingInfo(nlohmann::json table);
    nlohmann::json appTrackingInfo() const;
    nlohmann::json thirdPartyAppTrackingInfo() const;
    void setRewardOutcome(std::shared_ptr<ZLVRewardOutcome> outcome);
    void tellReward(const std::string& zone, bool rewarded);

    // For tests and the facade.
    std::vector<std::shared_ptr<ZLVEvent>> events() const;
    std::size_t senderCount() const;
    bool dirty() const { return dirty_; }

private:
    std::optional<std::string> firstPartyUrl(const std::string& name) const;
    nlohmann::json thirdPartyUrls(const std::string& name) const;
    bool tablesKnown() const;
    void insert(std::shared_ptr<ZLVEvent> event);
    void dropEvent(const std::shared_ptr<ZLVEvent>& event, const char* why);
    void dispatch();
    void queueSessionStartEvent();
    void queueUserData();
    void readCachedPurchases();
    nlohmann::json bundleInfo() const;
    std::filesystem::path queueFile() const;

    ZLVCore& core_;
    std::atomic<bool> dirty_{false};
    std::atomic<bool> dirtyMetaData_{false};
    std::atomic<bool> dirtyInterests_{false};
    std::atomic<std::int64_t> lastMetaDataUpdate_;
    std::atomic<std::int64_t> lastInterestsUpdate_;
    std::atomic<bool> queueSessionStart_{true};
    std::atomic<bool> queueInstall_{false};
    std::atomic<bool> queueUpdate_{false};
    std::atomic<bool> readIapEvents_{true};
    mutable std::recursive_mutex lock_;  // the queue, the senders and the tables
    std::vector<std::shared_ptr<ZLVEventPusher>> senders_;
    std::vector<std::shared_ptr<ZLVEvent>> events_;
    std::optional<nlohmann::json> appTracking_;
    std::optional<nlohmann::json> thirdPartyTracking_;
    std::shared_ptr<ZLVRewardOutcome> rewardOutcome_;
    platform::NotificationCenter::Observation foreground_;
};

}  // namespace ads
}  // namespace velquor
