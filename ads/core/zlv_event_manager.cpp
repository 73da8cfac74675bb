/*
 * Keeps the SDK's tracking events in a list that a recursive lock guards, saves that list as a
 * plist array, and moves the events along through update(). dispatch removes expired and
 * successful events, prunes finished senders, creates a sender for each ready event while the
 * internet works, and starts new senders only while fewer than two are running. The install,
 * app-update and session-start events wait for the first-party tracking table from
 * setAppTrackingInfo, and so do user metadata and interests. The purchase events wait for that
 * table's purchase URL, and each of these waits keeps its flag raised. insert adds events at the
 * front and drops the oldest from the back. saveEvents writes the file only when dirty_ is set.
 */
#include "ads/core/zlv_event_manager.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/files.hpp"
#include "platform/text_codec.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

// A member as the log shows it: a text without quotes, anything else as JSON.
std::string plainText(const nlohmann::json& value) {
    return value.is_string() ? pf::repairUtf8(value.get<std::string>()) : ZLVUtilities::jsonTextForLog(value);
}

}  // namespace

// Both update times start at now, so the first metadata send waits at least 60 s after start and
// the first interests send at least 120 s.
ZLVEventManager::ZLVEventManager(ZLVCore& core) : core_(core) {
    auto& context = core_.context();
    std::int64_t now = toEpochSeconds(context.clock().wallNow());
    lastMetaDataUpdate_ = now;
    lastInterestsUpdate_ = now;
    auto stored = pf::readPlistFile(queueFile());
    // Unreadable entries are skipped one by one. A missing file stays silent, while an existing
    // file that cannot be read is warned about.
    if (stored && stored->array()) {
        for (const auto& item : *stored->array()) {
            if (auto event = ZLVEvent::fromDictionary(context, item))
                events_.push_back(event);
            else
                context.log(zlv_level::warning, "Skipped an unreadable entry of the event queue file");
        }
    } else if (std::filesystem::exists(queueFile())) {
        context.log(zlv_level::warning, "Could not read the event queue file");
    }
    context.log(zlv_level::info, zlvFormat("Event system loaded %zu queued events from file", events_.size()));
    // An install is reported only when the marker is missing or empty. reportInstall writes the
    // marker before it queues the event.
    auto marker = pf::readFile(ZLVUtilities::getOrCreateZelvaroFilePath(context, "config", "install_reported"));
    if (!marker || marker->empty()) queueInstall_ = true;
    auto& defaults = core_.application().defaults();
    std::string current = core_.application().bundle().string("CFBundleVersion").value_or("");
    auto seen = defaults.string("zlv_last_seen_app_version");
    // Without a stored version, the current one is stored and no update is reported. Example:
    // stored "41" with bundle "42" raises queueUpdate_.
    if (seen && !seen->empty()) {
        if (*seen != current) queueUpdate_ = true;
    } else {
        defaults.set("zlv_last_seen_app_version", current);
        defaults.save();
    }
    // The observer only raises queueSessionStart_ through core_.trap, and the next update queues
    // the event. The flag also starts raised, so the first pass after the tables are known reports
    // a session start.
    foreground_ = core_.application().notifications().observe(
        pf::notifications::kEnteringForeground, nullptr,
        [this](const pf::Notification&) { core_.trap([this] { applicationWillEnterForeground(); }); });
}

std::filesystem::path ZLVEventManager::queueFile() const {
    return ZLVUtilities::getOrCreateZelvaroFilePath(core_.context(), "config", "event_queue");
}

bool ZLVEventManager::queueURL(const std::string& url, const std::string& type, bool thirdParty, bool isReplay,
                               bool isReward, std::shared_ptr<ZLVRWDXHolding> holding,
                               std::optional<std::string> adSessionId) {
    nlohmann::json payload = nlohmann::json::object();
    // Flags are added only when true, so an ordinary event carries an empty payload.
    if (isReplay) payload["replay"] = true;
    if (isReward) payload["reward"] = true;
    return queueCustomURL(url, type, thirdParty, payload, std::move(holding), std::move(adSessionId));
}

