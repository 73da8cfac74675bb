/*
 * Keeps the bridge's status and tells the host of each change. The unavailable bridge only logs on
 * configure; on show it logs and hands the page's callback the answer "finished", "notShown".
 */
#include "app/ad_bridge.hpp"

#include "platform/log.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace app {

void AdBridge::setStatus(std::string status) {
    VQ_REQUIRE_MAIN_THREAD();
    // An unchanged status returns here, so the host hears only real changes and never hears the
    // starting "0" repeated.
    if (status == status_) return;
    status_ = std::move(status);
    if (host_) host_->adStatusChanged(status_);
}

void UnavailableAdBridge::configure(const std::string& appID, const std::string& zoneIDs) {
    platform::log("[Zelvaro] ads are not available here (app %s, zones %s)", appID.c_str(),
                  zoneIDs.c_str());
}

void UnavailableAdBridge::showAd(const std::string& zoneID) {
    platform::log("[Zelvaro] zoneStatusForZone = %lu", 0UL);
    platform::log("[Zelvaro] no ad for zone %s", zoneID.c_str());
    if (host()) host()->sendCallback(callback(), {"finished", "notShown"});
}

}  // namespace app
}  // namespace velquor
