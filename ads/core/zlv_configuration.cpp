/*
 * Fetches, applies and backs up the server's app configuration, and keeps the zone and currency
 * tables. start() runs reloadAppInfo on the worker, which rebuilds the zones from the options. The
 * first time, it applies the saved backup and then starts a repeating timer that waits for network
 * activity or the core's network timeout before the first POST. onResponse either applies and
 * saves the answer or falls back to the backup. update() later asks again for the zones due a
 * reconfig. Fields marked as under the SDK lock are used under core_.lock(), a recursive mutex, so
 * guarded methods may call each other.
 */
#include "ads/core/zlv_configuration.hpp"

#include "ads/core/zlv_backup_writer.hpp"
#include "ads/core/zlv_config_backup.hpp"
#include "ads/core/zlv_config_request.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_currency_file.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"
#include "platform/run_loop.hpp"
#include "platform/text_codec.hpp"
#include "platform/url_loading.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

namespace pf = platform;
using json = nlohmann::json;
using Guard = std::lock_guard<std::recursive_mutex>;

// backupFile() reads core_, which is declared before backupWriter_ and so is already initialized
// here.
ZLVConfiguration::ZLVConfiguration(ZLVCore& core, json options, double requestTimeout)
    : core_(core),
      options_(std::move(options)),
      requestTimeout_(requestTimeout),
      backupWriter_(std::make_shared<ZLVBackupWriter>(core, backupFile())) {
    if (!options_.is_object()) options_ = json::object();
    // Saved currencies load before any answer arrives, so updateCurrencyType merges server data
    // into them.
    loadCurrencies();
    if (!appTransportSecurityDisabled())
        core_.context().logPublic(zlv_level::warning, true,
                                  "App Transport Security (ATS) is not disabled in your app's plist. This may "
                                  "adversely affect advertising performance.");
}

ZLVConfiguration::~ZLVConfiguration() {
    // The timer's callback holds only a weak pointer, so a tick that is already queued finds no
    // configuration to run.
    if (waitTimer_) waitTimer_->cancel();
}

void ZLVConfiguration::start() {
    // The weak pointer means a configuration destroyed before the worker runs the block is
    // skipped, not kept alive.
    std::weak_ptr<ZLVConfiguration> weak = shared_from_this();
    core_.runBlock([weak] {
        if (auto self = weak.lock()) self->reloadAppInfo(self->options_);
    });
}

std::filesystem::path ZLVConfiguration::backupFile() const {
    return ZLVUtilities::getOrCreateZelvaroFilePath(core_.context(), "config", "last_server_config");
}

std::filesystem::path ZLVConfiguration::currencyFile() const {
    return ZLVUtilities::getOrCreateZelvaroFilePath(core_.context(), "config", "zlv_currency");
}

void ZLVConfiguration::loadCurrencies() {
    std::weak_ptr<std::atomic<bool>> flag = currencyDirty_;
    // The flag is reached through a weak pointer, so a currency that outlives this configuration
    // marks nothing once the flag is gone.
    auto onDirty = [flag] {
        if (auto f = flag.lock()) *f = true;
    };
    for (auto& currency : currency_file::load(currencyFile(), onDirty)) {
        core_.context().log(zlv_level::info, "Loading currency " + currency->rewardName());
        // Keys are lowercased names, so "Gold" and "gold" share one entry and the one loaded later
        // wins.
        currencies_[pf::asciiLower(currency->rewardName())] = currency;
    }
}

