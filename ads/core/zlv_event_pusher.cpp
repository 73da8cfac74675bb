/*
 * Sends one event to its URL and judges the reply. The constructor marks the event executing.
 * start() finishes at once if the event already succeeded. Otherwise it builds the request and
 * hands it to the core's background fetch: a JSON POST with a hashed guid key for first-party
 * events, and no method or body set for third-party ones. onResponse checks the transport and the
 * HTTP status, then either accepts any 2xx for detect200 events or parses a JSON status object;
 * reward-holding events go on to report an outcome to the manager. Every path ends in done().
 */
#include "ads/core/zlv_event_pusher.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "platform/text_codec.hpp"
#include "platform/url.hpp"
#include "platform/url_loading.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

// Appended to the event guid before SHA-1 hashing to form the body's guid_key.
const char* const kEventKeySecret = "Qm7tRw2XkLp9ZvN4hJc8YsFe";

ZLVEventPusher::ZLVEventPusher(ZLVCore& core, ZLVEventManager& manager, std::shared_ptr<ZLVEvent> event)
    : core_(core), manager_(manager), event_(std::move(event)) {
    core_.context().log(zlv_level::trace, "Pusher created for event " + event_->typeDesc());
    // The event's flag is set at construction, so it is marked while the pusher waits to be
    // started; done() is the only place here that clears it.
    event_->executing = true;
}

// Keys are written in order: guid, then every payload entry (a payload key named guid overwrites
// it), then guid_key, asi and sid, which overwrite payload keys of the same names.
nlohmann::json ZLVEventPusher::requestBody(const ZLVEvent& event) {
    nlohmann::json body = nlohmann::json::object();
    body["guid"] = event.guid();
    for (const auto& [key, value] : event.payload().items()) body[key] = value;
    // Hashed from event.guid(), not from body["guid"], so a payload override of guid does not
    // change the key.
    body["guid_key"] = ZLVUtilities::sha1(event.guid() + kEventKeySecret);
    if (event.adSessionGuid()) body["asi"] = *event.adSessionGuid();
    if (event.appSessionGuid()) body["sid"] = *event.appSessionGuid();
    return body;
}

void ZLVEventPusher::start() {
    executing_ = true;
    // An event already marked successful is not sent again; the pusher finishes without making a
    // request.
    if (event_->successful) {
        done();
        return;
    }
    auto& context = core_.context();
    event_->onStartPush();
    context.log(zlv_level::trace, "Event post request starting for " + event_->typeDesc());
    pf::UrlRequest request;
    request.url = event_->url();
    // An unparsable URL is only logged; the request still goes out with it.
    if (!pf::Url::parse(request.url))
        context.log(zlv_level::warning,
                    "Event URL string " + request.url + " could not be used to form a valid NSURL");
    // Bypasses the local cache so a repeated push reaches the server instead of being answered
    // from cache.
    request.cachePolicy = pf::CachePolicy::reloadIgnoringLocalCache;
    request.timeout = kTimeout;
    request.maxBodyBytes = kMaxReplyBytes;
    // Only first-party events get the POST method, JSON header and body; third-party events are
    // sent with the request's defaults.
    if (!event_->thirdParty()) {
        request.method = "POST";
        request.headers.emplace_back("Content-Type", "application/json");
        auto body = requestBody(*event_);
        // If serialization fails, the body falls back to an empty JSON object rather than aborting
        // the push.
        request.body = ZLVUtilities::serializeJSONObjectToString(context, body).value_or("{}");
        context.log(zlv_level::trace, zlvFormat("Setting payload body %s with length %zu for event type %s",
                                                request.body.c_str(), request.body.size(),
                                                event_->typeDesc().c_str()));
    }
    // The callback holds a strong reference, so the pusher stays alive until the fetch answers
    // even if its owner drops it.
    auto self = shared_from_this();
    core_.fetchInBackground(std::move(request), [self](const pf::FetchResult& result) { self->onResponse(result); });
}

void ZLVEventPusher::onResponse(const pf::FetchResult& result) {
    auto& context = core_.context();
    // Computed up front so both failure branches can warn the developer that a reward
    // authorization did not go through; only detect200 events that hold a reward count.
    bool rewardCheck = event_->rwdxHolding() && event_->detect200();
    // A transport failure or missing response finishes the push with successful still false.
    if (!result.ok() || !result.response) {
        std::string why = result.error ? result.error->description : "no response";
        context.log(zlv_level::error, "Event post failed with error " + why);
        if (rewardCheck)
            context.logPublic(zlv_level::warning, false,
                              "Failed to connect to publisher's bank server to authorize rewards: " + why);
        done();
        return;
    }
    long status = result.response->status;
    // Any status outside 200 to 299, such as 304 or 500, is a failed post.
    if (status < 200 || status > 299) {
        std::string text = zlvFormat("HTTP Error: %ld", status);
        context.log(zlv_level::error, "Failed to post event (" + event_->typeDesc() + ") " + text);
        if (rewardCheck)
            context.logPublic(zlv_level::warning, false,
                              "Failed to connect to publisher's bank server to authorize rewards: " + text);
        done();
        return;
    }
    // For detect200 events a 2xx status alone means success, set before the body is looked at.
    if (event_->detect200()) {
        if (event_->thirdParty())
            context.log(zlv_level::info, "third party event post for event " + event_->typeDesc() + " is successful");
        event_->successful = true;
    }
    onSuccessfulEventPushResponse(result.body);
}

