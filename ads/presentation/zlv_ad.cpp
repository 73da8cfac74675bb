/*
 * Builds one ad from the server's dictionary: a tree of child elements (end card, video, in-app
 * browser and, when enabled, two popups), the native assets, and the expiry, network filter and
 * tracking tables read from it. Readiness combines the children's readiness, expiry, the network
 * filter and connectivity, and checking it can expire the ad, which then posts a one-time disable
 * to the worker. A release asked for while the ad is the core's active ad is deferred until it
 * leaves the screen. Prerolling and dropping the video's preroll run as posted main-loop blocks
 * that hold the ad only weakly. Each tracking event runs under the core's recursive lock and
 * queues a first-party event plus, for most events, third-party copies; the first complete view of
 * a play settles its reward once.
 */
#include "ads/presentation/zlv_ad.hpp"

#include "ads/presentation/zelvaro_native_ad_view.hpp"

#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_session.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_json_read.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// A missing or unrecognised value such as "bluetooth" falls back to kAll, so the ad is shown on
// any network.
std::uint64_t filterOf(const nlohmann::json& dict) {
    auto text = jread::text(dict, "view_network_pass_filter");
    if (!text) return ZLVAd::kAll;
    if (*text == "wifi") return ZLVAd::kWifi;
    if (*text == "cell") return ZLVAd::kCell;
    if (*text == "online") return ZLVAd::kOnline;
    if (*text == "offline") return ZLVAd::kOffline;
    return ZLVAd::kAll;
}

// Returns the stored JSON value itself, not the parsed number, and only when jread::number accepts
// it; anything else becomes null.
nlohmann::json numberOrNull(const nlohmann::json& dict, const char* key) {
    auto n = jread::number(dict, key);
    if (!n) return nullptr;
    return dict.at(key);
}

// Null ids, meaning a missing or non-numeric id, are logged as "(null)".
std::string textOfId(const nlohmann::json& id) { return id.is_null() ? "(null)" : ZLVUtilities::jsonTextForLog(id); }

}  // namespace

std::shared_ptr<ZLVAd> ZLVAd::make(ZLVCore& core, const nlohmann::json& dict) {
    // The ad must be owned by a shared_ptr before buildTree and buildNative run, because both call
    // shared_from_this.
    auto ad = std::make_shared<ZLVAd>(core);
    // A non-object dictionary is read as an empty object, so every reader below gets an object and
    // falls back to its defaults.
    const nlohmann::json& d = dict.is_object() ? dict : nlohmann::json::object();
    ad->readDictionary(d);
    ad->buildTree(d);
    core.context().log(zlv_level::info,
                       zlvFormat("Initialized ad {'title':%s, 'ad-id':%s,'ad-group-id':%s,'ad-campaign-id':%s}",
                                 ad->title_.value_or("(null)").c_str(), textOfId(ad->adId_).c_str(),
                                 textOfId(ad->adGroupId_).c_str(), textOfId(ad->adCampaignId_).c_str()));
    ad->buildNative(d);
    return ad;
}

ZLVAd::ZLVAd(ZLVCore& core) : core_(core) {}

ZLVAd::~ZLVAd() {
    // Completes a release that was deferred while the ad was on screen.
    if (dereferencePending_) releaseOnce();
}

bool ZLVAd::onScreen() const {
    auto active = core_.activeAd();
    // Identity test: the ad is on screen only when the core's active ad is this very object.
    return active.get() == static_cast<const ZLVActiveAd*>(this);
}

void ZLVAd::releaseOnce() {
    dereferencePending_ = false;
    // The atomic exchange lets the base dereference run at most once, whether it is reached from
    // dereference, releasePending or the destructor.
    if (!dereferenced_.exchange(true)) ZLVViewElement::dereference();
}

void ZLVAd::dereference() {
    // While on screen, only the wish is recorded; releasePending or the destructor finishes it
    // later.
    if (onScreen()) {
        dereferencePending_ = true;
        return;
    }
    releaseOnce();
    // Its files go, and a player prerolled on them with them.
    std::weak_ptr<ZLVAd> weak = shared_from_this();
    // The posted block holds the ad weakly, so an ad destroyed before the loop runs drops nothing.
    core_.application().mainLoop().post([weak] {
        auto ad = weak.lock();
        if (auto video = ad ? ad->video() : nullptr) video->dropPreroll();
    });
}

