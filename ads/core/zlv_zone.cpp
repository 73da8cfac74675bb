/*
 * ZLVZone applies a zone object from a configure answer in update. The worker's tick,
 * updateZoneState, recomputes whether the zone wants reconfiguring, announces each state change
 * through the local events and has the next interstitial ready its show. Play requests go through
 * getNextAd: it checks the switches, the interval and the ad type, then walks playOrder_
 * round-robin from adPosition_. onEventRequest sends each reported request to the zone's tracking
 * URL. State is guarded by the core's recursive mutex, so members can call one another while
 * holding it.
 */
#include "ads/core/zlv_zone.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_utilities.hpp"

#include <algorithm>
#include <cctype>

#include <mutex>

namespace velquor {
namespace ads {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Absent or below-one values fall back; "min_config_win": 0 gives 60, so every window and
// threshold is at least 1.
std::int32_t windowValue(const nlohmann::json& zone, const char* key, std::int32_t fallback) {
    auto value = jsonInt32(zone, key);
    return value && *value >= 1 ? *value : fallback;
}

}  // namespace

ZLVZone::ZLVZone(ZLVCore& core, std::string uuid) : core_(core), uuid_(std::move(uuid)) {}

void ZLVZone::update(const nlohmann::json& zone) {
    // A non-object leaves every setting as it was.
    if (!zone.is_object()) return;
    Guard guard(core_.lock());
    // A play order that is not an array leaves playOrder_ empty, and getNextAd then grants
    // nothing; non-string entries are dropped.
    playOrder_.reset();
    auto order = zone.find("play_order");
    if (order != zone.end() && order->is_array()) {
        std::vector<std::string> ids;
        for (const auto& id : *order)
            if (id.is_string()) ids.push_back(id.get<std::string>());
        playOrder_ = std::move(ids);
    }
    // A missing interval reads as 0, which never skips requests, since getNextAd skips only from 2
    // up.
    playInterval_ = jsonInt32(zone, "play_interval").value_or(0);
    auto enabled = zone.find("enabled");
    // Unlike the member's initial true, a zone object without a true boolean "enabled" disables
    // the zone.
    enabled_ = enabled != zone.end() && enabled->is_boolean() && enabled->get<bool>();
    auto tracking = zone.find("tracking");
    if (tracking != zone.end() && tracking->is_object())
        tracking_ = *tracking;
    else
        tracking_.reset();
    minConfigWindow_ = windowValue(zone, "min_config_win", kDefaultMinConfigWindow);
    maxConfigWindow_ = windowValue(zone, "max_config_win", kDefaultMaxConfigWindow);
    minAdThreshold_ = windowValue(zone, "min_ad_thresh", kDefaultMinAdThreshold);

    // Old ads whose release must wait are kept in retired_ until releaseRetired drops them.
    for (auto& ad : ads_) {
        ad->dereference();  // waits while the ad is on screen
        if (ad->dereferencePending()) retired_.push_back(ad);
    }
    ads_.clear();
    auto configuration = core_.configuration();
    auto ads = zone.find("ads");
    // With ads disabled the zone holds no ads, so the next tick reports no fill.
    if (!(configuration && configuration->areAdsDisabled()) && ads != zone.end() && ads->is_array()) {
        for (const auto& dict : *ads) {
            if (!dict.is_object()) continue;  // a malformed element is no ad
            auto ad = core_.makeAd(dict);
            if (!ad) continue;  // a core without its presentation makes no ads
            ads_.push_back(ad);
            core_.context().log(zlv_level::info,
                                "Zone " + uuid_ + " added another ad " + ad->uuid().value_or("(null)"));
        }
    }

    // The reward setting is rebuilt on each update; a currency is only asked for when rwdx is
    // enabled and a configuration exists.
    rwdx_ = false;
    currency_.reset();
    auto rwdx = zone.find("rwdx");
    if (rwdx != zone.end() && rwdx->is_object()) {
        auto on = rwdx->find("enabled");
        rwdx_ = on != rwdx->end() && on->is_boolean() && on->get<bool>();
        auto configuration = core_.configuration();
        if (rwdx_ && configuration) currency_ = configuration->updateCurrencyType(*rwdx);
    }
    // Until this first update, updateZoneState only computes eligibility and announces nothing.
    initialized_ = true;
    core_.context().log(zlv_level::info, "Finished updating zone " + uuid_);
}

void ZLVZone::dereference() {
    Guard guard(core_.lock());
    // An ad on screen releases its files when it goes.
    for (auto& ad : ads_) ad->dereference();
    // Retired ads are forgotten here whether or not their release is still pending.
    retired_.clear();
}

// Called under the lock from each tick; drops every retired ad whose releasePending() answers
// true.
void ZLVZone::releaseRetired() {
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(),
                                  [](const std::shared_ptr<ZLVZoneAd>& ad) { return ad->releasePending(); }),
                   retired_.end());
}

