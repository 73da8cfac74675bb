/*
 * Checks that the background queue runs tasks side by side up to its width and hands each result
 * to a run loop on the test thread, and that shutting it down cancels the running task through its
 * token. After shutdown, a task that was still waiting never runs, and neither does one posted
 * later.
 */
#include "platform/background_queue.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace pf = velquor::platform;

TEST(BackgroundQueue, RunsBlockingTasksAtOnceAndPostsResults) {
    auto clock = std::make_shared<pf::ManualClock>();
    auto loop = pf::RunLoop::create(clock);
    loop->bindToCurrentThread();
    pf::BackgroundQueue queue(3);
    std::mutex m;
    std::condition_variable cv;
    int waiting = 0;
    bool release = false;
    std::vector<int> results;
    for (int i = 0; i < 3; ++i) {
        queue.run<int>(
            [&, i](const pf::CancelToken&) {
                std::unique_lock<std::mutex> guard(m);
                ++waiting;
                cv.notify_all();
                cv.wait(guard, [&] { return release; });
                return i * 10;
            },
            loop, [&](int r) { results.push_back(r); });
    }
    {
        // All three block together: the queue runs them at once.
        std::unique_lock<std::mutex> guard(m);
        // Each task bumps waiting and then blocks until release, so waiting can reach 3 only if
        // all three tasks run at the same moment. A queue with fewer workers would time out here.
        ASSERT_TRUE(cv.wait_for(guard, vqtest::patience(std::chrono::seconds(10)), [&] { return waiting == 3; }));
        release = true;
        cv.notify_all();
    }
    // Results arrive as posts to the loop, so the loop has to run on this thread before results
    // fills up. Their order is not fixed, hence the sort.
    ASSERT_TRUE(loop->runUntil([&] { return results.size() == 3; }, vqtest::patience(pf::seconds(10))));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 10, 20}));
}

TEST(BackgroundQueue, ShutdownCancelsRunningTasksAndDropsWaitingOnes) {
    std::atomic<bool> started{false}, sawCancel{false}, laterRan{false};
    auto queue = std::make_unique<pf::BackgroundQueue>(1);
    queue->post([&](const pf::CancelToken& token) {
        started = true;
        while (!token.cancelled()) std::this_thread::yield();
        sawCancel = true;
    });
    queue->post([&](const pf::CancelToken&) { laterRan = true; });
    ASSERT_TRUE(vqtest::waitFor([&] { return started.load(); }));
    // sawCancel is checked straight after shutdown, so shutdown must wait until the running task
    // sees its token cancelled and returns. With one worker, the second task is still waiting at
    // this point.
    queue->shutdown();
    EXPECT_TRUE(sawCancel);
    EXPECT_FALSE(laterRan);
    // A task posted after shutdown stays unrun, even through the queue's destruction.
    queue->post([&](const pf::CancelToken&) { laterRan = true; });
    queue.reset();
    EXPECT_FALSE(laterRan);
}