// Two paths. Detect200 events finish here, handing the raw body to the reward check when they hold
// a reward. All others must return a JSON object whose status string is success in any letter
// case, such as "Success" or "SUCCESS".
void ZLVEventPusher::onSuccessfulEventPushResponse(const std::string& body) {
    auto& context = core_.context();
    if (event_->detect200()) {
        if (event_->rwdxHolding()) onRewardCallbackAnswer(body);
        done();
        return;
    }
    context.log(zlv_level::trace, "About to parse result of event push for event " + event_->typeDesc());
    auto answer = ZLVUtilities::deserializeJSONData(context, body);
    context.log(zlv_level::trace, "Finished parsing result of event push for event " + event_->typeDesc() + ": " +
                                      (answer ? answer->dump() : std::string("(null)")));
    if (!answer || !answer->is_object()) {
        context.log(zlv_level::warning,
                    "Didn't  get a status dictionary back from the event response, aborting attempt");
        done();
        return;
    }
    auto status = answer->find("status");
    // A missing status, a non-string status or any other word leaves successful false.
    if (status == answer->end() || !status->is_string() || pf::asciiLower(status->get<std::string>()) != "success") {
        context.log(zlv_level::error, "Event " + event_->typeDesc() + " faled to post to server");
        done();
        return;
    }
    event_->successful = true;
    context.log(zlv_level::info, "Event " + event_->typeDesc() + " successfully posted to server");
    // Reward handling runs only after successful is set, and only when the reply has rwdx_status
    // and the event holds a reward.
    if (answer->contains("rwdx_status") && event_->rwdxHolding()) onServerReward(*answer);
    done();
}

void ZLVEventPusher::onRewardCallbackAnswer(const std::string& body) {
    auto& context = core_.context();
    context.log(zlv_level::trace, "Third party event " + event_->typeDesc() + " successfully posted to it's server");
    context.log(zlv_level::trace, "Received RWDX response from third-party server: " + body);
    // Any case-insensitive occurrence of vc_success anywhere in the body approves, so
    // {"r":"VC_SUCCESS"} approves; any other body, including an empty one, denies.
    bool approved = pf::asciiLower(body).find("vc_success") != std::string::npos;
    if (approved)
        context.logPublic(zlv_level::info, false,
                          "Received RWDX response back from publisher's bank server.  Reward was successfully "
                          "authorized.");
    else
        context.logPublic(zlv_level::warning, false,
                          "Received RWDX response back from publisher's bank server.  Server did not authorize the "
                          "reward.");
    // The holding decides whether this answer yields an outcome; tellReward forwards only when one
    // is returned.
    tellReward(event_->rwdxHolding()->onCallbackAnswer(approved));
}

void ZLVEventPusher::onServerReward(const nlohmann::json& answer) {
    auto& context = core_.context();
    const auto& holding = event_->rwdxHolding();
    const auto& status = answer["rwdx_status"];
    // A boolean true or any nonzero number (1, 0.5) approves; false, 0, a string or null denies.
    bool approved = status.is_boolean() ? status.get<bool>() : (status.is_number() && status.get<double>() != 0);
    if (!approved) {
        context.logPublic(zlv_level::warning, false, "Zelvaro server denied reward, probably due to view limits");
        tellReward(holding->onCallbackAnswer(false));
        return;
    }
    context.logPublic(zlv_level::info, false, "Zelvaro server approved award, inspecting callback.");
    auto callback = answer.find("rwdx_callback");
    bool queued = false;
    // A callback must be a string of at least two characters; a shorter or non-string value counts
    // as absent.
    if (callback != answer.end() && callback->is_string() && callback->get<std::string>().size() >= 2) {
        std::string url = callback->get<std::string>();
        context.logPublic(zlv_level::info, false,
                          "RWDX callback for reward is [" + url + "], rwdx status is 1.  Invoking callback now.");
        // A callback the queue refuses counts as none.
        queued = manager_.queueURL(url, "ZLVEventFinalRWDXCallback", true, false, false, holding, std::nullopt);
    }
    // When no callback was queued, the reward is answered as not approved here; a queued callback
    // skips this step.
    if (!queued) {
        context.logPublic(zlv_level::error, false,
                          "No callback url defined for server-side rwdx.  Go to client dashboard and create one or "
                          "contact support.");
        tellReward(holding->onCallbackAnswer(false));
    }
}

void ZLVEventPusher::tellReward(std::optional<bool> outcome) {
    // An empty outcome leaves the manager untold.
    if (!outcome) return;
    manager_.tellReward(event_->rwdxHolding()->zone(), *outcome);
}

// Finishes without marking the event successful.
void ZLVEventPusher::cancel() {
    core_.context().log(zlv_level::warning, "Event push canceled for " + event_->url());
    done();
}

// Clears the pusher's and the event's executing flags and marks the pusher finished; a second call
// leaves the same state.
void ZLVEventPusher::done() {
    executing_ = false;
    finished_ = true;
    event_->executing = false;
}

}  // namespace ads
}  // namespace velquor