bool ZLVAd::prepareToShow() {
    // Returns true once the preroll is posted, not once it has run; native ads and ads already
    // playing or released never preroll.
    if (state_ != ZLVAdPlayback::kIdle || native_ || dereferenced_) return false;
    std::weak_ptr<ZLVAd> weak = shared_from_this();
    std::weak_ptr<void> alive = core_.aliveToken();
    core_.application().mainLoop().post([weak, alive] {
        auto ad = weak.lock();
        if (!ad || !alive.lock()) return;
        {
            std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
            // State may have changed between posting and running, so it is checked again under the
            // core's lock; a dead core token also skips the block.
            if (ad->state_ != ZLVAdPlayback::kIdle || ad->dereferenced_) return;
        }
        // A play that starts meanwhile shows on this thread, after the preroll,
        // and takes it; the probe of the file runs without the core's lock.
        if (auto video = ad->video()) video->preroll();
    });
    return true;
}

bool ZLVAd::releasePending() {
    // True when no release is pending after this attempt, false while the ad is still on screen.
    if (dereferencePending_ && !onScreen()) releaseOnce();
    return !dereferencePending_;
}

void ZLVAd::readDictionary(const nlohmann::json& dict) {
    enableInAppStore_ = jread::boolean(dict, "enable_in_app_store");
    uuid_ = jread::text(dict, "uuid");
    houseAd_ = jread::boolean(dict, "house_ad");
    // Tracking tables that are not objects are ignored, and tracking_ keeps its default.
    if (dict.contains("ad_tracking") && dict["ad_tracking"].is_object()) tracking_ = dict["ad_tracking"];
    if (dict.contains("third_party_tracking") && dict["third_party_tracking"].is_object())
        thirdPartyTracking_ = dict["third_party_tracking"];
    contracted_ = jread::boolean(dict, "contracted");
    fullScreen_ = jread::boolean(dict, "fullscreen");
    netEarnings_ = jread::number(dict, "net_earnings").value_or(0);
    adId_ = numberOrNull(dict, "ad_id");
    adGroupId_ = numberOrNull(dict, "ad_group_id");
    adCampaignId_ = numberOrNull(dict, "ad_campaign_id");
    videoEventsOnReplays_ = jread::boolean(dict, "video_events_on_replays");
    title_ = jread::text(dict, "title");
    const auto now = core_.context().clock().now();
    expiration_ = now + platform::seconds(kDefaultLifetime);
    // For example, "expires": 3600 gives an expiry one hour from now, while 0 or 0.5 takes the
    // branch below.
    if (auto expires = jread::number(dict, "expires")) {
        if (*expires >= 1) {
            expiration_ = now + platform::seconds(*expires);
        } else {
            // Expired from the start: it never plays and is not disabled again.
            expired_ = true;
            expiration_ = now;
            disabledInBackupConfig_ = true;
        }
    }
    const auto& rwiap = jread::object(dict, "rwiap");
    rwiapEnabled_ = jread::boolean(rwiap, "enabled");
    if (rwiapEnabled_) {
        auto it = rwiap.find("product_ids");
        // Only the first product id is used, and only when it is a string.
        if (it != rwiap.end() && it->is_array() && !it->empty() && it->front().is_string())
            rwiapProductID_ = it->front().get<std::string>();
        rwiapQuantity_ = jread::int32(rwiap, "quantity");
        rwiapMessage_ = jread::text(jread::object(jread::object(dict, "video"), "in_video_engagement"),
                                    "iap_pending_msg");
    }
    viewFilter_ = filterOf(dict);
}

