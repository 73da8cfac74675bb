#pragma once
// Reachability of the ad server's host: status 0 not reachable, 1 by Wi-Fi (or
// without a cellular link), 2 by cellular. The handler runs on the run loop of
// the thread that started monitoring. Owned by the device data; that thread.
#include "ads/core/zlv_context.hpp"
#include "platform/reachability.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velquor {
namespace ads {

class ZLVNetwork {
public:
    using Maker = std::function<std::unique_ptr<platform::Reachability>(const std::string& host)>;

    ZLVNetwork(const ZLVContext& context, Maker maker);
    ~ZLVNetwork();

    // Makes the reachability object for the host (an empty host makes none).
    void setHost(const std::string& host);
    const std::string& host() const { return host_; }
    // False when there is no reachability object or it cannot start.
    bool startMonitoringWithReachabilityChangeHandler(std::function<void(ZLVNetwork&)> handler);
    void stopMonitoring();
    // The status now (0 when the flags cannot be read), and the last reported one.
    unsigned currentReachabilityStatus() const;
    unsigned reportedStatus() const { return reported_; }
    platform::Reachability* reachability() const { return reachability_.get(); }

    static unsigned networkStatusForFlags(std::uint32_t flags);

private:
    const ZLVContext& context_;
    Maker maker_;
    std::string host_;
    std::unique_ptr<platform::Reachability> reachability_;
    std::function<void(ZLVNetwork&)> handler_;
    unsigned reported_ = 0;
};

}  // namespace ads
}  // namespace velquor