void ZLVZone::onNewSession() {
    Guard guard(core_.lock());
    sessionPlays_ = 0;
}

void ZLVZone::onAdSuccessfullyPlayed() {
    Guard guard(core_.lock());
    ++sessionPlays_;
}

double ZLVZone::age() const {
    // A zone never configured has age 0, which is never past a window of at least 1.
    if (!lastConfig_) return 0;
    return platform::toSeconds(core_.context().clock().now() - *lastConfig_);
}

void ZLVZone::updateZoneState() {
    Guard guard(core_.lock());
    releaseRetired();
    double a = age();
    if (!initialized_) {
        // Before the first update, passing either window makes the zone eligible; with the
        // defaults, any age beyond 60 s.
        eligibleForReconfig_ = a > maxConfigWindow_ || a > minConfigWindow_;
        return;
    }
    int ready = 0;
    for (auto& ad : ads_) {
        if (ad->ready()) {
            ++ready;
            if (!ad->loggedReady()) {
                ad->setLoggedReady(true);
                core_.context().log(zlv_level::info, "Ad " + (ad->adId().is_null() ? "(null)" : ZLVUtilities::jsonTextForLog(ad->adId())) +
                                                         " is ready in zone " + uuid_);
            }
        }
        // An expired ad is disabled in the backup by the ad itself, once.
    }
    // With windows 60 and 600 and threshold 1: age 100 with no ready ad is eligible, age 100 with
    // one ready ad is not, age 700 always is.
    eligibleForReconfig_ = a > maxConfigWindow_ || (a > minConfigWindow_ && ready < minAdThreshold_);

    auto configuration = core_.configuration();
    const bool adsOff = configuration && configuration->areAdsDisabled();
    // An unreported lookup: no interval counting and no events, but it still refuses when the zone
    // or ads are off.
    const auto next = getNextAd(false, 0);
    const bool anyReady = next != nullptr;
    // Each branch fires only on a change, so each state is announced once; a ready ad wins, then
    // an empty zone means no fill, then ads with none ready.
    if (zoneState_ != kStateReady && anyReady && !adsOff) {
        tellState(kStateReady);
    } else if (zoneState_ != kStateNoFill && ads_.empty()) {
        tellState(kStateNoFill);
    } else if (zoneState_ != kStateNotReady && !ads_.empty() && !anyReady) {
        tellState(kStateNotReady);
    }
    if (zoneState_ == kStateReady && !adsOff) prepareNext(next);
}

void ZLVZone::prepareNext(const std::shared_ptr<ZLVZoneAd>& next) {
    // The first ready ad is also the next full-screen one when it is one.
    if (!next || next->type() != ZLVAdType::interstitial || next == prepared_.lock()) return;
    // Only a successful preparation is remembered, so a failing ad is retried on the next tick.
    if (next->prepareToShow()) prepared_ = next;
}

