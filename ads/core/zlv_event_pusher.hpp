#pragma once
// Sends one event once: a signed JSON POST to the ad server for first-party
// events, a plain GET for third-party trackers. Started on the worker; the
// blocking send runs on the SDK's background queue and the answer is judged
// back on the worker, including the server-side reward protocol.
#include "ads/core/zlv_event.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
struct FetchResult;
}
namespace ads {

class ZLVCore;
class ZLVEventManager;

extern const char* const kEventKeySecret;  // appended to the guid for "guid_key"

class ZLVEventPusher : public std::enable_shared_from_this<ZLVEventPusher> {
public:
    static constexpr double kTimeout = 60.0;
    // The most of a reply the pusher reads; a longer one is a failed post.
    static constexpr std::size_t kMaxReplyBytes = 1u << 20;

    // Marks the event executing.
    ZLVEventPusher(ZLVCore& core, ZLVEventManager& manager, std::shared_ptr<ZLVEvent> event);

    void start();
    void cancel();
    bool executing() const { return executing_; }
    bool finished() const { return finished_; }
    const std::shared_ptr<ZLVEvent>& event() const { return event_; }

    // The JSON body of a first-party event.
    static nlohmann::json requestBody(const ZLVEvent& event);
    // Judges an answer (worker).
    void onResponse(const platform::FetchResult& result);

private:
    void done();
    void onSuccessfulEventPushResponse(const std::string& body);
    void onRewardCallbackAnswer(const std::string& body);
    void onServerReward(const nlohmann::json& answer);
    void tellReward(std::optional<bool> outcome);

    ZLVCore& core_;
    ZLVEventManager& manager_;
    std::shared_ptr<ZLVEvent> event_;
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace ads
}  // namespace velquor
