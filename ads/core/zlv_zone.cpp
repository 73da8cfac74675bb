#include "ads/core/zlv_zone.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_core.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

std::int32_t windowValue(const nlohmann::json& zone, const char* key, std::int32_t fallback) {
    auto value = jsonInt32(zone, key);
    return value && *value >= 1 ? *value : fallback;
}

}  // namespace

ZLVZone::ZLVZone(ZLVCore& core, std::string uuid) : core_(core), uuid_(std::move(uuid)) {}

void ZLVZone::update(const nlohmann::json& zone) {
    if (!zone.is_object()) return;
    Guard guard(core_.lock());
    playOrder_.reset();
    auto order = zone.find("play_order");
    if (order != zone.end() && order->is_array()) {
        std::vector<std::string> ids;
        for (const auto& id : *order)
            if (id.is_string()) ids.push_back(id.get<std::string>());
        playOrder_ = std::move(ids);
    }
    playInterval_ = jsonInt32(zone, "play_interval").value_or(0);
    auto enabled = zone.find("enabled");
    enabled_ = enabled != zone.end() && enabled->is_boolean() && enabled->get<bool>();
    auto tracking = zone.find("tracking");
    if (tracking != zone.end() && tracking->is_object())
        tracking_ = *tracking;
    else
        tracking_.reset();
    minConfigWindow_ = windowValue(zone, "min_config_win", kDefaultMinConfigWindow);
    maxConfigWindow_ = windowValue(zone, "max_config_win", kDefaultMaxConfigWindow);
    minAdThreshold_ = windowValue(zone, "min_ad_thresh", kDefaultMinAdThreshold);

    rwdx_ = false;
    currency_.reset();
    auto rwdx = zone.find("rwdx");
    if (rwdx != zone.end() && rwdx->is_object()) {
        auto on = rwdx->find("enabled");
        rwdx_ = on != rwdx->end() && on->is_boolean() && on->get<bool>();
        auto configuration = core_.configuration();
        if (rwdx_ && configuration) currency_ = configuration->updateCurrencyType(*rwdx);
    }
    initialized_ = true;
    core_.context().log(zlv_level::info, "Finished updating zone " + uuid_);
}

void ZLVZone::dereference() {}

void ZLVZone::onNewSession() {
    Guard guard(core_.lock());
    sessionPlays_ = 0;
}

void ZLVZone::onAdSuccessfullyPlayed() {
    Guard guard(core_.lock());
    ++sessionPlays_;
}

double ZLVZone::age() const {
    if (!lastConfig_) return 0;
    return platform::toSeconds(core_.context().clock().now() - *lastConfig_);
}

void ZLVZone::updateZoneState() {
    Guard guard(core_.lock());
    double a = age();
    if (!initialized_) {
        eligibleForReconfig_ = a > maxConfigWindow_ || a > minConfigWindow_;
        return;
    }
    int ready = getReadyAdCount();
    eligibleForReconfig_ = a > maxConfigWindow_ || (a > minConfigWindow_ && ready < minAdThreshold_);
}

bool ZLVZone::doRWDXReward() {
    std::shared_ptr<ZLVRWDXCurrency> currency;
    {
        Guard guard(core_.lock());
        if (!rwdx_ || !currency_) return false;
        currency = currency_;
    }
    auto& context = core_.context();
    currency->addVideoCredit();
    std::int32_t remaining = currency->checkReward();
    context.log(zlv_level::info,
                zlvFormat("Adding video credit for currency %s, remaining credits required before next reward is %d",
                          currency->rewardName().c_str(), remaining));
    if (remaining > 0) return false;
    currency->onReward([&context](const std::string& line) { context.log(zlv_level::info, line); });
    return true;
}

int ZLVZone::getReadyAdCount() const {
    return 0;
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
std::optional<std::vector<std::string>> ZLVZone::playOrder() const {
    Guard guard(core_.lock());
    return playOrder_;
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
void ZLVZone::setEligibleForReconfig(bool eligible) {
    Guard guard(core_.lock());
    eligibleForReconfig_ = eligible;
}
std::optional<platform::TimePoint> ZLVZone::lastConfig() const {
    Guard guard(core_.lock());
    return lastConfig_;
}
void ZLVZone::setLastConfig(std::optional<platform::TimePoint> when) {
    Guard guard(core_.lock());
    lastConfig_ = when;
}

}  // namespace ads
}  // namespace velquor