void ZLVAd::buildTree(const nlohmann::json& dict) {
    auto self = shared_from_this();
    const auto& companion = jread::object(dict, "companion_ad");
    // An HTML5 companion gets the MRAID variant, and any other companion the plain one; both fill
    // the same end-card slot.
    if (ZLVCompanionAd::isHTML5(companion))
        setChild(std::make_shared<ZLVMRAIDCompanionAd>(companion, self), kEndCardSlot);
    else
        setChild(std::make_shared<ZLVCompanionAd>(companion, self), kEndCardSlot);
    setChild(std::make_shared<ZLVVideo>(jread::object(dict, "video"), self), kVideoSlot);
    setChild(std::make_shared<ZLVWebView>(jread::object(dict, "in_app_browser"), self), kBrowserSlot);
    const auto& rwdx = jread::object(dict, "rwdx");
    // The popup slots stay empty unless rwdx is enabled.
    if (jread::boolean(rwdx, "enabled")) {
        setChild(ZLVRWDXPrePopup::make(jread::object(rwdx, "pre_popup"), self), kPrePopupSlot);
        setChild(ZLVRWDXPostPopup::make(jread::object(rwdx, "post_popup"), self), kPostPopupSlot);
    }
}

void ZLVAd::buildNative(const nlohmann::json& dict) {
    // The whole native object is kept even when native is disabled; it later becomes the native
    // view's config.
    if (dict.contains("native")) nativeInfo_ = dict["native"];
    const auto& native = jread::object(dict, "native");
    if (!jread::boolean(native, "enabled")) return;
    native_ = true;
    auto self = shared_from_this();
    const auto& videoDict = jread::object(dict, "video");
    const float w = static_cast<float>(jread::number(videoDict, "width").value_or(0));
    const float h = static_cast<float>(jread::number(videoDict, "height").value_or(0));
    // Computed in float: a 1920×1080 video gives about 1.778, and a missing or zero height gives
    // 0, which the view treats as having no ratio.
    aspectRatio_ = h > 0 ? static_cast<double>(w / h) : 0.0;  // no height: no ratio
    addAssetFrom(self, videoDict, "url", "last_modified", 3);
    addAssetFrom(self, jread::object(native, "thumb"), "image", "last_modified", 45);
    addAssetFrom(self, jread::object(native, "poster"), "image", "last_modified", 46);
    // The mute and unmute images are fetched only when the mute button is enabled.
    if (jread::boolean(jread::object(native, "mute"), "enabled")) {
        addAssetFrom(self, jread::object(native, "mute"), "image", "last_modified", 47);
        addAssetFrom(self, jread::object(native, "unmute"), "image", "last_modified", 48);
    }
}

std::shared_ptr<ZelvaroNativeAdView> ZLVAd::getNativeAdViewInZone(const std::shared_ptr<ZLVZone>& zone,
                                                                  std::weak_ptr<platform::ViewController> viewController,
                                                                  std::int32_t adSlot,
                                                                  std::weak_ptr<ZelvaroNativeAdDelegate>) {
    // Only ZLVAd can make the key; start is called only after make_shared, because the view
    // observes through weak references to itself.
    auto view = std::make_shared<ZelvaroNativeAdView>(ZLVNativeAdViewKey{}, shared_from_this(), aspectRatio_,
                                                      nativeInfo_, tracking_, thirdPartyTracking_, zone, adSlot,
                                                      std::move(viewController));
    view->start(ZLVNativeAdViewKey{});
    return view;
}

// Null when the slot is empty or holds something other than a ZLVVideo.
std::shared_ptr<ZLVVideo> ZLVAd::video() const { return std::dynamic_pointer_cast<ZLVVideo>(getChild(kVideoSlot)); }

bool ZLVAd::viewAllowed() const {
    const auto& device = core_.device();
    switch (viewFilter_) {
    case kAll: return true;
    case kWifi: return device.networkType() == "wifi";
    case kCell: return device.networkType() == "cell";
    case kOnline: return device.internetWorking();
    case kOffline: return !device.internetWorking();
    // Values outside the five filters refuse the view.
    default: return false;
    }
}

