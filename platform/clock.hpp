#pragma once
// Time for run loops, timers and dates. Every time-driven part of the app and the
// ad subsystems reads one injectable clock: the system clock in the program, a
// manual clock in tests, which move time forward instead of sleeping.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace velquor {
namespace platform {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
using WallTime = std::chrono::system_clock::time_point;

// A duration of s seconds (fractions allowed), rounded to nanoseconds.
Duration seconds(double s);
// d as seconds.
double toSeconds(Duration d);

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time: timer deadlines and intervals.
    virtual TimePoint now() const = 0;
    // Calendar time: dates that are stored or sent.
    virtual WallTime wallNow() const = 0;
    // How long a thread has to block in real time until `deadline` is reached.
    // Duration::max() means that only an explicit move of the clock gets there.
    virtual Duration realTimeUntil(TimePoint deadline) const = 0;

    // Listeners hear every explicit move of the clock (run loops wake up on it).
    // They are called without the clock's lock held, on the moving thread.
    std::uint64_t addListener(std::function<void()> listener);
    void removeListener(std::uint64_t id);

protected:
    void notifyListeners();

private:
    std::mutex listenersLock_;
    std::uint64_t nextListener_ = 1;
    std::map<std::uint64_t, std::function<void()>> listeners_;
};

// The machine's steady clock and calendar clock.
class SystemClock : public Clock {
public:
    TimePoint now() const override;
    WallTime wallNow() const override;
    Duration realTimeUntil(TimePoint deadline) const override;
};

// A clock that stands still until it is told to move. Both of its times move
// together.
class ManualClock : public Clock {
public:
    ManualClock();
    ManualClock(TimePoint start, WallTime wallStart);

    TimePoint now() const override;
    WallTime wallNow() const override;
    Duration realTimeUntil(TimePoint deadline) const override;

    void advance(Duration d);
    // Moves to t; a time before now() leaves the clock where it is.
    void advanceTo(TimePoint t);

private:
    mutable std::mutex lock_;
    TimePoint now_;
    WallTime wall_;
};

}  // namespace platform
}  // namespace velquor
