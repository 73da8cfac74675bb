/*
 * Connects the ad SDK's facade to the page. The constructor builds the facade and a shared
 * delegate whose two callbacks forward to this object's handlers. configure stores both texts and
 * passes the split zone list to the SDK. showAd either plays the zone's ad through that delegate
 * or answers the page at once. The handlers set the status and, when a host is present, send it
 * the started or finished reply.
 */
#include "app/vq_zelvaro_view_controller.hpp"

#include "platform/log.hpp"

namespace velquor {
namespace app {

VQZelvaroViewController::VQZelvaroViewController(platform::Application& app, ads::ZLVCoreSettings settings)
    : zelvaro_(std::make_unique<ads::Zelvaro>(app, std::move(settings))),
      delegate_(std::make_shared<ads::ZelvaroAdDelegate>()) {
    // The lambdas capture a raw this, so the delegate must stop calling them before this object
    // goes; the destructor drops it first.
    delegate_->onZelvaroAdStartedInZone = [this](const std::string& zone) { onZelvaroAdStartedInZone(zone); };
    delegate_->onZelvaroAdAttemptFinished = [this](bool shown, const std::string& zone) {
        onZelvaroAdAttemptFinished(shown, zone);
    };
}

// Resets the delegate before the facade, the same order that reverse declaration order would give.
VQZelvaroViewController::~VQZelvaroViewController() {
    delegate_.reset();
    zelvaro_.reset();
}

std::vector<std::string> VQZelvaroViewController::splitZoneIDs(const std::string& text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    // start may equal text.size() so that a last piece with no trailing ';' is still read. For
    // "z1;;z2;" the ends found are 2, 3, 6 and 7, giving z1 and z2. The empty pieces fail end >
    // start and are skipped. An empty text gives no IDs.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) ids.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return ids;
}

void VQZelvaroViewController::configure(const std::string& appID, const std::string& zoneIDs) {
    zoneIDs_ = zoneIDs;
    appID_ = appID;
    auto ids = splitZoneIDs(zoneIDs);
    // Both texts are kept even when the SDK is left unconfigured, which happens on an empty app ID
    // or a list with no non-empty zone.
    if (appID.empty() || ids.empty()) return;
    zelvaro_->configureWithAppID(appID, ids, {}, true);
}

void VQZelvaroViewController::showAd(const std::string& zoneID) {
    platform::log("[Zelvaro] zoneStatusForZone = %lu", static_cast<unsigned long>(zelvaro_->zoneStatusForZone(zoneID)));
    platform::log("[Zelvaro] ZELVARO_ZONE_STATUS_ACTIVE = %lu",
                  static_cast<unsigned long>(ads::ZELVARO_ZONE_STATUS_ACTIVE));
    // A zone that is not active gets an immediate finished/notShown reply and no play, so neither
    // delegate handler runs for it.
    if (zelvaro_->zoneStatusForZone(zoneID) != ads::ZELVARO_ZONE_STATUS_ACTIVE) {
        if (host()) host()->sendCallback(callback(), {"finished", "notShown"});
        return;
    }
    // The shared delegate goes with the play; its two callbacks then produce the started and
    // finished replies below.
    zelvaro_->playVideoAdForZone(zoneID, delegate_);
}

void VQZelvaroViewController::onZelvaroAdStartedInZone(const std::string&) {
    platform::log("[Zelvaro] Ad Started");
    // "1" marks a play in progress; the finish handler sets it back to "0" whether or not the ad
    // was shown.
    setStatus("1");
    if (host()) host()->sendCallback(callback(), {"started"});
}

void VQZelvaroViewController::onZelvaroAdAttemptFinished(bool shown, const std::string&) {
    platform::log("[Zelvaro] Ad Finished");
    setStatus("0");
    if (host()) host()->sendCallback(callback(), {"finished", shown ? "shown" : "notShown"});
}

}  // namespace app
}  // namespace velquor
