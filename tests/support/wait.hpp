#pragma once
// Polls a condition until it holds or the time is up; tests wait with this instead
// of sleeping for fixed times.
#include <chrono>
#include <functional>
#include <thread>

namespace vqtest {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace vqtest