bool ZLVEventManager::queueCustomURL(const std::optional<std::string>& url, const std::string& type,
                                     bool thirdParty, const nlohmann::json& payload,
                                     std::shared_ptr<ZLVRWDXHolding> holding,
                                     std::optional<std::string> adSessionId) {
    auto& context = core_.context();
    context.log(zlv_level::info, "queueCustomURL called");
    // firstPartyUrl gives nothing for a name the table lacks, so those callers end up here and log
    // "(null)".
    if (!url || url->size() < 5) {
        context.log(zlv_level::warning, "Bad URL: " + url.value_or("(null)") + " given for event");
        return false;
    }
    // When stripPlist yields nothing, the event carries an empty object.
    auto stripped = ZLVUtilities::stripPlist(payload);
    nlohmann::json clean = stripped ? pf::plistToJson(*stripped) : nlohmann::json::object();
    // The event is built outside lock_ with the current session's id, and only the insertion is
    // guarded.
    auto event = std::make_shared<ZLVEvent>(context, *url, type, thirdParty, clean, std::move(holding),
                                            std::move(adSessionId), core_.session()->id());
    std::lock_guard<std::recursive_mutex> guard(lock_);
    context.log(zlv_level::trace, "Queuing event (" + type + ") " + *url);
    insert(event);
    return true;
}

// Callers hold lock_. The newest event goes to the front, so when the 5001st arrives the back
// element, which is the oldest, is removed. A null reason makes dropEvent log nothing further.
void ZLVEventManager::insert(std::shared_ptr<ZLVEvent> event) {
    events_.insert(events_.begin(), std::move(event));
    if (events_.size() > kQueueLimit) {
        core_.context().log(zlv_level::warning, "Event queue is getting too big, dropping the oldest element");
        auto oldest = events_.back();
        events_.pop_back();
        dropEvent(oldest, nullptr);
    }
    dirty_ = true;
}

// The caller removes the event from the list; this only logs and settles any reward. The holding
// decides whether there is an outcome to report.
void ZLVEventManager::dropEvent(const std::shared_ptr<ZLVEvent>& event, const char* why) {
    if (why) core_.context().log(zlv_level::warning, why);
    // A reward still waiting for this event's answer is not earned.
    if (const auto& holding = event->rwdxHolding())
        if (auto outcome = holding->onCallbackAbandoned()) tellReward(holding->zone(), *outcome);
}

void ZLVEventManager::queueArray(const nlohmann::json& urls, const std::string& type, bool thirdParty,
                                 bool isReplay) {
    if (!urls.is_array()) return;
    for (const auto& url : urls)
        if (url.is_string()) queueURL(url.get<std::string>(), type, thirdParty, isReplay, false, nullptr, std::nullopt);
}

// Dispatch runs first, so events queued later in this pass are sent on the next pass.
// queueUserData checks tablesKnown itself.
void ZLVEventManager::update() {
    dispatch();
    if (queueInstall_ && tablesKnown()) reportInstall();
    if (queueSessionStart_ && tablesKnown()) queueSessionStartEvent();
    queueUserData();
    if (queueUpdate_ && tablesKnown()) reportAppUpdate();
    readCachedPurchases();
}

void ZLVEventManager::dispatch() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto& context = core_.context();
    std::vector<std::shared_ptr<ZLVEvent>> kept;
    for (auto& event : events_) {
        // An expired or successful event whose sender is still executing is kept until that sender
        // stops.
        if (event->isExpired() && !event->executing) {
            dropEvent(event, "Purged expired event");
            dirty_ = true;
        } else if (event->successful && !event->executing) {
            dirty_ = true;
        } else {
            kept.push_back(event);
        }
    }
    events_.swap(kept);
    std::size_t running = 0;
    // Senders that are still executing count toward kMaxRunning before any new one starts.
    auto finished = std::remove_if(senders_.begin(), senders_.end(), [](const auto& s) { return s->finished(); });
    if (finished != senders_.end()) dirty_ = true;
    senders_.erase(finished, senders_.end());
    for (const auto& s : senders_)
        if (s->executing()) ++running;
    // While offline no new senders are made, but senders that already exist and have not started
    // can still start below.
    if (core_.device().internetWorking()) {
        for (auto& event : events_) {
            if (event->successful || event->executing || !event->isReadyForDispatch()) continue;
            if (event->attempts() >= 1)
                context.log(zlv_level::warning, zlvFormat("Retrying push for event (%s - %d attempts so far) %s",
                                                          event->typeDesc().c_str(), event->attempts(),
                                                          event->url().c_str()));
            // New senders are appended, so senders that have waited longer start first.
            senders_.push_back(std::make_shared<ZLVEventPusher>(core_, *this, event));
        }
    }
    for (auto& sender : senders_) {
        // Example: with one sender running and kMaxRunning at 2, only one more starts, and the
        // rest wait for later passes.
        if (running >= kMaxRunning) break;
        if (sender->executing() || sender->finished()) continue;
        sender->start();
        dirty_ = true;  // the event's attempts changed
        ++running;
    }
}