// The checks run in a fixed order, so the first failing one wins: an offline device without an
// enabled video gives 8 even when the ad has also expired.
std::int64_t ZLVAd::getUnreadyReason() const {
    auto v = video();
    if ((!v || !v->enabled()) && !core_.device().internetWorking()) return 8;
    if (!ZLVViewElement::ready()) return 6;
    if (expired_) return 7;
    if (!viewAllowed()) return 9;
    return 0;
}

bool ZLVAd::ready() const {
    // The first check after the expiry time marks the ad expired, so getUnreadyReason then reports
    // 7 unless an earlier check fails.
    if (!expired_ && core_.context().clock().now() > expiration_) {
        core_.context().log(zlv_level::info,
                            zlvFormat("Ad: %s has expired due to timeout", uuid_.value_or("(null)").c_str()));
        const_cast<ZLVAd*>(this)->onExpiredWithZoneID(activeZoneId());
    }
    return getUnreadyReason() == 0;
}

std::optional<std::string> ZLVAd::activeZoneId() const {
    // play_ is shared with other threads, so the active zone is read under the core's lock.
    Guard guard(core_.lock());
    if (!play_.activeZone) return std::nullopt;
    return play_.activeZone->uuid();
}

void ZLVAd::onExpiredWithZoneID(const std::optional<std::string>&) {
    // Expired at once; the backup write goes to the worker, once per ad.
    expired_ = true;
    // An ad expired from its dictionary posts nothing, and the exchange lets later expiries skip
    // the post.
    if (disabledInBackupConfig_ || expiryPosted_.exchange(true)) return;
    std::weak_ptr<ZLVAd> weak = shared_from_this();
    core_.runBlock([weak] {
        auto ad = weak.lock();
        if (ad) ad->expireOnWorker();
    });
}

void ZLVAd::expireOnWorker() {
    auto configuration = core_.configuration();
    // The exchange makes disableAd run at most once; without a uuid or configuration it returns
    // before setting the flag.
    if (!uuid_ || !configuration || disabledInBackupConfig_.exchange(true)) return;
    configuration->disableAd(*uuid_, activeZoneId());
}

void ZLVAd::reset() {
    {
        // The play record and the views are cleared under the lock, while the base reset runs
        // after the lock is released.
        Guard guard(core_.lock());
        play_ = ZLVAdPlay{};
        playback_.resetViews();
    }
    ZLVViewElement::reset();
}

ZLVAdPlay ZLVAd::play() const {
    // Returns a copy, so callers read a consistent snapshot without holding the lock.
    Guard guard(core_.lock());
    return play_;
}

void ZLVAd::setPlay(ZLVAdPlay play) {
    Guard guard(core_.lock());
    play_ = std::move(play);
}

bool ZLVAd::replaying() const {
    auto v = video();
    return v && v->replaying();
}

nlohmann::json ZLVAd::rwiapConfig() const {
    if (rwiapProductID_.empty()) return {{"enabled", false}, {"product_id", ""}, {"quantity", 0}};
    return {{"enabled", rwiapEnabled_}, {"product_id", rwiapProductID_}, {"quantity", rwiapQuantity_}};
}

std::string ZLVAd::getCurrentSessionID() const {
    auto session = core_.session();
    return session ? session->id() : "";
}

std::int32_t ZLVAd::getCurrentImpressionCount() const {
    auto session = core_.session();
    int count = session ? session->impressionCount() : 0;
    // No session or a zero count is reported as -1, while a count of 3 stays 3.
    return count == 0 ? -1 : count;
}

// Tracking events: under the core lock, one pattern (payload, log, first
// party, third party copies flagged as replays).
bool ZLVAd::videoEventAllowed() const { return videoEventsOnReplays_ || !replaying(); }

