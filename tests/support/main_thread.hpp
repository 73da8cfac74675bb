#pragma once
// The test's own thread as the app's main thread: a main loop on a manual clock,
// bound to the thread while the object lives, so that what the platform keeps to
// the main thread (views, buttons, the touch router, controllers) can be made
// and driven by a test that never runs a loop.
#include "platform/clock.hpp"
#include "platform/run_loop.hpp"

#include <memory>

namespace vqtest {

struct MainThread {
    MainThread() { loop->bindToCurrentThread(); }
    std::shared_ptr<velquor::platform::ManualClock> clock = std::make_shared<velquor::platform::ManualClock>();
    std::shared_ptr<velquor::platform::RunLoop> loop = velquor::platform::RunLoop::create(clock);
};

}  // namespace vqtest