bool ZLVEventManager::tablesKnown() const {
    // A missing third-party table counts as empty once the first-party one is known.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return appTracking_.has_value();
}

// A missing or non-object table, a missing name, or an entry that is not text all give nothing.
std::optional<std::string> ZLVEventManager::firstPartyUrl(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!appTracking_ || !appTracking_->is_object()) return std::nullopt;
    auto it = appTracking_->find(name);
    if (it == appTracking_->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

nlohmann::json ZLVEventManager::thirdPartyUrls(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!thirdPartyTracking_ || !thirdPartyTracking_->is_object()) return nlohmann::json::array();
    auto it = thirdPartyTracking_->find(name);
    // The entry found is returned as it is. queueArray ignores it if it is not an array.
    return it == thirdPartyTracking_->end() ? nlohmann::json::array() : *it;
}

void ZLVEventManager::queueSessionStartEvent() {
    auto session = core_.session();
    core_.context().log(zlv_level::info, zlvFormat("Reporting session start event with id: %s and time: %g",
                                                   session->id().c_str(), session->length()));
    // The flag is cleared before queuing, so a missing first-party URL is not tried again until
    // the next foreground. The third-party URLs are still queued.
    queueSessionStart_ = false;
    if (auto url = firstPartyUrl("session_start"))
        queueURL(*url, "ZLVEventAppNewSession", false, false, false, nullptr, std::nullopt);
    else
        core_.context().log(zlv_level::warning, "Bad URL: (null) given for event");
    queueArray(thirdPartyUrls("session_start"), "ZLVEventAppNewSession", true, false);
}

void ZLVEventManager::queueSessionEnd(double sessionLength) {
    // Nothing here checks tablesKnown. Without the table, queueCustomURL refuses the event and
    // logs a warning.
    queueCustomURL(firstPartyUrl("session_end"), "ZLVEventAppEndSession", false,
                   nlohmann::json{{"session_length", sessionLength}}, nullptr, std::nullopt);
}

void ZLVEventManager::queueUserData() {
    if (!tablesKnown()) return;
    auto& context = core_.context();
    auto& defaults = core_.application().defaults();
    std::int64_t now = toEpochSeconds(context.clock().wallNow());
    // The comparison is strict. Example: with the last send at 1000 and a 60 s interval, metadata
    // goes out once now is 1061. A change during the send raises the flag again for a later pass.
    if (dirtyMetaData_ && lastMetaDataUpdate_ < now - static_cast<std::int64_t>(kMetaDataInterval)) {
        dirtyMetaData_ = false;
        // The payload is the stored "zlv_user_meta_data" object, or an empty object when none is
        // stored.
        queueCustomURL(firstPartyUrl("user_meta_data"), "ZLVEventUserMetaData", false,
                       defaults.object("zlv_user_meta_data").value_or(nlohmann::json::object()), nullptr,
                       std::nullopt);
        context.log(zlv_level::info, "Dispatched user metadata update");
        lastMetaDataUpdate_ = now;
    }
    if (dirtyInterests_ && lastInterestsUpdate_ < now - static_cast<std::int64_t>(kInterestsInterval)) {
        dirtyInterests_ = false;
        // Read and removed in one step: interests added meanwhile wait for the next send.
        auto interests = defaults.take("zlv_user_dynamic_interests");
        queueCustomURL(firstPartyUrl("dynamic_interests"), "ZLVEventNewDynamicInterests", false,
                       interests.value_or(nlohmann::json::object()), nullptr, std::nullopt);
        context.log(zlv_level::info, "Dispatched dynamic interests update");
        lastInterestsUpdate_ = now;
    }
}

