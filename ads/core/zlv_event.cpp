/*
 * Turns a queued tracking event into a property-list dictionary and back, storing dates as whole
 * epoch seconds, and decides when the event may be sent again. The queue restores events with
 * fromDictionary and writes them with getDictionary. onStartPush counts an attempt and stamps its
 * time, and isReadyForDispatch compares that stamp with the wait that backoffSeconds gives for the
 * count.
 */
#include "ads/core/zlv_event.hpp"

#include "ads/core/zlv_utilities.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

// duration_cast truncates toward zero, so the sub-second part of a time is lost when it is saved
// and loaded.
std::int64_t toEpochSeconds(pf::WallTime t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

pf::WallTime fromEpochSeconds(std::int64_t s) {
    return pf::WallTime(std::chrono::duration_cast<pf::WallTime::duration>(std::chrono::seconds(s)));
}

// A payload that is not a JSON object becomes an empty object. Each event gets a new guid and is
// queued at the current wall time. detect200 starts equal to thirdParty.
ZLVEvent::ZLVEvent(const ZLVContext& context, std::string url, std::string type, bool thirdParty,
                   nlohmann::json payload, std::shared_ptr<ZLVRWDXHolding> holding,
                   std::optional<std::string> adSessionId, std::optional<std::string> appSessionId)
    : context_(context),
      url_(std::move(url)),
      type_(std::move(type)),
      guid_(ZLVUtilities::getUUID()),
      payload_(payload.is_object() ? std::move(payload) : nlohmann::json::object()),
      queueTime_(context.clock().wallNow()),
      thirdParty_(thirdParty),
      holding_(std::move(holding)),
      adSession_(std::move(adSessionId)),
      appSession_(std::move(appSessionId)),
      detect200_(thirdParty) {}

// Flags may be stored as booleans or as integers, where any nonzero value is true. The reward
// holding is not stored, so a reloaded event has none.
std::shared_ptr<ZLVEvent> ZLVEvent::fromDictionary(const ZLVContext& context, const pf::PlistValue& value) {
    auto text = [&](const char* key) -> const std::string* {
        const auto* v = value.find(key);
        return v ? v->text() : nullptr;
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        const auto* v = value.find(key);
        if (!v) return std::nullopt;
        if (const auto* b = v->boolean()) return *b;
        if (auto i = v->asInteger()) return *i != 0;
        return std::nullopt;
    };
    const auto* guid = text("guid");
    const auto* url = text("url");
    const auto* type = text("event_type");
    const auto* queued = value.find("queue_time");
    const auto* attempts = value.find("attempts");
    auto detect = flag("detect_200"), success = flag("successful"), third = flag("third_party");
    if (!guid || !url || !type || !queued || !queued->date() || !attempts || !attempts->asInteger() || !detect ||
        !success || !third)
        return nullptr;
    // new is used because the one-argument constructor is private, which make_shared cannot reach.
    std::shared_ptr<ZLVEvent> event(new ZLVEvent(context));
    event->guid_ = *guid;
    event->url_ = *url;
    event->type_ = *type;
    event->queueTime_ = fromEpochSeconds(queued->date()->seconds);
    event->attempts_ = static_cast<int>(*attempts->asInteger());
    event->detect200_ = *detect;
    event->successful = *success;
    event->thirdParty_ = *third;
    if (const auto* s = text("ad_session_guid")) event->adSession_ = *s;
    if (const auto* s = text("app_session_guid")) event->appSession_ = *s;
    // A payload that is not a dictionary is ignored, and the empty object stays.
    if (const auto* p = value.find("payload"); p && p->dictionary()) event->payload_ = pf::plistToJson(*p);
    if (const auto* d = value.find("last_attempt"); d && d->date())
        event->lastAttempt_ = fromEpochSeconds(d->date()->seconds);
    return event;
}

// Optional keys are left out when they have no value. The payload is left out when stripPlist
// gives nothing.
pf::PlistValue ZLVEvent::getDictionary() const {
    pf::PlistValue::Dictionary d;
    d["guid"] = guid_;
    d["url"] = url_;
    d["event_type"] = type_;
    d["queue_time"] = pf::PlistValue::Date{toEpochSeconds(queueTime_)};
    d["attempts"] = attempts_.load();
    d["detect_200"] = detect200_;
    d["successful"] = successful.load();
    d["third_party"] = thirdParty_;
    if (adSession_) d["ad_session_guid"] = *adSession_;
    if (appSession_) d["app_session_guid"] = *appSession_;
    if (auto p = ZLVUtilities::stripPlist(payload_)) d["payload"] = *p;
    if (lastAttempt_) d["last_attempt"] = pf::PlistValue::Date{toEpochSeconds(*lastAttempt_)};
    return pf::PlistValue(std::move(d));
}

// Example: 0 attempts wait 0 s, 1 waits 2 s, 2 wait 60 s, 3 wait 300 s, 4 wait 1200 s, and 5 or
// more wait 3600 s. A negative count is treated as 0.
double ZLVEvent::backoffSeconds(int attempts) {
    static const double waits[] = {0, 2, 60, 300, 1200};
    return attempts < 5 ? waits[attempts < 0 ? 0 : attempts] : 3600;
}

// Example: with 2 attempts and the last one at 100 s, the event is not ready at 150 s, because 100
// is not less than 90. It becomes ready once now passes 160 s.
bool ZLVEvent::isReadyForDispatch() {
    if (!lastAttempt_) return true;
    auto now = context_.clock().wallNow();
    // When the clock is set back, the stamp moves to now, so the event waits one full backoff from
    // now rather than until the clock reaches the old stamp.
    if (*lastAttempt_ > now) {
        context_.log(zlv_level::warning, "Time manipulation detected, correcting event time stamps");
        lastAttempt_ = now;
    }
    return *lastAttempt_ < now - std::chrono::duration_cast<pf::WallTime::duration>(
                                     std::chrono::duration<double>(backoffSeconds(attempts_)));
}

// The count rises before the stamp is set, so the next readiness check uses the wait for the new
// count.
void ZLVEvent::onStartPush() {
    ++attempts_;
    lastAttempt_ = context_.clock().wallNow();
}

}  // namespace ads
}  // namespace velquor
