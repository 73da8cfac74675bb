/*
 * Runs posted tasks on worker threads in first-in, first-out order. post adds a task under the
 * lock and wakes one worker. loop takes the front task and runs it outside the lock. shutdown
 * refuses new posts, drops waiting tasks, cancels the shared token and joins every worker.
 */
#include "platform/background_queue.hpp"

namespace velquor {
namespace platform {

BackgroundQueue::BackgroundQueue(std::size_t threads) {
    // Zero threads would leave posted work never run, so at least one worker starts.
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

BackgroundQueue::~BackgroundQueue() {
    shutdown();
}

void BackgroundQueue::post(std::function<void(const CancelToken&)> work) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return;
        tasks_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void BackgroundQueue::shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        tasks_.clear();
    }
    token_.cancel();
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

std::size_t BackgroundQueue::pending() const {
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_.size();
}

void BackgroundQueue::loop() {
    for (;;) {
        std::function<void(const CancelToken&)> task;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
        }
        // The task runs outside the lock, so other workers and post carry on meanwhile; running
        // counts it until it returns.
        task(token_);
        --running_;
    }
}

}  // namespace platform
}  // namespace velquor