nlohmann::json ZLVEventManager::bundleInfo() const {
    return core_.application().bundle().info();
}

// Every early return leaves queueInstall_ raised, so each update tries again. The marker is
// written before queuing, so a crash after this point cannot report the install twice.
void ZLVEventManager::reportInstall() {
    auto& context = core_.context();
    nlohmann::json info = bundleInfo();
    if (!info.is_object()) {
        context.log(zlv_level::warning, "Could not retrieve app bundle info. Cannot report install");
        return;
    }
    std::error_code ec;
    if (!pf::writeFileAtomically(ZLVUtilities::getOrCreateZelvaroFilePath(context, "config", "install_reported"),
                                 "installed", ec)) {
        context.log(zlv_level::warning, "Could not save install info to disk. Cannot report install");
        return;
    }
    context.log(zlv_level::info, "Detecting valid app info dictionary and successful save to disk. Reporting install");
    queueCustomURL(firstPartyUrl("install"), "ZLVEventAppInstall", false, {{"app_bundle_info", info}}, nullptr,
                   std::nullopt);
    queueArray(thirdPartyUrls("install"), "ZLVEventAppInstall", true, false);
    queueInstall_ = false;
    saveEvents();  // the marker is written: the event must not be lost either
}

// Failures leave queueUpdate_ raised for a retry. The new version is stored before queuing, so the
// same update is not reported twice.
void ZLVEventManager::reportAppUpdate() {
    auto& context = core_.context();
    nlohmann::json info = bundleInfo();
    if (!info.is_object()) {
        context.log(zlv_level::warning, "Could not retrieve app bundle info. Cannot report app update event");
        return;
    }
    auto version = info.find("CFBundleVersion");
    if (version == info.end() || !version->is_string()) {
        context.log(zlv_level::warning,
                    "Could not find current app version in app bundle info. Cannot report app update");
        return;
    }
    auto& defaults = core_.application().defaults();
    defaults.set("zlv_last_seen_app_version", *version);
    defaults.save();
    context.log(zlv_level::info, "Detecting valid app info dictionary. Reporting app update");
    queueCustomURL(firstPartyUrl("update"), "ZLVEventAppUpdate", false, {{"app_bundle_info", info}}, nullptr,
                   std::nullopt);
    queueArray(thirdPartyUrls("update"), "ZLVEventAppUpdate", true, false);
    queueUpdate_ = false;
    saveEvents();
}

// Runs until the cache is emptied, since readIapEvents_ is cleared only then. It takes the core's
// lock before lock_. Reports are pushed straight to the back instead of going through insert.
void ZLVEventManager::readCachedPurchases() {
    auto url = firstPartyUrl("in_app_purchase");
    if (!readIapEvents_ || !url) return;
    auto& context = core_.context();
    std::lock_guard<std::recursive_mutex> sdk(core_.lock());
    auto reports = core_.iapManager().cachedIAPReports();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (reports && reports->is_array()) {
        for (const auto& report : *reports) {
            if (!report.is_object()) continue;
            auto event = std::make_shared<ZLVEvent>(context, *url, "ZLVEventInAppPurchase", false, report, nullptr,
                                                    std::nullopt, core_.session()->id());
            events_.push_back(event);
            dirty_ = true;
            // The public line is logged only for reports that carry all three keys.
            if (report.contains("trans_id") && report.contains("product_id") && report.contains("quantity"))
                context.logPublic(zlv_level::info, false,
                                  "Successfully dispatched IAP report with transaction ID: " +
                                      plainText(report["trans_id"]) + " product ID: " +
                                      plainText(report["product_id"]) + " and quantity: " +
                                      plainText(report["quantity"]));
        }
    }
    // The queue holds them on disk before the cache lets them go.
    if (reports && !reports->empty() && !saveEvents()) return;
    // Reached when the save succeeded, or when there were no reports to keep, in which case the
    // cache is cleared straight away.
    core_.iapManager().clearIAPReports();
    readIapEvents_ = false;
}