void ZLVAd::send(const char* key, const char* type, nlohmann::json payload, bool thirdParty,
                 std::shared_ptr<ZLVRWDXHolding> holding) {
    auto session = core_.session();
    const std::string sid = getCurrentSessionID();
    const std::int32_t impressions = getCurrentImpressionCount();
    // Every event carries the session id, the impression count and the session length, which is -1
    // without a session.
    payload["sid"] = sid;
    payload["s_imp_count"] = impressions;
    if (session)
        payload["s_time"] = session->length();
    else
        payload["s_time"] = -1;
    core_.context().log(zlv_level::info,
                        zlvFormat("Sending ad event of type: %s with uuid: %s session id: %s session impression "
                                  "count: %d",
                                  type, uuid_.value_or("(null)").c_str(), sid.c_str(), impressions));
    auto events = core_.eventManager();
    // Without an event manager the event is only logged.
    if (!events) return;
    std::optional<std::string> url;
    // The first-party event is queued even when there is no string URL for the key, with an empty
    // URL.
    if (tracking_.is_object() && tracking_.contains(key) && tracking_[key].is_string())
        url = tracking_[key].get<std::string>();
    events->queueCustomURL(url, type, false, payload, std::move(holding), play_.sessionGuid);
    // Third-party copies go out only when asked for and when the table has the key, flagged with
    // whether this is a replay.
    if (thirdParty && thirdPartyTracking_.is_object() && thirdPartyTracking_.contains(key))
        events->queueArray(thirdPartyTracking_[key], type, true, replaying());
}

void ZLVAd::sendPlain(const char* key, const char* type, bool withSlot) {
    nlohmann::json payload = {{"replay", replaying()}, {"reward", play_.reward}};
    if (withSlot) payload["ad_slot"] = play_.adSlot;
    send(key, type, std::move(payload), true);
}

void ZLVAd::onEventVideoStart() {
    Guard guard(core_.lock());
    play_.videoStarted = true;
    // A play expanded from a native view only records the start: it neither expires the ad nor
    // sends a start event here.
    if (play_.startedFromNative) return;
    // The first non-replay start spends the ad; this happens even when the start event itself is
    // suppressed below.
    if (!replaying()) {
        core_.context().log(zlv_level::info, zlvFormat("Ad: %s has expired due to playback limit",
                                                       uuid_.value_or("(null)").c_str()));
        onExpiredWithZoneID(activeZoneId());
    }
    if (!videoEventAllowed()) return;
    if (auto session = core_.session()) session->onAdPlaying(uuid_, activeZoneId());
    sendPlain("start", "ZLVEventVideoStart", true);
}

void ZLVAd::onEventVideoFirstQuartile() {
    Guard guard(core_.lock());
    if (videoEventAllowed()) sendPlain("first_quartile", "ZLVEventVideoFirstQuartile", false);
}

void ZLVAd::onEventVideoMidpoint() {
    Guard guard(core_.lock());
    if (videoEventAllowed()) sendPlain("midpoint", "ZLVEventVideoMidPoint", false);
}

void ZLVAd::onEventVideoThirdQuartile() {
    Guard guard(core_.lock());
    if (videoEventAllowed()) sendPlain("third_quartile", "ZLVEventVideoThirdQuartile", false);
}

void ZLVAd::onEventVideoNinetyPercent() {
    Guard guard(core_.lock());
    // The flag must be set before the complete event for onFireRewardForView to grant the reward.
    play_.ninetyPercentVideoPlayback = true;
    core_.context().log(zlv_level::info, "Video playback reached 90%");
}

void ZLVAd::onEventVideoComplete(bool) {
    Guard guard(core_.lock());
    // The reward is settled before the complete event is sent.
    onFireRewardForView();
    core_.context().log(zlv_level::info, zlvFormat("onEventVideoComplete %s", uuid_.value_or("(null)").c_str()));
    if (videoEventAllowed()) sendPlain("complete", "ZLVEventVideoComplete", true);
    // The end card (or the close, without one) follows the video's end.
    if (state_ == ZLVAdPlayback::kVideo) showCompanionAd();
}

void ZLVAd::onEventVideoReplay() {
    Guard guard(core_.lock());
    // Replay and cancel events are sent even when video events on replays are off.
    sendPlain("replay", "ZLVEventVideoReplay", false);
}

void ZLVAd::onEventVideoSkip() {
    Guard guard(core_.lock());
    if (videoEventAllowed()) sendPlain("skip", "ZLVEventAdSkip", false);
}