void ZLVConfiguration::reloadAppInfo(const json& info) {
    auto& context = core_.context();
    context.log(zlv_level::trace, "Started reloadAppInfo");
    Guard guard(core_.lock());
    auto appId = info.find("appID");
    // A missing or non-string "appID" leaves appId_ empty, which makes
    // downloadConfigurationWithZones return without sending a request.
    appId_ = appId != info.end() && appId->is_string() ? appId->get<std::string>() : std::string();
    // Publisher logging is reset on each reload and turned on only by a boolean true "log"; a
    // value of 1 or "true" leaves it off.
    context.setPublisherLogging(false);
    auto log = info.find("log");
    if (log != info.end() && log->is_boolean() && log->get<bool>()) {
        context.setPublisherLogging(true);
        context.logPublic(zlv_level::info, false, "Developer logging enabled");
    }
    // Old zones are dereferenced before the table is cleared; zones already handed out keep their
    // objects, but getZone no longer returns them.
    for (auto& [id, zone] : zones_) zone->dereference();
    zones_.clear();
    zoneOrder_.clear();
    auto ids = info.find("zoneIDs");
    if (ids != info.end() && ids->is_array())
        for (const auto& id : *ids)
            if (id.is_string() && !zones_.count(id.get<std::string>())) {
                zones_[id.get<std::string>()] = std::make_shared<ZLVZone>(core_, id.get<std::string>());
                zoneOrder_.push_back(id.get<std::string>());
            }
    // Set even when no zone was added.
    hasZones_ = true;
    // Until the first answer or failure clears needsInitialRequest_, each reload applies the
    // backup first and then starts the wait for the network.
    if (needsInitialRequest_) {
        std::weak_ptr<ZLVConfiguration> weak = shared_from_this();
        loadBackup(true, [weak] {
            if (auto self = weak.lock()) self->startInitialWait();
        });
    }
    context.log(zlv_level::trace, "Finished reloadAppInfo");
}

void ZLVConfiguration::externalReloadAppInfo(const json& info) {
    std::weak_ptr<ZLVConfiguration> weak = shared_from_this();
    json copy = info.is_object() ? info : json::object();
    core_.runBlock([weak, copy] {
        if (auto self = weak.lock()) self->reloadAppInfo(copy);
    });
}

void ZLVConfiguration::startInitialWait() {
    // A second call replaces the running timer instead of adding another one.
    if (waitTimer_) waitTimer_->cancel();
    std::weak_ptr<ZLVConfiguration> weak = shared_from_this();
    auto& core = core_;
    // Ticks every kWaitInterval (0.125 s) on the worker loop, and each tick runs inside core.trap.
    // The core is captured by reference.
    waitTimer_ = core_.workThread().loop().schedule(
        pf::seconds(kWaitInterval), pf::seconds(kWaitInterval), [weak, &core](pf::Timer&) {
            core.trap([&] {
                if (auto self = weak.lock()) self->initialWaitTick();
            });
        });
}

void ZLVConfiguration::initialWaitTick() {
    auto& context = core_.context();
    // When the SDK is disabled the wait stops for good and no request is sent.
    if (context.disabled()) {
        waitTimer_->cancel();
        return;
    }
    bool network = core_.device().networkActive();
    bool timeout = core_.networkTimeoutExpired();
    // Example: with no network and no expired timeout the tick only logs, and the next check comes
    // 0.125 s later.
    if (!network && !timeout) {
        context.log(zlv_level::info, "Initial config not started. Still waiting for network activity or timeout");
        return;
    }
    // Cancelling before the download keeps the wait to a single initial request.
    waitTimer_->cancel();
    if (network) context.log(zlv_level::info, "Detecting network is now active. Downloading configuration");
    if (timeout)
        context.log(zlv_level::info, "Detecting network activity timeout expired. Downloading configuration");
    // The initial request covers every zone, in zoneOrder_ order.
    downloadConfigurationWithZones(getZones());
    context.log(zlv_level::info, "Initial config started");
    // update() does nothing until active_ is set, so periodic reconfigs begin only after this
    // first request.
    active_ = true;
}

void ZLVConfiguration::loadBackup(bool initial, std::function<void()> completion) {
    // The strong pointer keeps the configuration alive until the backup has been applied.
    auto self = shared_from_this();
    auto path = backupFile();
    // The file is read on the background queue and applied on the worker through runBlock; a
    // cancelled token drops the data without applying it.
    core_.runInBackground([self, path, initial, completion](const pf::CancelToken& token) {
        // A missing or unreadable file becomes "", which applyBackup treats as no configuration.
        std::string data = pf::readFile(path).value_or("");
        // Only the fallback after a failed request logs the switch, with the size in bytes, e.g.
        // "[0]" when the file is missing.
        if (!initial)
            self->core_.context().logPublic(
                zlv_level::warning, false,
                zlvFormat("Switching to backup configuration data [%zu].", data.size()));
        if (token.cancelled()) return;
        self->core_.runBlock([self, data, initial, completion] {
            self->applyBackup(data, initial);
            if (completion) completion();
        });
    });
}

