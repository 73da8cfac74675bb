#pragma once
// The SDK's record of the current app session: its ID (sent with every event as
// "sid"), the time the app has been active in it, the ads started, and per zone
// the ads played, playing and paused. The worker's tick adds time; ads report
// their progress from the main thread. Every member locks the record and hands
// out copies, so any thread may call it.
#include "ads/core/zlv_context.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVSession {
public:
    using ZoneTable = std::map<std::string, std::vector<std::string>>;

    // Empty playing and paused tables, then start().
    explicit ZLVSession(const ZLVContext& context);

    // New ID, length 0, no impressions, empty played history; playing and
    // paused stay.
    void start();
    // Adds the time since the previous tick when it is under one second.
    void update();

    // A missing ad or zone ID is refused with a warning.
    void onAdPlaying(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId);
    void onAdPaused(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId);
    void onAdResumed(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId);
    void onAdFinished(const std::optional<std::string>& adId, const std::optional<std::string>& zoneId);

    // Zone ID to its played ads, for the given zones that have any.
    ZoneTable getPlayHistoryForZones(const std::vector<std::string>& zones) const;
    ZoneTable getCurrentlyPlayingAds() const;
    ZoneTable pausedAds() const;

    std::string id() const;
    double length() const;
    int impressionCount() const;

private:
    enum class Table { played, playing, paused };
    ZoneTable& table(Table which);
    static const char* tableName(Table which);
    void insertAdID(const std::string& adId, Table into, const std::string& zoneId);
    void removeAdID(const std::string& adId, Table from, const std::string& zoneId);

    const ZLVContext& context_;
    mutable std::mutex lock_;
    ZoneTable playing_;
    ZoneTable paused_;
    double length_ = 0;
    std::string id_;
    int impressionCount_ = 0;
    ZoneTable played_;
    std::optional<platform::TimePoint> lastTick_;
};

}  // namespace ads
}  // namespace velquor
