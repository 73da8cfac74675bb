#pragma once
// An ad core prepared without an app ID (no configure request) on a manual
// clock with a scripted network, and a full ad dictionary whose asset URLs
// name their slots ("http://a.test/s<slot>").
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "ads/presentation/zlv_view_element.hpp"
#include "platform/reachability.hpp"

#include "ads_harness.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace adstest {

struct AdCoreFixture {
    // appClock: the application runs on it instead of the manual clock;
    // videoWatchdogTicks: the core's setting (realWatchdogTicks() on real players).
    explicit AdCoreFixture(velquor::platform::DeviceFacts facts = {},
                           std::shared_ptr<velquor::platform::Clock> appClock = nullptr,
                           int videoWatchdogTicks = velquor::ads::ZLVCoreSettings::kDefaultVideoWatchdogTicks);
    explicit AdCoreFixture(std::shared_ptr<velquor::platform::Clock> appClock) : AdCoreFixture({}, std::move(appClock)) {}
    ~AdCoreFixture();
    // Flags of the scripted reachability: 0 offline, wifi, cell.
    void setNetwork(std::uint32_t flags);
    // Every asset of the tree marked downloaded.
    void cacheAll(velquor::ads::ZLVViewElement& element);
    // The ad's HTML5 end card (child 36), its "mraid.js" asset (slot 44) written
    // on disk as a bridge script that does nothing.
    static std::shared_ptr<velquor::ads::ZLVMRAIDCompanionAd> html5CardWithBridgeFile(velquor::ads::ZLVViewElement& ad);

    LogLines log;
    AdsApp a;  // made with the given device facts
    velquor::platform::HeadlessReachability* reach = nullptr;
    std::unique_ptr<velquor::ads::ZLVCore> core;
};

// The video watchdog's ticks for an ad on a real clip player: the default's
// time scaled by this run's patience, so that a slow machine's preroll is
// not taken for a stalled player, and startSeconds more for a road whose
// player starts at a seek while another plays (vqtest::realPrerollLimitSeconds()).
int realWatchdogTicks(double startSeconds = 0);

constexpr std::uint32_t kOffline = 0;
constexpr std::uint32_t kWifi = velquor::platform::reachability_flags::reachable;
constexpr std::uint32_t kCell = velquor::platform::reachability_flags::reachable | velquor::platform::reachability_flags::isWwan;

nlohmann::json fullAdDictionary();

}  // namespace adstest
