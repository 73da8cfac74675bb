#pragma once
// A background queue: a fixed set of threads that run blocking tasks (requests,
// waits) several at once, and hand each result to a run loop. Tasks are given a
// token that tells them when the queue shuts down, so that a fetch in progress
// can give up. Safe from any thread; the destructor shuts down.
#include "platform/run_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velquor {
namespace platform {

// Set once the queue shuts down; tasks poll it.
class CancelToken {
public:
    bool cancelled() const { return cancelled_.load(); }

private:
    friend class BackgroundQueue;
    void cancel() { cancelled_.store(true); }
    std::atomic<bool> cancelled_{false};
};

class BackgroundQueue {
public:
    explicit BackgroundQueue(std::size_t threads = 4);
    ~BackgroundQueue();
    BackgroundQueue(const BackgroundQueue&) = delete;
    BackgroundQueue& operator=(const BackgroundQueue&) = delete;

    // Runs work on one of the queue's threads. Dropped after shutdown.
    void post(std::function<void(const CancelToken&)> work);

    // Runs work on the queue, then posts its result to `loop` for `done`
    // (not after shutdown, nor when the loop is gone).
    template <typename T>
    void run(std::function<T(const CancelToken&)> work, std::weak_ptr<RunLoop> loop,
             std::function<void(T)> done) {
        post([work = std::move(work), loop = std::move(loop), done = std::move(done)](const CancelToken& token) {
            auto result = std::make_shared<T>(work(token));
            if (token.cancelled()) return;
            if (auto target = loop.lock()) target->post([done, result] { done(std::move(*result)); });
        });
    }

    // Cancels the tasks that run (their tokens), drops those that wait and joins
    // the threads. Safe to call more than once; not from a task of this queue.
    void shutdown();
    std::size_t pending() const;
    std::size_t running() const { return running_.load(); }

private:
    void loop();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void(const CancelToken&)>> tasks_;
    bool stopping_ = false;
    std::atomic<std::size_t> running_{0};
    CancelToken token_;
    std::vector<std::thread> threads_;
};

}  // namespace platform
}  // namespace velquor