// Takes no lock itself; updateZoneState calls it under the lock, so the notices run while it is
// held.
void ZLVZone::tellState(std::int64_t state) {
    zoneState_ = state;
    auto& context = core_.context();
    auto& notices = core_.localEvents();
    if (state == kStateReady) {
        context.logPublic(zlv_level::info, false, "Ads are ready for zone " + uuid_);
        notices.onAdsReady(uuid_);
    } else if (state == kStateNoFill) {
        context.logPublic(zlv_level::info, false, "There is currently no fill for zone " + uuid_);
        notices.onAdsNotFilled(uuid_);
    } else {
        context.logPublic(zlv_level::info, false, "Ads are not ready for zone " + uuid_);
        notices.onAdsNotReady(uuid_);
    }
}

std::int64_t ZLVZone::zoneState() const {
    Guard guard(core_.lock());
    return zoneState_;
}

std::int64_t ZLVZone::zoneStatus() const {
    Guard guard(core_.lock());
    // Disabled outranks any state; unknown and no fill both read as 4.
    if (!enabled_) return 1;
    if (zoneState_ == kStateNotReady) return 2;
    if (zoneState_ == kStateReady) return 3;
    return 4;
}

std::shared_ptr<ZLVZoneAd> ZLVZone::playNextAd(std::shared_ptr<ZelvaroAdDelegate> delegate, bool withPrePopup,
                                           bool withPostPopup) {
    Guard guard(core_.lock());
    auto ad = getNextAd(true, 1);
    if (!ad) return nullptr;
    ZLVAdStartOptions options;
    // The slot is the number of plays counted this session before this one.
    options.adSlot = sessionPlays_;
    options.forReward = rwdx_;
    // A server callback is asked only for a reward zone whose currency is not handled client-side.
    options.withRewardCallback = rwdx_ && currency_ && !currency_->clientSide();
    options.delegate = std::move(delegate);
    options.showPrePopup = withPrePopup;
    options.showPostPopup = withPostPopup;
    if (!ad->startInZone(shared_from_this(), options)) return nullptr;
    prepared_.reset();  // once the play is over the ad readies its next show
    return ad;
}

std::shared_ptr<ZelvaroNativeAdView> ZLVZone::getNativeAdViewWithViewController(
    std::weak_ptr<platform::ViewController> viewController, std::weak_ptr<ZelvaroNativeAdDelegate> delegate) {
    Guard guard(core_.lock());
    auto ad = getNextAd(true, 2);
    if (!ad) return nullptr;
    return ad->getNativeAdViewInZone(shared_from_this(), std::move(viewController), sessionPlays_, std::move(delegate));
}

