/*
 * Starts a repeating timer on the current thread's run loop, and refuses a missing loop, an empty
 * handler or an interval that is not a finite positive number.
 */
#include "app/block_timer.hpp"

#include "platform/log.hpp"

#include <cmath>

namespace velquor {
namespace app {

std::shared_ptr<platform::Timer> scheduleWithRepeatInterval(
    double interval, std::function<void(platform::Timer&)> handler) {
    platform::RunLoop* loop = platform::RunLoop::current();
    if (!loop || !handler || !std::isfinite(interval) || interval <= 0) {
        platform::log("Timer of %f s not scheduled", interval);
        return nullptr;
    }
    auto every = platform::seconds(interval);
    // The converted interval can still come out as zero or less; it also answers null, without a
    // log line.
    if (every <= platform::Duration::zero()) return nullptr;
    // The first delay and the repeat period are both the interval.
    return loop->schedule(every, every, std::move(handler));
}

}  // namespace app
}  // namespace velquor
