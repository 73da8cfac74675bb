#pragma once
// One queued tracking event: the URL to call, its kind, payload and retry state.
// Made on any thread, then owned by the event queue: its retry state is read and
// changed on the worker (under the queue's lock where the queue says so).
#include "ads/core/zlv_context.hpp"
#include "ads/core/zlv_rwdx_holding.hpp"
#include "platform/property_list.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVEvent {
public:
    static constexpr int kMaxAttempts = 12;

    ZLVEvent(const ZLVContext& context, std::string url, std::string type, bool thirdParty, nlohmann::json payload,
             std::shared_ptr<ZLVRWDXHolding> holding, std::optional<std::string> adSessionId,
             std::optional<std::string> appSessionId);
    // Nothing when a required key is missing or of the wrong type.
    static std::shared_ptr<ZLVEvent> fromDictionary(const ZLVContext& context, const platform::PlistValue& value);
    platform::PlistValue getDictionary() const;

    // Wait after the last start by the number of attempts.
    static double backoffSeconds(int attempts);
    // A last attempt in the future is reset to now with a warning.
    bool isReadyForDispatch();
    bool isExpired() const { return attempts_ > kMaxAttempts; }
    void onStartPush();

    const std::string& url() const { return url_; }
    const std::string& typeDesc() const { return type_; }
    const std::string& guid() const { return guid_; }
    const nlohmann::json& payload() const { return payload_; }
    int attempts() const { return attempts_; }
    void setLastAttempt(std::optional<platform::WallTime> t) { lastAttempt_ = t; }
    bool thirdParty() const { return thirdParty_; }
    bool detect200() const { return detect200_; }
    const std::shared_ptr<ZLVRWDXHolding>& rwdxHolding() const { return holding_; }
    const std::optional<std::string>& adSessionGuid() const { return adSession_; }
    const std::optional<std::string>& appSessionGuid() const { return appSession_; }

    std::atomic<bool> successful{false};
    std::atomic<bool> executing{false};

private:
    explicit ZLVEvent(const ZLVContext& context) : context_(context) {}
    const ZLVContext& context_;
    std::string url_;
    std::string type_;
    std::string guid_;
    nlohmann::json payload_ = nlohmann::json::object();
    platform::WallTime queueTime_;
    std::atomic<int> attempts_{0};
    std::optional<platform::WallTime> lastAttempt_;
    bool thirdParty_ = false;
    std::shared_ptr<ZLVRWDXHolding> holding_;
    std::optional<std::string> adSession_;
    std::optional<std::string> appSession_;
    bool detect200_ = false;
};

// Whole seconds of a date, and back.
std::int64_t toEpochSeconds(platform::WallTime t);
platform::WallTime fromEpochSeconds(std::int64_t s);

}  // namespace ads
}  // namespace velquor