std::shared_ptr<ZLVZoneAd> ZLVZone::getNextAd(bool report, std::int64_t type) {
    Guard guard(core_.lock());
    auto& context = core_.context();
    // Unreported lookups refuse silently; forced lines are logged as warnings.
    auto refuse = [&](std::int64_t reason, const std::string& line, bool forced = false) {
        if (!report) return;
        if (!line.empty()) context.logPublic(forced ? zlv_level::warning : zlv_level::info, forced, line);
        onEventRequest(reason);
    };
    if (!enabled_) {
        refuse(kZoneDisabled, "Tried to play an ad, but this zone is disabled");
        return nullptr;
    }
    auto configuration = core_.configuration();
    if (configuration && configuration->areAdsDisabled()) {
        refuse(kAdsOff, "Tried to play an ad, but ads are permanently disabled for this user");
        return nullptr;
    }
    // playAttempts_ starts huge, so the first request passes. With interval 3, the counter resets
    // to 0, requests two and three are refused (1 and 2), and the fourth passes. Only reported
    // requests in a non-reward zone count.
    if (!rwdx_ && playInterval_ >= 2 && report) {
        if (++playAttempts_ < playInterval_) {
            refuse(kInterval, "Tried to play an ad, but we are skipping this request because of the zone's interval "
                              "setting");
            return nullptr;
        }
        playAttempts_ = 0;
    }
    if (ads_.empty()) {
        refuse(kNoAds, "Tried to play an ad, but the zone does not have any");
        return nullptr;
    }
    // A request for type 1 in a zone holding no interstitials is refused as kOnlyNative, and type
    // 2 without natives as kOnlyInterstitial.
    if (type != 0 && !hasAdsOfType(type)) {
        if (type == 1)
            refuse(kOnlyNative, "Zone " + uuid_ + " is configured for native ads but the interstitial ad API was used",
                   true);
        else
            refuse(kOnlyInterstitial,
                   "Zone " + uuid_ + " is configured for interstitial ads but the native ad API was used", true);
        return nullptr;
    }
    std::int64_t reason = kGranted;
    // Without a play order n is 0, the loop is skipped and the request is denied with reason -1.
    const std::size_t n = playOrder_ ? playOrder_->size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The walk starts at adPosition_ and wraps; with n 3 and position 2 it tries entries 2, 0
        // and 1. The modulo also covers a position left beyond a shorter order.
        auto ad = getAdByUUID((*playOrder_)[(static_cast<std::size_t>(adPosition_) + i) % n]);
        if (!ad) {
            // An entry naming no ad of the zone clears the reason, so the denial reason is that of
            // the last entry examined.
            reason = kGranted;
            continue;
        }
        if (!ad->ready()) {
            reason = ad->getUnreadyReason();
            continue;
        }
        if (type != 0 && static_cast<std::int64_t>(ad->type()) != type) {
            reason = kNotPrepared;
            continue;
        }
        if (report) {
            // The next walk starts after the granted entry: position 2 with i 1 grants entry 0 and
            // moves to (2+1+1)%3 = 1.
            adPosition_ = static_cast<std::int32_t>((static_cast<std::size_t>(adPosition_) + i + 1) % n);
            onEventRequest(kGranted);
        }
        return ad;
    }
    if (report) {
        // Nothing granted is always a denial, whatever the last reason was.
        onEventRequest(reason == kGranted ? -1 : reason);
        context.logPublic(zlv_level::info, false,
                          reason == kNotPrepared ? "Tried to play an ad, but they were still being prepared for display"
                                                 : "Tried to play an ad, but none were within their view limits");
    }
    return nullptr;
}

void ZLVZone::onEventRequest(std::int64_t reason) {
    // -1: refused with no reason of its own (reported as denied, reason 0).
    const bool denied = reason != kGranted;
    // A negative reason is still reported as denied, but with reason 0.
    const std::int64_t shown = reason < 0 ? 0 : reason;
    auto events = core_.eventManager();
    std::optional<nlohmann::json> tracking;
    {
        Guard guard(core_.lock());
        // tracking_ is copied under the lock so the event is queued without holding it.
        tracking = tracking_;
    }
    // Nothing is queued for a zone without a tracking object; a tracking object without a string
    // "request" still queues, with no URL.
    if (!tracking || !events) return;
    std::optional<std::string> url;
    auto it = tracking->find("request");
    if (it != tracking->end() && it->is_string()) url = it->get<std::string>();
    nlohmann::json payload = {{"request_denied", denied ? 1 : 0}, {"request_denied_reason", shown}};
    events->queueCustomURL(url, "ZLVEventZoneAdRequest", false, payload, nullptr, std::nullopt);
}

bool ZLVZone::doRWDXReward() {
    std::shared_ptr<ZLVRWDXCurrency> currency;
    {
        Guard guard(core_.lock());
        if (!rwdx_ || !currency_) return false;
        // The currency is copied under the lock; crediting and paying run outside it.
        currency = currency_;
    }
    auto& context = core_.context();
    currency->addVideoCredit();
    std::int32_t remaining = currency->checkReward();
    context.log(zlv_level::info,
                zlvFormat("Adding video credit for currency %s, remaining credits required before next reward is %d",
                          currency->rewardName().c_str(), remaining));
    // A positive count means more credits are needed before the next reward, so nothing pays yet.
    if (remaining > 0) return false;
    currency->onReward([&context](const std::string& line) { context.log(zlv_level::info, line); });
    return true;
}

