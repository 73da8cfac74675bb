#pragma once
// The app's link to the ad subsystems: a child controller of the main screen
// that configures the ad SDK, answers the page's "show" and reports an ad's
// start and finish to the page function the page named. Until the ad subsystems
// are in, UnavailableAdBridge stands in: it configures nothing and answers every
// "show" as a zone without a ready ad.
#include "platform/view_controller.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace app {

// What the bridge calls back on the main screen.
class AdBridgeHost {
public:
    virtual ~AdBridgeHost() = default;
    // Calls the page function `function` with the texts as string arguments
    // (written as single-quoted literals); without a function nothing is called.
    virtual void sendCallback(const std::optional<std::string>& function,
                              const std::vector<std::string>& arguments) = 0;
    // The bridge's status became `status` ("1": an ad is shown, "0": none).
    virtual void adStatusChanged(const std::string& status) { (void)status; }
};

class AdBridge : public platform::ViewController {
public:
    // The ad SDK's app ID and the ";"-separated zone IDs of the bundle settings.
    virtual void configure(const std::string& appID, const std::string& zoneIDs) = 0;
    // Plays the zone's video ad, or answers at once that none was shown.
    virtual void showAd(const std::string& zoneID) = 0;

    void setHost(AdBridgeHost* host) { host_ = host; }
    AdBridgeHost* host() const { return host_; }
    // The page function that hears of ads; nothing until the page names one.
    void setCallback(std::optional<std::string> callback) { callback_ = std::move(callback); }
    const std::optional<std::string>& callback() const { return callback_; }
    // "1" while an ad plays, "0" otherwise; the host hears each change.
    void setStatus(std::string status);
    const std::string& status() const { return status_; }

private:
    AdBridgeHost* host_ = nullptr;
    std::optional<std::string> callback_;
    std::string status_ = "0";
};

class UnavailableAdBridge : public AdBridge {
public:
    void configure(const std::string& appID, const std::string& zoneIDs) override;
    void showAd(const std::string& zoneID) override;
};

}  // namespace app
}  // namespace velquor