void ZLVConfiguration::applyBackup(const std::string& data, bool initial) {
    auto& context = core_.context();
    std::optional<json> document;
    if (!data.empty()) {
        context.log(zlv_level::trace, "Parsing config JSON string: " + data);
        document = ZLVUtilities::deserializeJSONData(context, data);
    }
    // Empty data, a parse failure or an unusable document all leave the current configuration
    // untouched.
    bool applied = document && parseConfiguration(*document);
    // On the initial load the missing-configuration warning is not logged.
    if (!applied && !initial)
        context.logPublic(zlv_level::warning, false, "No app configuration available. No ads will show at this time.");
}

void ZLVConfiguration::downloadConfigurationWithZones(const std::vector<std::shared_ptr<ZLVZone>>& zones) {
    auto& context = core_.context();
    json body;
    {
        // The appId_ check, the downloading_ flag and the payload are all handled in one lock
        // hold, so two callers cannot both pass the downloading_ test.
        Guard guard(core_.lock());
        if (appId_.empty()) return;
        if (downloading_) {
            context.log(zlv_level::info, "Tried to get configuration while already doing that. Ignored.");
            return;
        }
        downloading_ = true;
        // lastAdUpdate_ and each zone's last config time are set when the request is sent, so
        // update() measures kReconfigDelay from the request, not from the answer.
        auto now = context.clock().now();
        lastAdUpdate_ = now;
        // payload takes the same lock again, which the recursive mutex allows.
        body = payload(zones);
        for (const auto& zone : zones)
            if (zone) zone->setLastConfig(now);
    }
    std::string url = core_.serverUrl() + "/configure";
    // A body that fails to serialize is sent as "{}".
    std::string text = ZLVUtilities::serializeJSONObjectToString(context, body).value_or("{}");
    context.log(zlv_level::info, "Configuring against URL: " + url + " with payload: " + text);
    pf::UrlRequest request;
    request.url = url;
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = text;
    // The local cache is ignored, so each POST reaches the server. The timeout counts inactivity,
    // and an answer over kMaxAnswerBytes (16 MiB) fails the fetch.
    request.cachePolicy = pf::CachePolicy::reloadIgnoringLocalCache;
    request.timeout = requestTimeout_;
    request.timeoutCountsInactivity = true;
    request.maxBodyBytes = kMaxAnswerBytes;
    auto self = shared_from_this();
    // The callback keeps a strong pointer, so the configuration lives until the answer is handled.
    core_.fetchInBackground(std::move(request), [self](const pf::FetchResult& result) { self->onResponse(result); });
}

json ZLVConfiguration::payload(const std::vector<std::shared_ptr<ZLVZone>>& zones) const {
    // ids holds only the requested zones; all holds every zone of the app, for the play history.
    std::vector<std::string> ids, all;
    for (const auto& zone : zones)
        if (zone) ids.push_back(zone->uuid());
    {
        Guard guard(core_.lock());
        all = zoneOrder_;
    }
    // currentAdQueue walks getZones, which takes the lock itself.
    return configureRequestBody(core_, appId(), ids, all, currentAdQueue());
}

json ZLVConfiguration::currentAdQueue() const {
    json queue = json::object();
    for (const auto& zone : getZones()) {
        // Zones without ready ads are left out, so when no zone has one the queue is {}.
        auto ready = zone->readyAdUuids();
        if (!ready.empty()) queue[zone->uuid()] = ready;
    }
    return queue;
}

void ZLVConfiguration::onResponse(const pf::FetchResult& result) {
    auto& context = core_.context();
    // Every failure logs a warning and falls back to the backup through onConfigRequestError.
    auto fail = [&](const std::string& line) {
        context.logPublic(zlv_level::warning, false, line);
        onConfigRequestError();
    };
    // The checks run in order: no response, a status outside 200–299, a MIME type that is not
    // exactly "application/json" after lowercasing ("Application/JSON" passes), and then a
    // transport error.
    if (!result.response) return fail("Zelvaro Configuration download failed! Could not connect with server");
    long status = result.response->status;
    if (status < 200 || status > 299)
        return fail(zlvFormat("Zelvaro Configuration download failed! Received bad HTTP status code: %i",
                              static_cast<int>(status)));
    std::string mime = pf::asciiLower(result.response->mimeType);
    if (mime != "application/json")
        return fail("Zelvaro Configuration download failed! Received bad MIME type: " + mime);
    if (result.error)
        return fail("Zelvaro Configuration download failed with error: " + result.error->description + "  " +
                    result.response->url);
    onSuccessfulConfigDownload(result.body);
}

