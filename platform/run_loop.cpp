/*
 * Runs posted work and timers for one thread. A FIFO queue and a list of timers sit behind the
 * loop's mutex, and each timer guards its own state with a mutex of its own, always taken after
 * the loop's. runPending() alternates between draining the queue and firing due timers until both
 * are idle. run() repeats runPending() and wait() until stop(). wait() blocks on a condition
 * variable or inside a LoopDriver, and wakes on a post, a stop, a clock move or the next timer's
 * deadline, which the clock converts to real time. Work and timer handlers always run with no lock
 * held.
 */
#include "platform/run_loop.hpp"

#include <pthread.h>

#include <algorithm>
#include <stdexcept>

namespace velquor {
namespace platform {

namespace {
// Weak, so that a loop released last on another thread leaves no dangling binding.
thread_local std::weak_ptr<RunLoop> t_current;
}

Timer::Timer(TimePoint fire, Duration interval, Handler handler)
    : fire_(fire), interval_(interval), handler_(std::move(handler)) {}

// The handler is swapped out so its captures are destroyed after the unlock; a call from inside
// the handler is fine because fire() works on a copy.
void Timer::cancel() {
    Handler released;
    {
        std::lock_guard<std::mutex> guard(lock_);
        active_ = false;
        released.swap(handler_);
    }
    // The handler's captures are destroyed here, outside the lock.
}

bool Timer::isActive() const {
    std::lock_guard<std::mutex> guard(lock_);
    return active_;
}

TimePoint Timer::nextCall() const {
    std::lock_guard<std::mutex> guard(lock_);
    return fire_;
}

std::shared_ptr<RunLoop> RunLoop::create(std::shared_ptr<Clock> clock) {
    std::shared_ptr<RunLoop> loop(new RunLoop(std::move(clock)));
    std::weak_ptr<RunLoop> weak = loop;
    // Captures the loop weakly so the clock does not keep it alive; a clock move sets clockMoved_
    // and wakes the loop, so wait() works out its deadline again.
    loop->clockListener_ = loop->clock_->addListener([weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard<std::mutex> guard(self->lock_);
                self->clockMoved_ = true;
            }
            self->wakeUp();
        }
    });
    return loop;
}

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    if (!clock_) throw std::invalid_argument("run loop without a clock");
}

RunLoop::~RunLoop() {
    clock_->removeListener(clockListener_);
}

RunLoop* RunLoop::current() {
    return t_current.lock().get();
}

void RunLoop::bindToCurrentThread() {
    auto bound = t_current.lock();
    // Binding the same loop again is allowed; binding a second loop to a thread throws.
    if (bound && bound.get() != this) throw std::logic_error("thread already has a run loop");
    t_current = weak_from_this();
    owner_ = std::this_thread::get_id();
}

bool RunLoop::isCurrent() const {
    return owner_.load() == std::this_thread::get_id();
}

void RunLoop::wakeUp() {
    std::shared_ptr<LoopDriver> driver;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The driver is copied under the lock and woken outside it.
        driver = driver_;
    }
    wake_.notify_all();
    if (driver) driver->wake();
}

void RunLoop::setDriver(std::shared_ptr<LoopDriver> driver) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        driver_ = std::move(driver);
    }
    wakeUp();
}

void RunLoop::post(std::function<void()> work) {
    if (!work) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        work_.push_back(std::move(work));
    }
    wakeUp();
}

std::shared_ptr<Timer> RunLoop::schedule(Duration delay, Duration repeat, Timer::Handler handler) {
    // Negative durations clamp to zero, so a negative delay fires on the next runPending().
    if (delay < Duration::zero()) delay = Duration::zero();
    if (repeat < Duration::zero()) repeat = Duration::zero();
    auto timer = std::make_shared<Timer>(clock_->now() + delay, repeat, std::move(handler));
    {
        std::lock_guard<std::mutex> guard(lock_);
        timers_.push_back(timer);
    }
    // Wakes a waiting loop so it shortens its wait to the new timer's deadline.
    wakeUp();
    return timer;
}

std::shared_ptr<Timer> RunLoop::postAfter(Duration delay, std::function<void()> work) {
    return schedule(delay, Duration::zero(), [work = std::move(work)](Timer&) { work(); });
}

// The caller holds lock_; each timer's lock is taken after it, in the same order fire() relies on.
std::optional<TimePoint> RunLoop::nextFireTimeLocked() const {
    std::optional<TimePoint> next;
    for (const auto& timer : timers_) {
        std::lock_guard<std::mutex> guard(timer->lock_);
        if (!timer->active_) continue;
        if (!next || timer->fire_ < *next) next = timer->fire_;
    }
    return next;
}

std::optional<TimePoint> RunLoop::nextFireTime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return nextFireTimeLocked();
}

std::size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t n = 0;
    for (const auto& timer : timers_)
        if (timer->isActive()) ++n;
    return n;
}

std::shared_ptr<Timer> RunLoop::takeDueTimer(TimePoint now) {
    std::lock_guard<std::mutex> guard(lock_);
    // Drops cancelled timers and finished one-shots.
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [](const std::shared_ptr<Timer>& t) { return !t->isActive(); }),
                  timers_.end());
    std::shared_ptr<Timer> due;
    TimePoint dueAt{};
    for (const auto& timer : timers_) {
        TimePoint at = timer->nextCall();
        // The earliest due timer wins; on equal times the one scheduled first wins because the
        // comparison is strict.
        if (at <= now && (!due || at < dueAt)) {
            due = timer;
            dueAt = at;
        }
    }
    return due;
}

