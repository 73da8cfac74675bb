/*
 * Converts between seconds as doubles and nanosecond durations, and provides the clocks that
 * timers and dates read. The base Clock keeps a locked map of listeners that a clock calls after
 * each explicit move. SystemClock reads the machine's steady and calendar clocks. ManualClock
 * stands still behind its own lock and moves both times together only through advance() or
 * advanceTo(), then wakes the listeners.
 */
#include "platform/clock.hpp"

#include <cmath>
#include <vector>

namespace velquor {
namespace platform {

Duration seconds(double s) {
    // +infinity becomes max; -infinity and NaN become zero, since NaN > 0 is false. A finite
    // negative value passes through as a negative duration.
    if (!std::isfinite(s)) return s > 0 ? Duration::max() : Duration::zero();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

double toSeconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

std::uint64_t Clock::addListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(listenersLock_);
    // Ids start at 1 and are never reused.
    std::uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void Clock::removeListener(std::uint64_t id) {
    std::lock_guard<std::mutex> guard(listenersLock_);
    listeners_.erase(id);
}

void Clock::notifyListeners() {
    std::vector<std::function<void()>> copy;
    {
        std::lock_guard<std::mutex> guard(listenersLock_);
        // Listeners are called on a copy, outside the lock, so one may add or remove listeners or
        // move the clock without deadlock; a listener removed meanwhile may still be called once.
        for (const auto& entry : listeners_) copy.push_back(entry.second);
    }
    for (const auto& listener : copy) listener();
}

TimePoint SystemClock::now() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

WallTime SystemClock::wallNow() const {
    return std::chrono::system_clock::now();
}

Duration SystemClock::realTimeUntil(TimePoint deadline) const {
    TimePoint current = now();
    // A passed deadline gives zero, never a negative wait.
    return deadline > current ? deadline - current : Duration::zero();
}

ManualClock::ManualClock()
    // An arbitrary start far from zero, and a fixed calendar date (2024-01-01 00:00:00 UTC).
    : ManualClock(TimePoint(std::chrono::hours(1000)),
                  WallTime(std::chrono::seconds(1704067200))) {}

ManualClock::ManualClock(TimePoint start, WallTime wallStart) : now_(start), wall_(wallStart) {}

TimePoint ManualClock::now() const {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
}

WallTime ManualClock::wallNow() const {
    std::lock_guard<std::mutex> guard(lock_);
    return wall_;
}

Duration ManualClock::realTimeUntil(TimePoint deadline) const {
    std::lock_guard<std::mutex> guard(lock_);
    // A manual clock never reaches a future deadline alone, so waiters block until a move notifies
    // them.
    return deadline > now_ ? Duration::max() : Duration::zero();
}

void ManualClock::advance(Duration d) {
    // A zero or negative step does nothing and notifies no one, so the clock never runs backward.
    if (d <= Duration::zero()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        now_ += d;
        wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    }
    notifyListeners();
}

void ManualClock::advanceTo(TimePoint t) {
    Duration d;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the difference is read under the lock, because advance() takes the same
        // non-recursive mutex; a t before now gives a negative d, which advance() ignores.
        d = t - now_;
    }
    advance(d);
}

}  // namespace platform
}  // namespace velquor
