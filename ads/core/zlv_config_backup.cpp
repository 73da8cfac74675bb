/*
 * Works on the backup JSON, whose stamps are UTC text in the form formatDate writes and parseDate
 * reads back. merge() folds a good answer into the saved document, replacing only zones whose uuid
 * the backup already has and stamping them. shiftExpiries() turns each ad's "expires" into seconds
 * left from now, using the zone's stamp or the top-level one. disableAd() sets "expires" to 0 on
 * matching ads. Malformed parts are skipped rather than rejected.
 */
#include "ads/core/zlv_config_backup.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <vector>

namespace velquor {
namespace ads {
namespace config_backup {

namespace {

using json = nlohmann::json;

std::optional<std::string> zoneId(const json& zone) {
    if (!zone.is_object()) return std::nullopt;
    auto id = zone.find("uuid");
    if (id == zone.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

// A missing, non-string or malformed "date_saved" gives no stamp.
std::optional<platform::WallTime> stamp(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto saved = object.find("date_saved");
    if (saved == object.end() || !saved->is_string()) return std::nullopt;
    return parseDate(saved->get<std::string>());
}

double secondsSinceEpoch(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

}  // namespace

std::string formatDate(platform::WallTime time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::optional<platform::WallTime> parseDate(const std::string& text) {
    int y, mo, d, h, mi, s;
    char z = 0;
    int used = 0;
    // %n records how many characters were consumed, so trailing text after the 'Z' fails the
    // length check, and so does any offset other than 'Z'.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &y, &mo, &d, &h, &mi, &s, &z, &used) != 7 ||
        z != 'Z' || static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
    // A seconds value of 60 is allowed. Day 31 of a shorter month is not rejected; timegm rolls it
    // over into the next month.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || h < 0 || mi < 0 || s < 0)
        return std::nullopt;
    // Only the years a wall time holds (its nanoseconds would overflow outside).
    if (y < 1678 || y > 2261) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

bool usable(const json& document) {
    if (!document.is_object()) return false;
    auto app = document.find("app");
    return app != document.end() && app->is_object();
}

json merge(json saved, json answer, platform::WallTime now) {
    const std::string nowText = formatDate(now);
    if (!usable(saved)) {
        // Nothing to merge into: the answer itself, each zone stamped.
        json result = usable(answer) ? std::move(answer) : json{{"app", json::object()}};
        auto zones = result["app"].find("zones");
        if (zones != result["app"].end() && zones->is_array())
            for (auto& zone : *zones)
                if (zone.is_object()) zone["date_saved"] = nowText;
        result["date_saved"] = nowText;
        return result;
    }
    json result = std::move(saved);
    json& app = result["app"];
    // A missing or non-array "zones" becomes an empty array, so the loops below always have a list
    // to walk.
    if (!app.contains("zones") || !app["zones"].is_array()) app["zones"] = json::array();
    json& kept = app["zones"];
    // Kept zones carry the stamp they were saved with.
    auto oldStamp = result.find("date_saved");
    for (auto& zone : kept)
        if (zone.is_object() && !zone.contains("date_saved") && oldStamp != result.end() && oldStamp->is_string())
            zone["date_saved"] = *oldStamp;
    if (usable(answer)) {
        json& fresh = answer["app"];
        for (auto it = fresh.begin(); it != fresh.end(); ++it)
            if (it.key() != "zones") app[it.key()] = std::move(it.value());
        auto zones = fresh.find("zones");
        if (zones != fresh.end() && zones->is_array()) {
            // Where each saved zone id stands, so that an answer of many zones
            // merges in one walk of each list.
            std::unordered_map<std::string, std::vector<std::size_t>> places;
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (auto id = zoneId(kept[i])) places[*id].push_back(i);
            for (auto& zone : *zones) {
                auto id = zoneId(zone);
                auto at = id ? places.find(*id) : places.end();
                // When the answer repeats a uuid, the later zone overwrites the earlier one in the
                // kept list.
                if (at == places.end()) continue;  // a zone the backup does not have stays out of it
                zone["date_saved"] = nowText;
                // Saved duplicates of one uuid each receive the zone. For example, with
                // places["a"] = {0, 3}, kept[0] gets a copy and kept[3] gets the moved zone.
                for (std::size_t i = 0; i + 1 < at->second.size(); ++i) kept[at->second[i]] = zone;
                kept[at->second.back()] = std::move(zone);
            }
        }
    }
    result["date_saved"] = nowText;
    return result;
}

void shiftExpiries(json& document, platform::WallTime now) {
    if (!usable(document)) return;
    auto top = stamp(document);
    auto zones = document["app"].find("zones");
    if (zones == document["app"].end() || !zones->is_array()) return;
    for (auto& zone : *zones) {
        if (!zone.is_object()) continue;
        auto saved = stamp(zone);
        if (!saved) saved = top;
        if (!saved) continue;
        // In seconds apart: two wall times centuries apart overflow the clock's
        // nanoseconds when subtracted.
        double offset = std::min(0.0, secondsSinceEpoch(*saved) - secondsSinceEpoch(now));
        auto ads = zone.find("ads");
        if (ads == zone.end() || !ads->is_array()) continue;
        for (auto& ad : *ads) {
            if (!ad.is_object()) continue;
            auto expires = ad.find("expires");
            double base = expires != ad.end() && expires->is_number() ? expires->get<double>() : kDefaultExpires;
            double shifted = std::trunc(offset + base);
            // A non-finite result becomes 0, and the clamp to ±1e15 keeps the int64 cast in range.
            if (!std::isfinite(shifted)) shifted = 0;
            ad["expires"] = static_cast<std::int64_t>(std::max(-1e15, std::min(1e15, shifted)));
        }
    }
}

bool disableAd(json& document, const std::string& adUuid, const std::optional<std::string>& zone) {
    if (!usable(document)) return false;
    auto zones = document["app"].find("zones");
    if (zones == document["app"].end() || !zones->is_array()) return false;
    bool changed = false;
    for (auto& z : *zones) {
        // When a zone is given, zones with another uuid, no uuid or a non-object value are
        // skipped.
        if (zone && zoneId(z) != zone) continue;
        if (!z.is_object()) continue;
        auto ads = z.find("ads");
        if (ads == z.end() || !ads->is_array()) continue;
        for (auto& ad : *ads) {
            if (!ad.is_object()) continue;
            auto id = ad.find("uuid");
            if (id == ad.end() || !id->is_string() || id->get<std::string>() != adUuid) continue;
            auto expires = ad.find("expires");
            // An ad that already has "expires" 0 is not counted as a change, so the caller skips
            // the rewrite.
            if (expires != ad.end() && expires->is_number() && expires->get<double>() == 0) continue;
            ad["expires"] = 0;
            changed = true;
        }
    }
    return changed;
}

}  // namespace config_backup
}  // namespace ads
}  // namespace velquor
