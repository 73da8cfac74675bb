#pragma once
// ZLVAd: one ad of a zone, built from one "ads" dictionary of the configure
// answer; the root of its element tree, the judge of its own readiness and the
// source of each play's tracking events. Shared: the zone's list, the core's
// active ad and posted work hold it. Readiness is asked on the core's worker
// thread; event operations come from the main thread and take the core lock;
// expiry work is posted to the worker and never waits.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/presentation/zlv_elements.hpp"
#include "ads/presentation/zlv_rwdx_holding.hpp"
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVCore;
class ZLVZone;

// The fields of one play: the start fills them, reset clears them.
struct ZLVAdPlay {
    std::shared_ptr<ZLVZone> activeZone;
    bool reward = false;
    std::int32_t adSlot = 0;
    std::string sessionGuid;
    bool startedFromNative = false;
    bool showPrePopup = false;
    bool showPostPopup = false;
    double playbackStartTime = 0;
    std::int32_t videoCreditBalanceAtStart = 0;
    std::shared_ptr<ZLVRWDXHolding> rwdxHolding;
    bool ninetyPercentVideoPlayback = false;
    bool completedFirstView = false;
    bool didReward = false;
    bool didRewardDelegateCalled = false;
    bool closed = false;
    // End-card measures sent with "continue".
    bool html5EndcardLoadingStarted = false;
    bool html5EndcardLoadingFinished = false;
    double html5EndcardLoadingTime = 0;
    double endcardTimeSpent = 0;
    bool html5EndcardLoadingTimeout = false;
    bool endcardDissolved = false;
};

class ZLVAd : public ZLVViewElement, public ZLVActiveAd, public std::enable_shared_from_this<ZLVAd> {
public:
    // Network filters of "view_network_pass_filter".
    enum ViewFilter : std::uint64_t { kAll = 1, kWifi = 2, kCell = 3, kOnline = 4, kOffline = 5 };
    static constexpr double kDefaultLifetime = 600.0;

    // Builds the ad and its tree; the assets come from the core's asset manager.
    static std::shared_ptr<ZLVAd> make(ZLVCore& core, const nlohmann::json& dict);
    explicit ZLVAd(ZLVCore& core);
    ~ZLVAd() override;
    const char* className() const override { return "ZLVAd"; }

    ZLVCore& core() const { return core_; }

    // What the core asks of the ad on screen; the playback state machine
    // fills these in. Until then an ad on screen does nothing on a tick.
    using ZLVViewElement::layout;
    using ZLVViewElement::update;
    void update() override {}
    void layout() override {}
    void resumeAd() override {}
    void pauseAd(bool lock) override;
    // STUB until the play road lands.
    void skipAd();
    void cancelAd();
    void closeAd();
    void unlockPause();
    void performAction(const std::string& action, const std::string& type);

    // 1 interstitial, 2 native.
    std::int64_t type() const { return native_ ? 2 : 1; }
    bool ready() const override;
    // 0 ready, 6 assets or elements missing, 7 expired, 8 video off while
    // offline, 9 the network filter refuses.
    std::int64_t getUnreadyReason() const;
    bool viewAllowed() const;
    // Marks the ad expired on the worker and disables it in the backup, once.
    void onExpiredWithZoneID(const std::optional<std::string>& zoneId);
    void reset() override;
    // Releases the tree's files once; while the ad is on screen the release
    // waits (releasePending, on a later tick, or when the ad goes), so the
    // cache cannot delete its files mid-play.
    void dereference() override;
    bool dereferencePending() const { return dereferencePending_; }
    // Releases a waiting release once the ad left the screen; answers whether
    // nothing waits any more.
    bool releasePending();

    nlohmann::json rwiapConfig() const;
    std::string getCurrentSessionID() const;
    std::int32_t getCurrentImpressionCount() const;
    void onFireRewardForView();

