#pragma once
// ZLVAd: one ad of a zone, built from one "ads" dictionary of the configure
// answer; the root of its element tree, the judge of its own readiness and the
// source of each play's tracking events. Shared: the zone's list, the core's
// active ad and posted work hold it. Readiness is asked on the core's worker
// thread; event operations come from the main thread and take the core lock;
// expiry work is posted to the worker and never waits.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/core/zlv_zone_ad.hpp"
#include "ads/presentation/zlv_ad_actions.hpp"
#include "ads/presentation/zlv_ad_playback.hpp"
#include "ads/presentation/zlv_elements.hpp"
#include "ads/core/zlv_rwdx_holding.hpp"
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class ViewController;
}
namespace ads {

class ZLVCore;
class ZLVZone;
class ZelvaroNativeAdView;
struct ZelvaroNativeAdDelegate;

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
    bool finalAction = false;
    std::shared_ptr<ZelvaroAdDelegate> takeoverDelegate;
    std::shared_ptr<ZLVNativeAdEngagementDelegate> nativeAdEngagementDelegate;
    // The screen and the music as the play found them.
    bool statusBarHidden = false;
    bool ipodMusicPlaying = false;
    // The host took the screen; the play stopped (once); the video got going.
    bool tookScreen = false;
    bool stopped = false;
    bool videoStarted = false;
    std::optional<platform::TimePoint> endcardTimeLastUpdate;
    // End-card measures sent with "continue".
    bool html5EndcardLoadingStarted = false;
    bool html5EndcardLoadingFinished = false;
    double html5EndcardLoadingTime = 0;
    double endcardTimeSpent = 0;
    bool html5EndcardLoadingTimeout = false;
    bool endcardDissolved = false;
};

