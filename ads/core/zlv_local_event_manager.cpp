/*
 * Relays ad lifecycle notices to the app's delegates and logs each one for the developer. The
 * SDK-wide delegate and the current ad info sit behind one mutex and are handed out as copies.
 * Start, end and could-not-play notices call the per-ad delegate directly, with end and
 * could-not-play going through finished(). Reward and availability notices capture the SDK-wide
 * delegate and post to the main loop with a weak pointer to the manager. The manager must
 * therefore be owned by a shared_ptr.
 */
#include "ads/core/zlv_local_event_manager.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_zone.hpp"

namespace velquor {
namespace ads {

ZLVLocalEventManager::ZLVLocalEventManager(ZLVCore& core) : core_(core) {}

void ZLVLocalEventManager::setDelegate(std::shared_ptr<ZelvaroDelegate> delegate) {
    std::lock_guard<std::mutex> guard(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ZelvaroDelegate> ZLVLocalEventManager::delegate() const {
    std::lock_guard<std::mutex> guard(lock_);
    return delegate_;
}

ZelvaroAdInfo ZLVLocalEventManager::currentAdInfo() const {
    std::lock_guard<std::mutex> guard(lock_);
    // A copy, so callers can edit it without changing the stored record.
    return current_;
}

void ZLVLocalEventManager::setCurrentAdInfo(ZelvaroAdInfo info) {
    std::lock_guard<std::mutex> guard(lock_);
    current_ = std::move(info);
}

void ZLVLocalEventManager::onAdCouldNotPlay(const std::shared_ptr<ZelvaroAdDelegate>& delegate,
                                            const std::string& zoneId, bool) {
    core_.context().logPublic(zlv_level::info, false, "Video ad requested but not played in zone " + zoneId);
    // Counts as a finish with shown false.
    finished(delegate, zoneId, false);
}

void ZLVLocalEventManager::onAdStarted(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId,
                                       bool) {
    core_.context().logPublic(zlv_level::info, false, "Video ad started playing in zone " + zoneId);
    // A null delegate or an unset start callback only logs.
    if (delegate && delegate->onZelvaroAdStartedInZone) delegate->onZelvaroAdStartedInZone(zoneId);
}

void ZLVLocalEventManager::onAdEnded(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId,
                                     bool) {
    core_.context().logPublic(zlv_level::info, false, "Video ad completed playing in zone " + zoneId);
    finished(delegate, zoneId, true);
}

// With the record when the delegate takes it (and then only that), else the flag.
void ZLVLocalEventManager::finished(const std::shared_ptr<ZelvaroAdDelegate>& delegate, const std::string& zoneId,
                                    bool shown) {
    // Prefers the with-info callback, so a delegate with both gets only that one. When not shown,
    // the purchase info is cleared and the zone is set to the given id; when shown, only shown is
    // set.
    if (!delegate) return;
    if (delegate->onZelvaroAdFinishedWithInfo) {
        ZelvaroAdInfo info = currentAdInfo();
        if (shown) {
            info.shown = true;
        } else {
            info.clearIAPInfo();
            info.zoneID = zoneId;
        }
        delegate->onZelvaroAdFinishedWithInfo(info);
    } else if (delegate->onZelvaroAdAttemptFinished) {
        delegate->onZelvaroAdAttemptFinished(shown, zoneId);
    }
}

void ZLVLocalEventManager::tellReward(const std::string& zoneId, bool success) {
    auto delegate = this->delegate();
    std::optional<std::string> name;
    std::int32_t amount = 0;
    auto configuration = core_.configuration();
    // Name and amount come from the zone's currency in the current configuration; no
    // configuration, an unknown zone or a zone without currency sends an absent name and 0.
    auto zone = configuration ? configuration->getZone(zoneId) : nullptr;
    if (auto currency = zone ? zone->currency() : nullptr) {
        name = currency->rewardName();
        amount = currency->rewardAmount();
    }
    // With no delegate nothing is posted, though the lookup above has already run.
    if (!delegate) return;
    // The weak pointer lets a queued notice be dropped once the manager is destroyed, while the
    // captured delegate stays alive until the post runs.
    std::weak_ptr<ZLVLocalEventManager> weak = shared_from_this();
    core_.application().mainLoop().post([weak, delegate, success, name, amount, zoneId] {
        // The callback is checked when the post runs, so one cleared after posting is skipped.
        if (weak.expired() || !delegate->onZelvaroRWDXReward) return;
        delegate->onZelvaroRWDXReward(success, name, amount, zoneId);
    });
}

void ZLVLocalEventManager::tellAvailability(const std::string& zoneId, bool available) {
    auto delegate = this->delegate();
    if (!delegate) return;
    std::weak_ptr<ZLVLocalEventManager> weak = shared_from_this();
    // Posted to the main loop like reward notices, so they keep their order with them.
    core_.application().mainLoop().post([weak, delegate, available, zoneId] {
        if (weak.expired() || !delegate->onZelvaroAdAvailabilityChange) return;
        delegate->onZelvaroAdAvailabilityChange(available, zoneId);
    });
}

}  // namespace ads
}  // namespace velquor
