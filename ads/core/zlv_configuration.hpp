#pragma once
// What the ad server decides for the app: the switch for ads, logging, the
// tracking tables, the media budget, the network media may be cached on, the
// zones and the reward currencies. Asks for it with one JSON POST to
// "<base>/configure" (blocking on the SDK's background queue, judged on the
// worker), keeps the last answers as a backup ("config/last_server_config",
// written by ZLVBackupWriter) applied at start and after a failed request, and asks again for the zones
// that want it. Made by the core's prepare(); update() and the answers run on
// the worker; the readers take the SDK lock and are safe from any thread.
#include "ads/core/zlv_active_ad.hpp"
#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_rwdx_currency.hpp"
#include "ads/core/zlv_zone.hpp"
#include "platform/clock.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {
struct FetchResult;
class Timer;
}  // namespace platform
namespace ads {

class ZLVBackupWriter;
class ZLVCore;

class ZLVConfiguration : public ZLVCorePart,
                         public ZLVCacheSource,
                         public std::enable_shared_from_this<ZLVConfiguration> {
public:
    static constexpr double kWaitInterval = 0.125;
    static constexpr double kReconfigDelay = 1.0;
    // The most of an answer read (after any gzip coding is undone); a longer
    // one is a failed download, and the backup is used.
    static constexpr std::size_t kMaxAnswerBytes = 16u << 20;

    // Loads the currencies; start() hands the app's settings to the worker.
    // options: the configure dictionary ("appID", "zoneIDs", "log").
    ZLVConfiguration(ZLVCore& core, nlohmann::json options, double requestTimeout = 60.0);
    ~ZLVConfiguration() override;
    void start();

    // Worker, each tick.
    void update() override;
    // Writes the currencies when they changed (the core's flush and save timer).
    void save() override { saveCurrencies(); }
    bool cacheAllowed() override;
    void applicationWillEnterForeground();

    // Worker.
    void reloadAppInfo(const nlohmann::json& info);
    // Any thread: reloadAppInfo with the notification's information, on the worker.
    void externalReloadAppInfo(const nlohmann::json& info);
    void downloadConfigurationWithZones(const std::vector<std::shared_ptr<ZLVZone>>& zones);
    void onResponse(const platform::FetchResult& result);
    // Applies an answer or backup, shifting its ads' expiries in place; false when
    // it is not usable (nothing changes).
    bool parseConfiguration(nlohmann::json& document);
    // Marks the ad expired in the backup (written on the background queue, in
    // turn with the answers' saves).
    void disableAd(const std::string& adUuid, const std::optional<std::string>& zoneId);

    // The zone, none when unknown or while the server has switched ads off.
    std::shared_ptr<ZLVZone> getZone(const std::string& id) const;
    std::vector<std::shared_ptr<ZLVZone>> getZones() const;
    std::vector<std::shared_ptr<ZLVZone>> getZonesEligibleForReconfig() const;
    std::shared_ptr<ZLVRWDXCurrency> updateCurrencyType(const nlohmann::json& dictionary);
    std::shared_ptr<ZLVRWDXCurrency> getCurrency(const std::string& name) const;
    std::vector<std::shared_ptr<ZLVRWDXCurrency>> getCurrencies() const;
    void onDirtyCurrencyList() { *currencyDirty_ = true; }
    // Writes the store when dirty; a failed write keeps the old file and the list dirty.
    bool saveCurrencies();
    bool areAdsDisabled() const;
    bool appTransportSecurityDisabled() const;

    bool enabled() const { return enabled_; }
    bool active() const { return active_; }
    bool downloading() const;
    bool hasZones() const { return hasZones_; }
    unsigned cacheFilter() const { return cacheFilter_; }
    bool currencyDirty() const { return *currencyDirty_; }
    std::string appId() const;
    std::optional<platform::TimePoint> lastAdUpdate() const;
    nlohmann::json payload(const std::vector<std::shared_ptr<ZLVZone>>& zones) const;
    std::filesystem::path backupFile() const;
    std::filesystem::path currencyFile() const;

private:
    void loadCurrencies();
    void loadBackup(bool initial, std::function<void()> completion);
    void applyBackup(const std::string& data, bool initial);
    void startInitialWait();
    void initialWaitTick();
    void onSuccessfulConfigDownload(const std::string& data);
    void onConfigRequestError();
    void saveConfigBackup(nlohmann::json answer);
    void applySettings(const nlohmann::json& app);
    nlohmann::json currentAdQueue() const;

    ZLVCore& core_;
    nlohmann::json options_;
    double requestTimeout_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> active_{false};
    bool downloading_ = false;  // SDK lock
    std::atomic<bool> hasZones_{false};
    std::atomic<bool> needsInitialRequest_{true};
    std::optional<platform::TimePoint> lastAdUpdate_;  // SDK lock
    std::atomic<unsigned> cacheFilter_{0};
    std::map<std::string, std::shared_ptr<ZLVZone>> zones_;  // SDK lock
    std::vector<std::string> zoneOrder_;                      // SDK lock
    std::shared_ptr<std::atomic<bool>> currencyDirty_ = std::make_shared<std::atomic<bool>>(false);
    bool currencyFailureLogged_ = false;                                // SDK lock
    std::map<std::string, std::shared_ptr<ZLVRWDXCurrency>> currencies_;  // SDK lock
    std::string appId_;                                                   // SDK lock
    std::shared_ptr<platform::Timer> waitTimer_;                          // worker
    std::shared_ptr<ZLVBackupWriter> backupWriter_;
};

}  // namespace ads
}  // namespace velquor