void ZLVConfiguration::onSuccessfulConfigDownload(const std::string& data) {
    auto& context = core_.context();
    // Cleared on any answer or failure, so later reloads do not start the initial wait again.
    needsInitialRequest_ = false;
    {
        Guard guard(core_.lock());
        downloading_ = false;
    }
    // An empty or unusable body is only logged: downloading_ is already cleared, no backup is
    // loaded, and the current configuration stays.
    if (data.empty()) {
        context.log(zlv_level::error, "Received invalid configuration data from the Zelvaro servers!");
        return;
    }
    context.log(zlv_level::trace, "Parsing config JSON string: " + data);
    auto document = ZLVUtilities::deserializeJSONData(context, data);
    if (!document || !config_backup::usable(*document)) {
        context.log(zlv_level::error, "Received invalid configuration data from the Zelvaro servers!");
        return;
    }
    // The backup keeps the answer as it came; the live copy has its expiries shifted.
    json live = *document;
    parseConfiguration(live);
    saveConfigBackup(std::move(*document));
}

void ZLVConfiguration::onConfigRequestError() {
    needsInitialRequest_ = false;
    {
        Guard guard(core_.lock());
        downloading_ = false;
    }
    // Falls back to the saved answer with initial false, so the switch and any
    // missing-configuration warning are logged.
    loadBackup(false, nullptr);
}

bool ZLVConfiguration::parseConfiguration(json& document) {
    // An unusable document returns false before any state changes.
    if (!config_backup::usable(document)) return false;
    auto& context = core_.context();
    Guard guard(core_.lock());
    if (needsInitialRequest_) context.logPublic(zlv_level::trace, false, "Configuration succeeded!");
    // An applied backup also counts as an update, so update() waits kReconfigDelay from it.
    lastAdUpdate_ = context.clock().now();
    // Shifts the ads' expiries in the caller's document in place, relative to the current wall
    // time.
    config_backup::shiftExpiries(document, context.clock().wallNow());
    const json& app = document["app"];
    auto enabled = app.find("enabled");
    // Anything but a boolean true turns ads off, so a missing "enabled" makes getZone return null;
    // settings and zones then stay as they were.
    enabled_ = enabled != app.end() && enabled->is_boolean() && enabled->get<bool>();
    if (!enabled_) return true;
    applySettings(app);
    auto zones = app.find("zones");
    if (zones == app.end() || !zones->is_array()) return true;
    // Only zones already known from zoneIDs are updated; server zones with an unknown or missing
    // uuid are ignored.
    for (const auto& zone : *zones) {
        if (!zone.is_object()) continue;
        context.log(zlv_level::info, "Parsing another zone");
        auto id = zone.find("uuid");
        if (id == zone.end() || !id->is_string()) continue;
        auto it = zones_.find(id->get<std::string>());
        if (it != zones_.end()) it->second->update(zone);
    }
    return true;
}

