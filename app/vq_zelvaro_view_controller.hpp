#pragma once
// VQZelvaroViewController: the app's real ad bridge. It owns the ad SDK's
// facade (made with the bridge, on the main thread), configures it from the
// bundle settings, answers the page's "show" for a zone (at once with
// 'finished','notShown' when the zone has no ready ad) and tells the page
// function of the ad's start and finish. Main thread only; kept for the app's life.
#include "ads/core/zelvaro.hpp"
#include "app/ad_bridge.hpp"
#include "platform/application.hpp"

#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace app {

class VQZelvaroViewController : public AdBridge {
public:
    // settings: the core's (tests name a loopback ad server; the app leaves it
    // to the bundle's "zelvaro_serverURL", else the default address).
    explicit VQZelvaroViewController(platform::Application& app, ads::ZLVCoreSettings settings = {});
    ~VQZelvaroViewController() override;

    // Keeps both texts; configures the SDK when both hold something (empty
    // zone IDs of the list, as in "z1;;z2;", are dropped).
    void configure(const std::string& appID, const std::string& zoneIDs) override;
    void showAd(const std::string& zoneID) override;

    // The SDK's calls for the play that showAd started.
    void onZelvaroAdStartedInZone(const std::string& zoneID);
    void onZelvaroAdAttemptFinished(bool shown, const std::string& zoneID);

    const std::string& zoneIDs() const { return zoneIDs_; }
    const std::string& appID() const { return appID_; }
    ads::Zelvaro& zelvaro() { return *zelvaro_; }

    // The ";"-separated list without its empty entries.
    static std::vector<std::string> splitZoneIDs(const std::string& text);

private:
    std::unique_ptr<ads::Zelvaro> zelvaro_;
    // Declared after the facade, so the SDK's weak hold ends before the facade goes.
    std::shared_ptr<ads::ZelvaroAdDelegate> delegate_;
    std::string zoneIDs_;
    std::string appID_;
};

}  // namespace app
}  // namespace velquor