bool ZLVEventManager::notifyIAPComplete(const std::string& transactionId, const std::string& productId,
                                        long quantity, std::optional<double> price,
                                        std::optional<std::string> currencyCode) {
    auto& context = core_.context();
    // Returning false while the purchase URL is unknown tells the caller to keep the report.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto url = firstPartyUrl("in_app_purchase");
    if (!url) {
        context.logPublic(zlv_level::info, true,
                          "Tried to report an IAP before our tracking URLs were acquired. Ignoring");
        return false;
    }
    nlohmann::json payload = {{"trans_id", transactionId}, {"product_id", productId}, {"quantity", quantity}};
    // Price and currency code are included only when given.
    if (price) payload["price"] = *price;
    if (currencyCode) payload["price_currency_code"] = *currencyCode;
    context.logPublic(zlv_level::info, false,
                      zlvFormat("Successfully dispatched IAP report with transaction ID: %s product ID: %s and "
                                "quantity: %ld",
                                transactionId.c_str(), productId.c_str(), quantity));
    // The success line is logged before queuing, and the answer returned is queueCustomURL's.
    return queueCustomURL(url, "ZLVEventInAppPurchase", false, payload, nullptr, std::nullopt);
}

void ZLVEventManager::onUserMetaDataChanged() {
    // Only raises the flag. queueUserData sends at most once per interval, however many changes
    // arrive.
    dirtyMetaData_ = true;
    core_.context().log(zlv_level::info, "User Meta Data Changed");
}

void ZLVEventManager::onDynamicInterestsChanged() {
    dirtyInterests_ = true;
    core_.context().log(zlv_level::info, "User Dynamic Interests Changed");
}

bool ZLVEventManager::saveEvents() {
    // A clean list returns true without taking the lock or writing.
    if (!dirty_) return true;
    auto& context = core_.context();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    context.log(zlv_level::trace, zlvFormat("EventManager is saving metadata on %zu events", events_.size()));
    // Cleared before the write under lock_, and set again below if the write fails.
    dirty_ = false;
    pf::PlistValue::Array items;
    for (const auto& event : events_) items.push_back(event->getDictionary());
    std::error_code ec;
    if (pf::writePlistFile(queueFile(), pf::PlistValue(std::move(items)), ec)) {
        context.log(zlv_level::trace, zlvFormat("EventManager saved %zu events successfully", events_.size()));
        return true;
    }
    // Kept marked, so that the next save tries again.
    dirty_ = true;
    context.log(zlv_level::warning, zlvFormat("EventManager failed to save %zu events", events_.size()));
    return false;
}

void ZLVEventManager::setAppTrackingInfo(nlohmann::json table) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A null table puts the state back to unknown, which makes tablesKnown false and holds back
    // the install, update, session and user-data events.
    if (table.is_null())
        appTracking_.reset();
    else
        appTracking_ = std::move(table);
}

void ZLVEventManager::setThirdPartyAppTrackingInfo(nlohmann::json table) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (table.is_null())
        thirdPartyTracking_.reset();
    else
        thirdPartyTracking_ = std::move(table);
}

nlohmann::json ZLVEventManager::appTrackingInfo() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An unknown table is returned as JSON null.
    return appTracking_.value_or(nullptr);
}

nlohmann::json ZLVEventManager::thirdPartyAppTrackingInfo() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return thirdPartyTracking_.value_or(nullptr);
}

void ZLVEventManager::setRewardOutcome(std::shared_ptr<ZLVRewardOutcome> outcome) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    rewardOutcome_ = std::move(outcome);
}

void ZLVEventManager::tellReward(const std::string& zone, bool rewarded) {
    std::shared_ptr<ZLVRewardOutcome> outcome;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // The pointer is copied under lock_, so the callback runs without the lock held.
        outcome = rewardOutcome_;
    }
    if (!outcome) return;
    if (rewarded)
        outcome->onRWDXRewarded(zone);
    else
        outcome->onRWDXNotRewarded(zone);
}

std::vector<std::shared_ptr<ZLVEvent>> ZLVEventManager::events() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Returns a copy of the list. The events themselves are shared with the queue.
    return events_;
}

std::size_t ZLVEventManager::senderCount() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return senders_.size();
}

}  // namespace ads
}  // namespace velquor
