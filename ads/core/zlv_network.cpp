/*
 * Wraps a platform reachability object for one host and turns its flags into a 0, 1 or 2 status.
 * setHost stops monitoring and replaces the object; monitoring registers a flag callback that
 * stores the status and then calls the handler.
 */
#include "ads/core/zlv_network.hpp"

namespace velquor {
namespace ads {

namespace rf = platform::reachability_flags;

ZLVNetwork::ZLVNetwork(const ZLVContext& context, Maker maker) : context_(context), maker_(std::move(maker)) {}

ZLVNetwork::~ZLVNetwork() {
    stopMonitoring();
}

void ZLVNetwork::setHost(const std::string& host) {
    stopMonitoring();
    // An empty host or missing maker leaves no object, so status reads 0 and monitoring cannot
    // start.
    reachability_ = host.empty() || !maker_ ? nullptr : maker_(host);
    if (reachability_)
        context_.log(zlv_level::info, "Valid reachability object created with host: " + host);
    else
        context_.log(zlv_level::warning, "Could not create valid reachability object with host: " + host);
    host_ = host;
}

bool ZLVNetwork::startMonitoringWithReachabilityChangeHandler(std::function<void(ZLVNetwork&)> handler) {
    if (!reachability_) return false;
    handler_ = std::move(handler);
    bool started = reachability_->start([this](std::uint32_t flags) {
        reported_ = networkStatusForFlags(flags);
        if (handler_) handler_(*this);
    });
    // The handler is dropped when start fails, so no stale handler is kept.
    if (!started) handler_ = nullptr;
    return started;
}

void ZLVNetwork::stopMonitoring() {
    if (reachability_) reachability_->stop();
    handler_ = nullptr;
}

unsigned ZLVNetwork::currentReachabilityStatus() const {
    if (!reachability_) return 0;
    auto flags = reachability_->flags();
    return flags ? networkStatusForFlags(*flags) : 0;
}

unsigned ZLVNetwork::networkStatusForFlags(std::uint32_t flags) {
    // Unreachable gives 0 and cellular gives 2 whatever the other bits. On-demand or on-traffic
    // without intervention gives 1; otherwise it is 1 unless a connection is required.
    if (!(flags & rf::reachable)) return 0;
    if (flags & rf::isWwan) return 2;
    if ((flags & (rf::connectionOnDemand | rf::connectionOnTraffic)) && !(flags & rf::interventionRequired)) return 1;
    return (flags & rf::connectionRequired) ? 0 : 1;
}

}  // namespace ads
}  // namespace velquor