    void onEventVideoStart();
    void onEventVideoFirstQuartile();
    void onEventVideoMidpoint();
    void onEventVideoThirdQuartile();
    void onEventVideoNinetyPercent();
    void onEventVideoComplete(bool replaying);
    void onEventVideoReplay();
    void onEventVideoSkip();
    void onEventAdCancel();
    void onEventContinue();
    void onEventInfo();
    void onEventDownload();
    void onEventInVideoEngagement();
    void onEventHTML5Interaction();
    void onEventRewardRWDX();
    void onEventCardShown();
    void onEventCustom(const std::optional<std::string>& eventType);

    // The play record (core lock). Tests fill it as the start would.
    ZLVAdPlay play() const;
    void setPlay(ZLVAdPlay play);
    bool replaying() const;

    const std::optional<std::string>& uuid() const { return uuid_; }
    const std::optional<std::string>& title() const { return title_; }
    bool expired() const { return expired_; }
    void setExpired(bool expired) { expired_ = expired; }
    bool disabledInBackupConfig() const { return disabledInBackupConfig_; }
    bool loggedReady() const { return loggedReady_; }
    void setLoggedReady(bool logged) { loggedReady_ = logged; }
    bool contracted() const { return contracted_; }
    bool fullScreen() const { return fullScreen_; }
    bool houseAd() const { return houseAd_; }
    bool enableInAppStore() const { return enableInAppStore_; }
    bool videoEventsOnReplays() const { return videoEventsOnReplays_; }
    double netEarnings() const { return netEarnings_; }
    const nlohmann::json& adId() const { return adId_; }
    const nlohmann::json& adGroupId() const { return adGroupId_; }
    const nlohmann::json& adCampaignId() const { return adCampaignId_; }
    const nlohmann::json& tracking() const { return tracking_; }
    const nlohmann::json& thirdPartyTracking() const { return thirdPartyTracking_; }
    const nlohmann::json& nativeInfo() const { return nativeInfo_; }
    double aspectRatio() const { return aspectRatio_; }
    std::uint64_t viewFilter() const { return viewFilter_; }
    bool rwiapEnabled() const { return rwiapEnabled_; }
    const std::string& rwiapProductID() const { return rwiapProductID_; }
    std::int32_t rwiapQuantity() const { return rwiapQuantity_; }
    std::int64_t state() const { return state_; }
    platform::TimePoint expiration() const { return expiration_; }

private:
    void readDictionary(const nlohmann::json& dict);
    void buildTree(const nlohmann::json& dict);
    void buildNative(const nlohmann::json& dict);
    std::shared_ptr<ZLVVideo> video() const;
    std::optional<std::string> activeZoneId() const;
    void expireOnWorker();
    bool onScreen() const;
    void releaseOnce();
    // Common payload keys, the log line, first- and third-party queueing.
    void send(const char* key, const char* type, nlohmann::json payload, bool thirdParty,
              std::shared_ptr<ZLVRWDXHolding> holding = nullptr);
    void sendPlain(const char* key, const char* type, bool withSlot);
    bool videoEventAllowed() const;

    ZLVCore& core_;
    ZLVAdPlay play_;
    std::optional<std::string> uuid_, title_;
    bool enableInAppStore_ = false, houseAd_ = false, contracted_ = false, fullScreen_ = false;
    bool videoEventsOnReplays_ = false, native_ = false;
    nlohmann::json tracking_, thirdPartyTracking_, nativeInfo_;
    nlohmann::json adId_, adGroupId_, adCampaignId_;
    double netEarnings_ = 0;
    double aspectRatio_ = 0;
    bool rwiapEnabled_ = false;
    std::string rwiapProductID_;
    std::optional<std::string> rwiapMessage_;
    std::int32_t rwiapQuantity_ = 0;
    std::uint64_t viewFilter_ = kAll;
    std::int64_t state_ = 1, lastState_ = 1;
    platform::TimePoint expiration_{};
    std::atomic<bool> expired_{false};
    std::atomic<bool> expiryPosted_{false};
    std::atomic<bool> disabledInBackupConfig_{false};
    std::atomic<bool> loggedReady_{false};
    std::atomic<bool> dereferencePending_{false};
    std::atomic<bool> dereferenced_{false};
};

}  // namespace ads
}  // namespace velquor