void ZLVConfiguration::applySettings(const json& app) {
    auto& context = core_.context();
    auto& defaults = core_.application().defaults();
    auto level = app.find("log_level");
    // Any string other than "none", in any case, turns internal logging on (e.g. "Debug"); a
    // missing key or "NONE" turns it off.
    if (level != app.end() && level->is_string() && pf::asciiLower(level->get<std::string>()) != "none") {
        context.logPublic(zlv_level::info, true, level->get<std::string>() + " level logging activated");
        defaults.set("ZLV_LOGGING", true);
        context.setInternalLogging(true);
    } else {
        defaults.set("ZLV_LOGGING", false);
        context.setInternalLogging(false);
    }
    // The logging setting is written to the app defaults on each applied answer.
    defaults.save();
    auto messages = app.find("console_messages");
    if (messages != app.end() && messages->is_array())
        for (const auto& m : *messages)
            if (m.is_string()) context.logPublic(zlv_level::warning, true, m.get<std::string>());
    // Without an event manager the tracking tables are left untouched.
    if (auto events = core_.eventManager()) {
        // Each answer's tables replace the last ones; one without them (or with
        // something other than a dictionary) leaves none.
        auto table = [&app](const char* key) {
            auto it = app.find(key);
            // json() is a null value, so a missing or non-object table clears the previous one.
            return it != app.end() && it->is_object() ? *it : json();
        };
        events->setAppTrackingInfo(table("tracking"));
        events->setThirdPartyAppTrackingInfo(table("third_party_tracking"));
    }
    auto pool = app.find("media_pool_size");
    // Only non-negative integers are taken; floats, negatives and strings leave the pool size
    // unchanged.
    if (pool != app.end() && (pool->is_number_unsigned() || (pool->is_number_integer() && pool->get<std::int64_t>() >= 0))) {
        std::uint64_t bytes = pool->is_number_unsigned() ? pool->get<std::uint64_t>()
                                                         : static_cast<std::uint64_t>(pool->get<std::int64_t>());
        // Values above INT64_MAX are clamped, e.g. 2^64-1 becomes 9223372036854775807.
        auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
        context.log(zlv_level::trace, zlvFormat("media_pool_size is %lld", static_cast<long long>(size)));
        if (auto assets = core_.assetManager()) assets->setMediaPoolSize(size);
    }
    auto filter = app.find("cache_network_pass_filter");
    std::string name = filter != app.end() && filter->is_string() ? filter->get<std::string>() : "";
    // "wifi" gives 2, "cell" gives 3, and anything else or a missing key gives 1. cacheAllowed
    // reads 1 as always, 2 and 3 as the matching network type, and the initial 0 as never.
    cacheFilter_ = name == "wifi" ? 2u : name == "cell" ? 3u : 1u;
}

void ZLVConfiguration::saveConfigBackup(json answer) {
    // The answer is stored together with the wall time of the save.
    backupWriter_->saveAnswer(std::move(answer), core_.context().clock().wallNow());
}

void ZLVConfiguration::disableAd(const std::string& adUuid, const std::optional<std::string>& zoneId) {
    backupWriter_->disableAd(adUuid, zoneId);
}

void ZLVConfiguration::update() {
    // Nothing runs before the initial request has been sent.
    if (!active_) return;
    // Currencies are saved only while ads are enabled.
    if (enabled_) saveCurrencies();
    std::vector<std::shared_ptr<ZLVZone>> eligible;
    {
        Guard guard(core_.lock());
        // Every zone's state is refreshed on each tick, even when no reconfig follows.
        for (auto& [id, zone] : zones_) zone->updateZoneState();
        auto now = core_.context().clock().now();
        // Example: with kReconfigDelay 1.0, a request sent at t=10.0 s allows the next one only
        // once now is past 11.0 s; exactly 1.0 s later is still too early.
        if (!enabled_ || appId_.empty() || !lastAdUpdate_ || pf::toSeconds(now - *lastAdUpdate_) <= kReconfigDelay)
            return;
        eligible = getZonesEligibleForReconfig();
    }
    // The download runs outside the lock; downloadConfigurationWithZones takes the lock again and
    // drops the call if a request is still in flight.
    if (!eligible.empty()) downloadConfigurationWithZones(eligible);
}

bool ZLVConfiguration::saveCurrencies() {
    // Returns at once, without the lock, when nothing has changed.
    if (!*currencyDirty_) return true;
    auto& context = core_.context();
    Guard guard(core_.lock());
    *currencyDirty_ = false;
    // The flag was cleared before the write, so a change that arrives during the save marks the
    // list dirty again.
    std::error_code ec;
    // A failure leaves the old file.
    if (currency_file::save(currencyFile(), getCurrencies(), ec)) {
        currencyFailureLogged_ = false;
        return true;
    }
    *currencyDirty_ = true;
    // Only the first failure in a row is logged; a successful save resets this.
    if (!currencyFailureLogged_) {
        currencyFailureLogged_ = true;
        context.log(zlv_level::error,
                    "Could not save the reward currencies" + (ec ? ": " + ec.message() : std::string()));
    }
    return false;
}

void ZLVConfiguration::applicationWillEnterForeground() {
    Guard guard(core_.lock());
    // Each zone is told that a new session has started.
    for (auto& [id, zone] : zones_) zone->onNewSession();
}

bool ZLVConfiguration::cacheAllowed() {
    switch (cacheFilter_.load()) {
    case 1:
        return true;
    case 2:
        return core_.device().networkType() == "wifi";
    case 3:
        return core_.device().networkType() == "cell";
    default:
        return false;
    }
}