void RunLoop::fire(const std::shared_ptr<Timer>& timer) {
    Timer::Handler handler;
    {
        std::lock_guard<std::mutex> guard(timer->lock_);
        if (!timer->active_) return;
        // The handler is copied and called after the timer's lock is released, so it may cancel or
        // inspect its own timer.
        handler = timer->handler_;
        if (timer->interval_ > Duration::zero()) {
            // Next point of the interval's grid after now.
            TimePoint now = clock_->now();
            TimePoint next = timer->fire_ + timer->interval_;
            if (next <= now) {
                // Example: fire_ 10 s, interval 5 s, now 20 s: 15 is past, behind = 10/5 = 2, next
                // = 10 + 5×3 = 25 s, so the missed calls at 15 and 20 become this one call.
                auto behind = (now - timer->fire_) / timer->interval_;
                next = timer->fire_ + timer->interval_ * (behind + 1);
            }
            timer->fire_ = next;
        } else {
            timer->active_ = false;
            timer->handler_ = nullptr;
        }
    }
    if (handler) handler(*timer);
}

std::size_t RunLoop::runPending() {
    std::size_t calls = 0;
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Swapping takes the queue whole; work posted while this batch runs waits for the next
            // round.
            batch.swap(work_);
        }
        for (auto& work : batch) {
            work();
            ++calls;
        }
        bool fired = false;
        // Now is read again before each timer, so time that passes inside handlers counts.
        while (auto timer = takeDueTimer(clock_->now())) {
            fire(timer);
            ++calls;
            fired = true;
            std::lock_guard<std::mutex> guard(lock_);
            if (!work_.empty()) break;  // posted work goes first
        }
        // Returns only after a round that ran nothing, with the queue still empty.
        if (batch.empty() && !fired) {
            std::lock_guard<std::mutex> guard(lock_);
            if (work_.empty()) return calls;
        }
    }
}

void RunLoop::wait(Duration realLimit) {
    std::unique_lock<std::mutex> guard(lock_);
    Duration limit = realLimit;
    // Pending work, a stop or a clock move means no blocking; without a driver it returns at once,
    // with one the driver still dispatches its ready sources.
    if (!work_.empty() || stopRequested_ || clockMoved_) {
        clockMoved_ = false;
        // The driver's sources still get their turn between batches of work.
        limit = Duration::zero();
        if (!driver_) return;
    }
    if (auto next = nextFireTimeLocked()) limit = std::min(limit, clock_->realTimeUntil(*next));
    if (driver_) {
        auto driver = driver_;
        guard.unlock();
        // A deadline already past gives a negative wait time, which is clamped to zero.
        driver->waitAndDispatch(std::max(limit, Duration::zero()));
        guard.lock();
        clockMoved_ = false;
        return;
    }
    auto ready = [this] { return !work_.empty() || stopRequested_ || clockMoved_; };
    // A limit of Duration::max() waits with no timeout; a zero limit does not wait.
    if (limit == Duration::max()) {
        wake_.wait(guard, ready);
    } else if (limit > Duration::zero()) {
        wake_.wait_for(guard, limit, ready);
    }
    clockMoved_ = false;
}

void RunLoop::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The flag is cleared here, so a stop() before run() ends it at once and the loop can
            // be run again.
            if (stopRequested_) {
                stopRequested_ = false;
                return;
            }
        }
        runPending();
        wait(Duration::max());
    }
}

void RunLoop::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopRequested_ = true;
    }
    wakeUp();
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration realLimit) {
    // The limit is measured on the steady clock, whatever clock the loop uses.
    auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        runPending();
        if (done()) return true;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero()) return false;
        wait(std::chrono::duration_cast<Duration>(left));
    }
}

void advanceAndRun(ManualClock& clock, RunLoop& loop, Duration d) {
    TimePoint end = clock.now() + d;
    loop.runPending();
    for (;;) {
        // Example: timers at +2 s and +7 s, d 5 s: the clock moves to +2 s and runs, then +7 s is
        // beyond the end, so it moves to +5 s and runs once more; timers that handlers add are
        // found because nextFireTime() is read each time.
        auto next = loop.nextFireTime();
        if (!next || *next > end) break;
        clock.advanceTo(*next);
        loop.runPending();
    }
    clock.advanceTo(end);
    loop.runPending();
}

WorkerThread::WorkerThread(std::string name, std::shared_ptr<Clock> clock)
    : name_(std::move(name)), loop_(RunLoop::create(std::move(clock))) {
    loop_->worker_ = true;
}

WorkerThread::~WorkerThread() {
    stop();
}

void WorkerThread::start() {
    // Does nothing once started.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        // Thread names are limited to 15 bytes.
        pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
        loop_->bindToCurrentThread();
        loop_->run();
    });
}

void WorkerThread::stop() {
    if (!thread_.joinable()) return;
    // Sets stopRequested_; run() sees it at the top of its next round, and the join waits for
    // that.
    loop_->stop();
    thread_.join();
}

}  // namespace platform
}  // namespace velquor