class ZLVAd : public ZLVViewElement,
              public ZLVActiveAd,
              public ZLVZoneAd,
              public std::enable_shared_from_this<ZLVAd> {
public:
    // The ad's child slots (one numbering with its elements' own slots).
    enum Slot : std::int64_t {
        kEndCardSlot = 36,    // ZLVCompanionAd or ZLVMRAIDCompanionAd
        kVideoSlot = 37,      // ZLVVideo
        kBrowserSlot = 38,    // ZLVWebView
        kPrePopupSlot = 39,   // ZLVRWDXPrePopup, reward ads only
        kPostPopupSlot = 40,  // ZLVRWDXPostPopup, reward ads only
    };
    // Network filters of "view_network_pass_filter".
    enum ViewFilter : std::uint64_t { kAll = 1, kWifi = 2, kCell = 3, kOnline = 4, kOffline = 5 };
    static constexpr double kDefaultLifetime = 600.0;

    // Builds the ad and its tree; the assets come from the core's asset manager.
    static std::shared_ptr<ZLVAd> make(ZLVCore& core, const nlohmann::json& dict);
    // The ad a zone holds, as the presentation's ad (null for none).
    static std::shared_ptr<ZLVAd> of(const std::shared_ptr<ZLVZoneAd>& ad) {
        return std::dynamic_pointer_cast<ZLVAd>(ad);
    }
    explicit ZLVAd(ZLVCore& core);
    ~ZLVAd() override;
    const char* className() const override { return "ZLVAd"; }

    ZLVCore& core() const { return core_; }

    // What the core asks of the ad on screen: the tick (re-posted to the main
    // thread), the relayout after a rotation, and the app's life cycle.
    using ZLVViewElement::layout;
    using ZLVViewElement::update;
    void update() override { playback_.update(); }
    void layout() override { playback_.layout(); }
    void resumeAd() override { playback_.resumeAd(); }
    void pauseAd(bool lock) override { playback_.pauseAd(lock); }
    void unlockPause() { playback_.unlockPause(); }

    // The play road (see ZLVAdPlayback and ZLVAdActions).
    bool startInZone(const std::shared_ptr<ZLVZone>& zone, const ZLVAdStartOptions& options) override {
        return playback_.startInZone(zone, options);
    }
    // Prerolls the video's player on the main thread.
    bool prepareToShow() override;
    void startInMainThread() { playback_.startInMainThread(); }
    bool pushChild(const std::shared_ptr<ZLVViewElement>& element) { return playback_.pushChild(element); }
    void showVideo() { playback_.showVideo(); }
    void showCompanionAd() { playback_.showCompanionAd(); }
    void showWebView(const std::string& url) { playback_.showWebView(url); }
    void showRWDXPrePopup() { playback_.showRWDXPrePopup(); }
    void showRWDXPostPopup() { playback_.showRWDXPostPopup(); }
    void showInAppStoreView(const std::string& product) { playback_.showInAppStoreView(product); }
    void resumeVideo() { playback_.resumeVideo(); }
    void replayVideo(bool html5EndCard) { playback_.replayVideo(html5EndCard); }
    void stop(bool finished) { playback_.stop(finished); }
    void cleanup() { playback_.cleanup(); }
    void productViewControllerDidFinish() { playback_.productViewControllerDidFinish(); }
    bool isShowingAppStore() const { return playback_.isShowingAppStore(); }
    void skipAd() { actions_.skipAd(); }
    void cancelAd() { actions_.cancelAd(); }
    void closeAd() { actions_.closeAd(); }
    void performAction(const std::string& action, const std::string& type) { actions_.performAction(action, type); }
    void performAction(const ZLVAdAction& action) { actions_.performAction(action); }
    void performFinalAction(const std::string& action, const std::string& type) {
        actions_.performFinalAction(action, type);
    }
    void iapTriggeredWithEngagementType(int type) { actions_.iapTriggeredWithEngagementType(type); }
    std::optional<std::string> parseStoreIDFromURL(const std::optional<std::string>& url) const {
        return actions_.parseStoreIDFromURL(url);
    }
    // Heard on every change of state after the start (main thread), with the
    // state's number.
    std::function<void(std::int64_t state)> onStateChange;
    ZLVAdPlayback& playback() { return playback_; }
    const ZLVAdPlayback& playback() const { return playback_; }

    // The native view of this ad (main thread); the delegate is left to the
    // app, which sets the view's own.
    std::shared_ptr<ZelvaroNativeAdView> getNativeAdViewInZone(const std::shared_ptr<ZLVZone>& zone,
                                                               std::weak_ptr<platform::ViewController> viewController,
                                                               std::int32_t adSlot,
                                                               std::weak_ptr<ZelvaroNativeAdDelegate> delegate) override;

    ZLVAdType type() const override { return native_ ? ZLVAdType::native : ZLVAdType::interstitial; }
    bool ready() const override;
    // 0 ready, 6 assets or elements missing, 7 expired, 8 video off while
    // offline, 9 the network filter refuses.
    std::int64_t getUnreadyReason() const override;
    bool viewAllowed() const;
    // Marks the ad expired on the worker and disables it in the backup, once.
    void onExpiredWithZoneID(const std::optional<std::string>& zoneId);
    void reset() override;
    void abandon() override { reset(); }
    // Releases the tree's files once; while the ad is on screen the release
    // waits (releasePending, on a later tick, or when the ad goes), so the
    // cache cannot delete its files mid-play.
    void dereference() override;
    bool dereferencePending() const override { return dereferencePending_; }
    // Releases a waiting release once the ad left the screen; answers whether
    // nothing waits any more.
    bool releasePending() override;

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

    const std::optional<std::string>& uuid() const override { return uuid_; }
    const std::optional<std::string>& title() const { return title_; }
    bool expired() const { return expired_; }
    bool disabledInBackupConfig() const { return disabledInBackupConfig_; }
    bool loggedReady() const override { return loggedReady_; }
    void setLoggedReady(bool logged) override { loggedReady_ = logged; }
    bool contracted() const { return contracted_; }
    bool fullScreen() const { return fullScreen_; }
    bool houseAd() const { return houseAd_; }
    bool enableInAppStore() const { return enableInAppStore_; }
    bool videoEventsOnReplays() const { return videoEventsOnReplays_; }
    double netEarnings() const { return netEarnings_; }
    const nlohmann::json& adId() const override { return adId_; }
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
    ZLVAdPlayback::State state() const { return state_; }
    ZLVAdPlayback::State lastState() const { return lastState_; }
    platform::TimePoint expiration() const { return expiration_; }

private:
    friend class ZLVAdPlayback;
    friend class ZLVAdActions;
    friend class ZLVAdStoreSheet;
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
    ZLVAdPlayback::State state_ = ZLVAdPlayback::kIdle, lastState_ = ZLVAdPlayback::kIdle;
    platform::TimePoint expiration_{};
    std::atomic<bool> expired_{false};
    std::atomic<bool> expiryPosted_{false};
    std::atomic<bool> disabledInBackupConfig_{false};
    std::atomic<bool> loggedReady_{false};
    std::atomic<bool> dereferencePending_{false};
    std::atomic<bool> dereferenced_{false};
    ZLVAdPlayback playback_{*this};
    ZLVAdActions actions_{*this};
};

}  // namespace ads
}  // namespace velquor