bool ZLVConfiguration::areAdsDisabled() const {
    return core_.application().defaults().boolean("ZelvaroAdsAreOff");
}

bool ZLVConfiguration::appTransportSecurityDisabled() const {
    const json& info = core_.application().bundle().info();
    auto ats = info.find("NSAppTransportSecurity");
    // A missing dictionary counts as not disabled, which makes the constructor log its warning.
    if (ats == info.end() || !ats->is_object()) return false;
    core_.context().log(zlv_level::info, "App Transport Security (ATS) dictionary: " + ats->dump());
    auto arbitrary = ats->find("NSAllowsArbitraryLoads");
    if (arbitrary == ats->end()) return false;
    if (arbitrary->is_boolean()) return arbitrary->get<bool>();
    // A numeric value counts when non-zero, e.g. 1 gives true and 0.0 gives false; a string gives
    // false.
    if (arbitrary->is_number()) return arbitrary->get<double>() != 0;
    return false;
}

std::shared_ptr<ZLVZone> ZLVConfiguration::getZone(const std::string& id) const {
    Guard guard(core_.lock());
    // While ads are off, no zone is returned, not even a known one.
    if (!enabled_) return nullptr;
    auto it = zones_.find(id);
    return it == zones_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ZLVZone>> ZLVConfiguration::getZones() const {
    Guard guard(core_.lock());
    std::vector<std::shared_ptr<ZLVZone>> all;
    // Relies on each ID in zoneOrder_ having a zones_ entry, as reloadAppInfo keeps them; zones
    // come back in zoneIDs order.
    for (const auto& id : zoneOrder_) all.push_back(zones_.at(id));
    return all;
}

std::vector<std::shared_ptr<ZLVZone>> ZLVConfiguration::getZonesEligibleForReconfig() const {
    std::vector<std::shared_ptr<ZLVZone>> eligible;
    // getZones copies the list under the lock; eligibility is then checked without holding it.
    for (auto& zone : getZones())
        if (zone->eligibleForReconfig()) eligible.push_back(zone);
    return eligible;
}

std::shared_ptr<ZLVRWDXCurrency> ZLVConfiguration::updateCurrencyType(const json& dictionary) {
    // A non-object, or a missing or empty "reward_name", gives null.
    if (!dictionary.is_object()) return nullptr;
    auto name = dictionary.find("reward_name");
    if (name == dictionary.end() || !name->is_string() || name->get<std::string>().empty()) return nullptr;
    Guard guard(core_.lock());
    std::string key = pf::asciiLower(name->get<std::string>());
    auto it = currencies_.find(key);
    std::shared_ptr<ZLVRWDXCurrency> currency;
    // A known name, in any case, updates the existing currency in place, so holders of that
    // pointer see the change.
    if (it != currencies_.end()) {
        currency = it->second;
        currency->update(dictionary);
    } else {
        std::weak_ptr<std::atomic<bool>> flag = currencyDirty_;
        currency = ZLVRWDXCurrency::make(dictionary, [flag] {
            if (auto f = flag.lock()) *f = true;
        });
        currencies_[key] = currency;
    }
    *currencyDirty_ = true;
    // The list is marked dirty on every successful call, even when nothing changed.
    return currency;
}

std::shared_ptr<ZLVRWDXCurrency> ZLVConfiguration::getCurrency(const std::string& name) const {
    Guard guard(core_.lock());
    // The lookup ignores ASCII case.
    auto it = currencies_.find(pf::asciiLower(name));
    return it == currencies_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<ZLVRWDXCurrency>> ZLVConfiguration::getCurrencies() const {
    Guard guard(core_.lock());
    std::vector<std::shared_ptr<ZLVRWDXCurrency>> all;
    // Currencies come back in the order of their lowercased names.
    for (const auto& [name, currency] : currencies_) all.push_back(currency);
    return all;
}

bool ZLVConfiguration::downloading() const {
    Guard guard(core_.lock());
    return downloading_;
}

std::string ZLVConfiguration::appId() const {
    Guard guard(core_.lock());
    return appId_;
}

std::optional<pf::TimePoint> ZLVConfiguration::lastAdUpdate() const {
    Guard guard(core_.lock());
    return lastAdUpdate_;
}

}  // namespace ads
}  // namespace velquor
