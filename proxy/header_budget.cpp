/*
 * Adds header bytes to a shared count without a lock, and ends a refusal episode once a charge
 * leaves at most half the limit held.
 */
#include "proxy/header_budget.hpp"

namespace velquor {
namespace proxy {

bool header_budget::charge(std::size_t n) {
    std::size_t held = held_.load(std::memory_order_relaxed);
    do {
        // Checking held > limit_ - n keeps the sum from overflowing: with limit 100, held 90 and n
        // 20 the charge is refused. A failed exchange reloads held and checks again.
        if (n > limit_ || held > limit_ - n) return false;
    } while (!held_.compare_exchange_weak(held, held + n, std::memory_order_relaxed));
    if (held + n <= limit_ / 2) refusing_.store(false, std::memory_order_relaxed);
    return true;
}

bool header_budget::first_refusal() { return !refusing_.exchange(true, std::memory_order_relaxed); }

}  // namespace proxy
}  // namespace velquor
