/*
 * Keeps the current session's ID, active time, impression count and three per-zone tables of ad
 * IDs, all behind one mutex. The onAd* calls move an ad ID between the playing and paused tables
 * through insertAdID and removeAdID, which assume the caller already holds the mutex. onAdPlaying
 * also appends to the played history, which start clears. The getters return copies taken under
 * the lock.
 */
#include "ads/core/zlv_session.hpp"

#include "ads/core/zlv_utilities.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

ZLVSession::ZLVSession(const ZLVContext& context) : context_(context) {
    start();
}

void ZLVSession::start() {
    std::lock_guard<std::mutex> guard(lock_);
    id_ = ZLVUtilities::getUUID();
    length_ = 0;
    impressionCount_ = 0;
    played_.clear();
}

void ZLVSession::update() {
    auto now = context_.clock().now();
    std::lock_guard<std::mutex> guard(lock_);
    // The first tick only records its time. Gaps of a second or more, and non-positive ones, are
    // dropped: ticks at 0.0, 0.5 and 3.0 seconds add 0.5.
    if (lastTick_) {
        double d = platform::toSeconds(now - *lastTick_);
        if (d > 0 && d < 1.0) length_ += d;
    }
    lastTick_ = now;
}

ZLVSession::ZoneTable& ZLVSession::table(Table which) {
    // Returns a live reference, so callers must hold lock_ while using it.
    return which == Table::played ? played_ : which == Table::playing ? playing_ : paused_;
}

const char* ZLVSession::tableName(Table which) {
    return which == Table::played ? "played" : which == Table::playing ? "playing" : "paused";
}

void ZLVSession::insertAdID(const std::string& adId, Table into, const std::string& zoneId) {
    context_.log(zlv_level::info, zlvFormat("Adding ad with id: %s to set of %s ads for zone: %s", adId.c_str(),
                                            tableName(into), zoneId.c_str()));
    // Duplicates are kept, so a replayed ad appears once per play.
    table(into)[zoneId].push_back(adId);
}

void ZLVSession::removeAdID(const std::string& adId, Table from, const std::string& zoneId) {
    context_.log(zlv_level::info, zlvFormat("Removing ad with id: %s from set of %s ads for zone: %s",
                                            adId.c_str(), tableName(from), zoneId.c_str()));
    auto& zones = table(from);
    auto it = zones.find(zoneId);
    if (it == zones.end()) return;
    auto& ads = it->second;
    // Removes every copy of the ID, then drops the zone entry when its list is empty, so the
    // tables never hold empty lists.
    ads.erase(std::remove(ads.begin(), ads.end(), adId), ads.end());
    if (ads.empty()) zones.erase(it);
}

void ZLVSession::onAdPlaying(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId) {
    if (!adId || !zoneId) {
        context_.log(zlv_level::warning, "Tried to update current session's set of playing ads with a bad id");
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // played_ only grows until start(); every call counts an impression, replays included.
    insertAdID(*adId, Table::played, *zoneId);
    insertAdID(*adId, Table::playing, *zoneId);
    ++impressionCount_;
    context_.log(zlv_level::info,
                 zlvFormat("Incrementing current session impression count to %d", impressionCount_));
}

void ZLVSession::onAdPaused(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId) {
    if (!adId || !zoneId) {
        context_.log(zlv_level::warning, "Tried to update current session's set of paused ads with a bad id");
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Moves the ID from playing to paused; an ID that was not playing is still added to paused.
    removeAdID(*adId, Table::playing, *zoneId);
    insertAdID(*adId, Table::paused, *zoneId);
}

void ZLVSession::onAdResumed(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId) {
    if (!adId || !zoneId) {
        context_.log(zlv_level::warning, "Tried to update current session's set of playing ads with a bad id");
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    removeAdID(*adId, Table::paused, *zoneId);
    insertAdID(*adId, Table::playing, *zoneId);
}

void ZLVSession::onAdFinished(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId) {
    if (!adId || !zoneId) {
        context_.log(zlv_level::warning, "Tried to update current session's set of playing ads with a bad id");
        return;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Only the playing table is touched, so an ad finished while paused stays in paused.
    removeAdID(*adId, Table::playing, *zoneId);
}

ZLVSession::ZoneTable ZLVSession::getPlayHistoryForZones(const std::vector<std::string>& zones) const {
    // An empty request returns an empty table with a warning, before the lock is taken.
    if (zones.empty()) {
        context_.log(zlv_level::warning, "Tried to get play history for an empty set of zones");
        return {};
    }
    std::lock_guard<std::mutex> guard(lock_);
    ZoneTable out;
    for (const auto& zone : zones) {
        auto it = played_.find(zone);
        // Zones with no played ads are left out rather than mapped to empty lists.
        if (it != played_.end()) out[zone] = it->second;
    }
    return out;
}

ZLVSession::ZoneTable ZLVSession::getCurrentlyPlayingAds() const {
    std::lock_guard<std::mutex> guard(lock_);
    return playing_;
}

ZLVSession::ZoneTable ZLVSession::pausedAds() const {
    std::lock_guard<std::mutex> guard(lock_);
    return paused_;
}

std::string ZLVSession::id() const {
    std::lock_guard<std::mutex> guard(lock_);
    return id_;
}

double ZLVSession::length() const {
    std::lock_guard<std::mutex> guard(lock_);
    return length_;
}

int ZLVSession::impressionCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return impressionCount_;
}

}  // namespace ads
}  // namespace velquor