int ZLVZone::getReadyAdCount() const {
    auto configuration = core_.configuration();
    // The configuration is checked before the lock is taken.
    if (configuration && configuration->areAdsDisabled()) return 0;
    Guard guard(core_.lock());
    return static_cast<int>(std::count_if(ads_.begin(), ads_.end(), [](const auto& ad) { return ad->ready(); }));
}

int ZLVZone::getTotalAdCount() const {
    Guard guard(core_.lock());
    return static_cast<int>(ads_.size());
}

bool ZLVZone::hasAdsOfType(std::int64_t type) const {
    Guard guard(core_.lock());
    return std::any_of(ads_.begin(), ads_.end(), [type](const auto& ad) { return static_cast<std::int64_t>(ad->type()) == type; });
}

std::shared_ptr<ZLVZoneAd> ZLVZone::getAdByUUID(const std::string& uuid) const {
    // The comparison folds ASCII case only; an ad without a uuid never matches, and the first
    // match wins.
    auto lower = [](std::string t) {
        for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string wanted = lower(uuid);
    Guard guard(core_.lock());
    for (const auto& ad : ads_)
        if (ad->uuid() && lower(*ad->uuid()) == wanted) return ad;
    return nullptr;
}

std::vector<std::shared_ptr<ZLVZoneAd>> ZLVZone::ads() const {
    Guard guard(core_.lock());
    return ads_;
}

std::vector<std::string> ZLVZone::readyAdUuids() const {
    std::vector<std::string> out;
    auto configuration = core_.configuration();
    if (configuration && configuration->areAdsDisabled()) return out;
    Guard guard(core_.lock());
    for (const auto& ad : ads_)
        if (ad->ready()) out.push_back(ad->uuid().value_or(""));
    return out;
}

bool ZLVZone::initialized() const {
    Guard guard(core_.lock());
    return initialized_;
}
bool ZLVZone::enabled() const {
    Guard guard(core_.lock());
    return enabled_;
}
bool ZLVZone::rwdx() const {
    Guard guard(core_.lock());
    return rwdx_;
}
std::shared_ptr<ZLVRWDXCurrency> ZLVZone::currency() const {
    Guard guard(core_.lock());
    return currency_;
}
std::int32_t ZLVZone::playInterval() const {
    Guard guard(core_.lock());
    return playInterval_;
}
std::optional<nlohmann::json> ZLVZone::tracking() const {
    Guard guard(core_.lock());
    return tracking_;
}
std::int32_t ZLVZone::minConfigWindow() const {
    Guard guard(core_.lock());
    return minConfigWindow_;
}
std::int32_t ZLVZone::maxConfigWindow() const {
    Guard guard(core_.lock());
    return maxConfigWindow_;
}
std::int32_t ZLVZone::minAdThreshold() const {
    Guard guard(core_.lock());
    return minAdThreshold_;
}
std::int32_t ZLVZone::sessionPlays() const {
    Guard guard(core_.lock());
    return sessionPlays_;
}
bool ZLVZone::eligibleForReconfig() const {
    Guard guard(core_.lock());
    return eligibleForReconfig_;
}
std::optional<platform::TimePoint> ZLVZone::lastConfig() const {
    Guard guard(core_.lock());
    return lastConfig_;
}
// age() counts seconds from this time point.
void ZLVZone::setLastConfig(std::optional<platform::TimePoint> when) {
    Guard guard(core_.lock());
    lastConfig_ = when;
}

}  // namespace ads
}  // namespace velquor