void ZLVAd::onEventAdCancel() {
    Guard guard(core_.lock());
    sendPlain("cancel", "ZLVEventAdCancel", false);
}

void ZLVAd::onEventContinue() {
    Guard guard(core_.lock());
    nlohmann::json payload = {{"html5_endcard_loading_started", play_.html5EndcardLoadingStarted},
                              {"html5_endcard_loading_finished", play_.html5EndcardLoadingFinished},
                              {"html5_endcard_loading_time", play_.html5EndcardLoadingTime},
                              {"endcard_time_spent", play_.endcardTimeSpent},
                              {"html5_endcard_loading_timeout", play_.html5EndcardLoadingTimeout},
                              {"endcard_dissolved", play_.endcardDissolved},
                              {"replay", replaying()},
                              {"reward", play_.reward}};
    send("continue", "ZLVEventContinue", std::move(payload), true);
}

void ZLVAd::onEventInfo() {
    Guard guard(core_.lock());
    sendPlain("info", "ZLVEventInfo", true);
}

void ZLVAd::onEventDownload() {
    Guard guard(core_.lock());
    sendPlain("download", "ZLVEventDownload", true);
}

void ZLVAd::onEventInVideoEngagement() {
    // The delegate is copied under the lock and called after it is released, so the callback never
    // runs holding the core's lock.
    std::shared_ptr<ZLVNativeAdEngagementDelegate> native;
    {
        Guard guard(core_.lock());
        sendPlain("in_video_engagement", "ZLVEventInVideoEngagement", true);
        if (play_.startedFromNative) native = play_.nativeAdEngagementDelegate;
    }
    // The native view that started this play hears of the press in its expanded play.
    if (native && native->onInVideoEngagementPressed) native->onInVideoEngagementPressed(true);
}

void ZLVAd::onEventHTML5Interaction() {
    Guard guard(core_.lock());
    sendPlain("html5_interaction", "ZLVEventHTML5Interaction", true);
}

void ZLVAd::onEventRewardRWDX() {
    Guard guard(core_.lock());
    nlohmann::json payload = nlohmann::json::object();
    auto currency = play_.activeZone ? play_.activeZone->currency() : nullptr;
    // The reward name and amount are added only when the active zone has a currency.
    if (currency) {
        payload["reward_name"] = currency->rewardName();
        payload["reward_amount"] = currency->rewardAmount();
    }
    send("reward_rwdx", "ZLVEventTriggerRWDXReward", std::move(payload), true, play_.rwdxHolding);
}

void ZLVAd::onEventCardShown() {
    Guard guard(core_.lock());
    onFireRewardForView();
    sendPlain("card_shown", "ZLVEventCardShown", false);
}

void ZLVAd::onEventCustom(const std::optional<std::string>& eventType) {
    Guard guard(core_.lock());
    nlohmann::json payload = {{"event_type", eventType.value_or("")},
                              {"replay", replaying()},
                              {"reward", play_.reward},
                              {"ad_slot", play_.adSlot}};
    // Custom events get no third-party copies.
    send("custom_event", "ZLVEventTypeCustom", std::move(payload), false);
}

// The first complete view of a play, counted once: the zone adds a video
// credit whatever the video reached (an end card shown first too); the play
// earns the reward the zone then pays only when its video passed 90 %.
void ZLVAd::onFireRewardForView() {
    // Recursive lock: this is reached from onEventVideoComplete and onEventCardShown, which
    // already hold it, and onEventRewardRWDX locks again.
    Guard guard(core_.lock());
    if (play_.completedFirstView) return;
    play_.completedFirstView = true;
    auto zone = play_.activeZone;
    play_.didReward = false;
    if (zone && zone->doRWDXReward()) {
        // For example, in a rewarding zone a play that stopped at 80 % sets didReward to false and
        // sends no reward event, but the zone is still told that the ad was played.
        play_.didReward = play_.ninetyPercentVideoPlayback;
        if (play_.didReward) onEventRewardRWDX();
    }
    if (zone) zone->onAdSuccessfullyPlayed();
}

}  // namespace ads
}  // namespace velquor
