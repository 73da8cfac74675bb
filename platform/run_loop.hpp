#pragma once
// A run loop per thread: posted work and timers, run on the thread the loop is
// bound to. The main thread's loop runs the app; workers have loops of their own.
// A loop may wait through a driver (another event loop of the same thread, such as
// GLib's main context under GTK and the web engine): while it waits, the driver's
// own sources run on the thread, so both loops are one.
#include "platform/clock.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velquor {
namespace platform {

class RunLoop;

// A one-shot or repeating timer. The run loop keeps it alive until it is
// cancelled (a one-shot timer cancels itself after its call). A repeating
// timer that fell behind fires once and then keeps to its interval's grid.
class Timer {
public:
    using Handler = std::function<void(Timer&)>;

    // Stops the timer and releases its handler; safe from any thread and from
    // inside the handler.
    void cancel();
    bool isActive() const;
    // Zero for a one-shot timer.
    Duration interval() const { return interval_; }
    TimePoint nextCall() const;

    Timer(TimePoint fire, Duration interval, Handler handler);

private:
    friend class RunLoop;
    mutable std::mutex lock_;
    bool active_ = true;
    TimePoint fire_;
    const Duration interval_;
    Handler handler_;
};

// The other event loop of a thread, through which a run loop waits. Owned by the
// thread of the run loop; wake() is called from any thread.
class LoopDriver {
public:
    virtual ~LoopDriver() = default;
    // Makes a waitAndDispatch() in progress or the next one return soon; a wake
    // that comes before the wait is not lost.
    virtual void wake() = 0;
    // Blocks at most `limit` (Duration::max(): until woken or until one of the
    // driver's own sources ran), running the driver's sources that are ready;
    // a zero limit only runs what is ready.
    virtual void waitAndDispatch(Duration limit) = 0;
};

class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    static std::shared_ptr<RunLoop> create(std::shared_ptr<Clock> clock);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop bound to the calling thread, or null.
    static RunLoop* current();
    // Binds this loop to the calling thread (a thread has at most one loop).
    void bindToCurrentThread();
    bool isCurrent() const;
    // A worker thread's loop (WorkerThread), as opposed to a main loop.
    bool isWorker() const { return worker_; }

    Clock& clock() { return *clock_; }
    std::shared_ptr<Clock> clockPtr() const { return clock_; }

    // Safe from any thread. Work runs in the order it was posted.
    void post(std::function<void()> work);
    // A timer whose first call comes `delay` after now and then every `repeat`
    // (zero repeat: one call). Safe from any thread.
    std::shared_ptr<Timer> schedule(Duration delay, Duration repeat, Timer::Handler handler);
    std::shared_ptr<Timer> postAfter(Duration delay, std::function<void()> work);

    // Runs posted work and due timers until none is left; never waits.
    // Returns the number of calls made.
    std::size_t runPending();
    // Runs until stop(); a stop() that came before run() makes it return at once.
    void run();
    // Safe from any thread.
    void stop();
    // Runs until done() holds (checked after each batch of work) or until
    // realLimit of real time has passed; answers done().
    bool runUntil(const std::function<bool()>& done, Duration realLimit);

    // Waits through `driver` from now on (null: on a condition variable). Set it
    // on the loop's thread before the loop runs.
    void setDriver(std::shared_ptr<LoopDriver> driver);

    // The earliest fire time of a valid timer.
    std::optional<TimePoint> nextFireTime() const;
    std::size_t timerCount() const;

private:
    explicit RunLoop(std::shared_ptr<Clock> clock);
    std::shared_ptr<Timer> takeDueTimer(TimePoint now);
    void fire(const std::shared_ptr<Timer>& timer);
    // Waits for new work, a due timer, a clock move or stop, at most realLimit.
    void wait(Duration realLimit);
    std::optional<TimePoint> nextFireTimeLocked() const;
    // Wakes a waiting run(): the condition variable and the driver.
    void wakeUp();

    std::shared_ptr<Clock> clock_;
    std::uint64_t clockListener_ = 0;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::vector<std::shared_ptr<Timer>> timers_;
    bool stopRequested_ = false;
    bool clockMoved_ = false;
    std::atomic<std::thread::id> owner_{};
    std::shared_ptr<LoopDriver> driver_;  // guarded by lock_
    bool worker_ = false;                 // set before the loop is bound
    friend class WorkerThread;
};

// Moves a manual clock forward by d in steps, running `loop` at every timer
// deadline on the way, so that each call happens at its own time.
void advanceAndRun(ManualClock& clock, RunLoop& loop, Duration d);

// A named thread running a run loop of its own. Work posted before start()
// waits in the loop and runs once the thread is up.
class WorkerThread {
public:
    WorkerThread(std::string name, std::shared_ptr<Clock> clock);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    void start();
    // Stops the loop and joins the thread; work still queued is dropped.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

    RunLoop& loop() { return *loop_; }
    std::shared_ptr<RunLoop> loopPtr() const { return loop_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

}  // namespace platform
}  // namespace velquor
