// Run loops, timers and worker threads on the manual clock.
#include "platform/run_loop.hpp"
#include "platform/thread_check.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <thread>
#include <vector>

using namespace velquor::platform;

namespace {

// Each test builds a fresh loop on a manual clock, so time moves only when the test advances it.
// elapsed gives the seconds since a given point.
struct LoopOnManualClock : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = RunLoop::create(clock);
    double elapsed(TimePoint start) const { return toSeconds(clock->now() - start); }
};

TEST_F(LoopOnManualClock, PostedWorkRunsInOrderAndWorkPostedMeanwhileToo) {
    std::vector<int> order;
    // Work posted while the loop is running joins the same runPending call, after the work already
    // queued. The order is therefore 1, 2, 3, and the count returned is 3.
    loop->post([&] {
        order.push_back(1);
        loop->post([&] { order.push_back(3); });
    });
    loop->post([&] { order.push_back(2); });
    EXPECT_EQ(loop->runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(LoopOnManualClock, RepeatingTimerFiresOnItsGridAndNotBeforeItsFirstInterval) {
    TimePoint start = clock->now();
    std::vector<double> calls;
    auto timer = loop->schedule(seconds(0.5), seconds(0.5),
                                [&](Timer&) { calls.push_back(elapsed(start)); });
    loop->runPending();
    // Advancing 0.49 and then 1.51 seconds reaches 2.0. The recorded times are exact grid points,
    // so each firing runs at its own due time rather than all at the end.
    advanceAndRun(*clock, *loop, seconds(0.49));
    EXPECT_TRUE(calls.empty());
    advanceAndRun(*clock, *loop, seconds(1.51));
    EXPECT_EQ(calls, (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
}

TEST_F(LoopOnManualClock, TimerThatFellBehindFiresOnceThenKeepsToTheGrid) {
    int calls = 0;
    auto timer = loop->schedule(seconds(1), seconds(1), [&](Timer&) { ++calls; });
    // Three and a half seconds pass at once. The missed calls at 1, 2 and 3 collapse into one, and
    // the next call stays on the grid at 4, half a second from now rather than a full interval.
    clock->advance(seconds(3.5));
    loop->runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timer->nextCall(), clock->now() + seconds(0.5));
}

TEST_F(LoopOnManualClock, OneShotFiresOnceAndInvalidatedTimersNeverFire) {
    int oneShot = 0, stopped = 0, selfStopped = 0;
    loop->postAfter(seconds(2), [&] { ++oneShot; });
    auto timer = loop->schedule(seconds(1), seconds(1), [&](Timer&) { ++stopped; });
    loop->schedule(seconds(1), seconds(1), [&](Timer& t) {
        ++selfStopped;
        t.cancel();
    });
    timer->cancel();
    // Over 10 seconds the one-shot at 2 fires once, the timer cancelled beforehand never fires,
    // and the one that cancels itself from its handler fires once. No timer stays registered
    // afterwards.
    advanceAndRun(*clock, *loop, seconds(10));
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(selfStopped, 1);
    EXPECT_EQ(loop->timerCount(), 0u);
    EXPECT_FALSE(timer->isActive());
}

TEST_F(LoopOnManualClock, InvalidatingReleasesTheHandlersCaptures) {
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> weak = token;
    auto timer = loop->schedule(seconds(1), seconds(1), [token](Timer&) {});
    token.reset();
    EXPECT_FALSE(weak.expired());
    // Cancelling drops the handler, and with it the last reference to the captured token.
    timer->cancel();
    EXPECT_TRUE(weak.expired());
}

TEST_F(LoopOnManualClock, RunningLoopWakesForPostsFromOtherThreadsAndForClockMoves) {
    std::atomic<int> fired{0};
    // A zero interval makes this a one-shot, 60 seconds away, that stops the loop.
    loop->schedule(seconds(60), Duration::zero(), [&](Timer&) {
        fired = 1;
        loop->stop();
    });
    std::thread runner([&] {
        loop->bindToCurrentThread();
        loop->run();
    });
    std::atomic<bool> posted{false};
    // The post can only run once the loop on the other thread is running, so waiting for it proves
    // the loop wakes for work from other threads.
    loop->post([&] { posted = true; });
    while (!posted) std::this_thread::yield();
    EXPECT_EQ(fired, 0);
    // An hour of manual time passes without any real waiting.
    clock->advance(seconds(3600));
    // Join returns only if advancing the clock woke the waiting loop, so the timer has fired and
    // stopped it.
    runner.join();
    EXPECT_EQ(fired, 1);
}

TEST_F(LoopOnManualClock, StopBeforeRunReturnsAtOnceAndRunUntilStopsAtItsLimit) {
    // A stop issued before run is remembered, so run returns at once instead of blocking.
    loop->stop();
    loop->run();
    bool flag = false;
    // runUntil reports false when its limit passes with the condition still false. It reports true
    // once posted work makes the condition true.
    EXPECT_FALSE(loop->runUntil([&] { return flag; }, std::chrono::milliseconds(20)));
    loop->post([&] { flag = true; });
    EXPECT_TRUE(loop->runUntil([&] { return flag; }, vqtest::patience(std::chrono::milliseconds(2000))));
}

TEST_F(LoopOnManualClock, CurrentLoopBelongsToItsThread) {
    std::thread([&] {
        // A new thread has no current loop until one is bound to it. After the join, the test's
        // own thread is still not the loop's.
        EXPECT_EQ(RunLoop::current(), nullptr);
        loop->bindToCurrentThread();
        EXPECT_EQ(RunLoop::current(), loop.get());
        EXPECT_TRUE(loop->isCurrent());
    }).join();
    EXPECT_FALSE(loop->isCurrent());
}

TEST(WorkerThread, WorkPostedBeforeStartRunsOnTheNamedThread) {
    auto clock = std::make_shared<ManualClock>();
    WorkerThread worker("Zelvaro Worker", clock);
    std::atomic<bool> ran{false};
    std::string name;
    bool onLoop = false;
    // Posted before start, this waits in the queue and must run on the worker thread once that
    // thread exists.
    worker.loop().post([&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        onLoop = RunLoop::current() == &worker.loop();
        ran = true;
    });
    worker.start();
    while (!ran) std::this_thread::yield();
    // Linux limits thread names to 15 characters plus the terminator. This name fits, so it is
    // read back whole.
    EXPECT_EQ(name, "Zelvaro Worker");
    EXPECT_TRUE(onLoop);

    std::atomic<int> ticks{0};
    worker.loop().schedule(seconds(0.125), seconds(0.125), [&](Timer&) { ++ticks; });
    // The worker's loop waits on the manual clock, so advancing the clock must wake the worker for
    // its first tick.
    clock->advance(seconds(0.125));
    while (ticks < 1) std::this_thread::yield();
    worker.stop();
    EXPECT_FALSE(worker.isRunning());
}

TEST(ThreadCheck, MainThreadIsOneWithAMainLoopNotAWorkerNorALooplessThread) {
    auto clock = std::make_shared<ManualClock>();
    auto loop = RunLoop::create(clock);
    WorkerThread worker("check worker", clock);
    std::atomic<int> answers{0};
    // Each flag starts opposite to its expected value, so a check whose answer was never written
    // fails.
    bool onWorker = true, loopless = true, onMain = false;
    worker.loop().post([&] {
        onWorker = onMainThread();
        ++answers;
    });
    worker.start();
    std::thread([&] {
        loopless = onMainThread();
        // Binding a loop makes a plain thread count as the main thread. The worker never does,
        // even though it runs a loop.
        loop->bindToCurrentThread();
        onMain = onMainThread();
    }).join();
    while (answers < 1) std::this_thread::yield();
    worker.stop();
    EXPECT_FALSE(onWorker);
    EXPECT_FALSE(loopless);
    EXPECT_TRUE(onMain);
}

TEST(ThreadCheckDeathTest, AMainThreadMethodCalledElsewhereAbortsWithItsName) {
    // This needs thread checks compiled in. The message pattern escapes the parentheses of
    // operator(), which is the name a lambda's call reports.
    if (!kThreadChecks) GTEST_SKIP() << "thread checks are off in this build";
    auto mainOnly = [] { VQ_REQUIRE_MAIN_THREAD(); };
    EXPECT_DEATH(std::thread(mainOnly).join(), "Thread check failed: not on the main thread in operator\\(\\)");
}

TEST(SystemClockLoop, TimerFiresAfterRealTime) {
    auto loop = RunLoop::create(std::make_shared<SystemClock>());
    bool fired = false;
    // Runs on the real clock: the post must fire after about 20 ms of wall time, within the
    // allowed wait.
    loop->postAfter(std::chrono::milliseconds(20), [&] { fired = true; });
    EXPECT_TRUE(loop->runUntil([&] { return fired; }, vqtest::patience(std::chrono::milliseconds(5000))));
}

}  // namespace
