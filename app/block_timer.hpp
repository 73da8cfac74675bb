#pragma once
// A repeating timer that calls a function, on the calling thread's run loop.
#include "platform/run_loop.hpp"

#include <functional>
#include <memory>

namespace velquor {
namespace app {

// The first call comes one interval after now, then one every interval, on the
// calling thread, until the timer is cancelled. Nothing is scheduled (and null
// answered) when the thread has no run loop or the interval is not a positive
// number of seconds.
std::shared_ptr<platform::Timer> scheduleWithRepeatInterval(
    double interval, std::function<void(platform::Timer&)> handler);

}  // namespace app
}  // namespace velquor
