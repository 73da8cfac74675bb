#pragma once
// Polls a condition until it holds or the time is up; tests wait with this
// instead of sleeping for fixed times. The limit is scaled by the tests' time
// budget (time_budget.hpp). Runs on the calling thread.
#include <chrono>
#include <functional>
#include <thread>

#include "support/time_budget.hpp"

namespace vqtest {

// Polls every `every`; a condition that asks a peer (an HTTP request) polls less often.
inline bool waitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds limit = std::chrono::seconds(10),
                    std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + patience(limit);
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(every);
    }
}

}  // namespace vqtest
