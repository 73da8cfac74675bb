// The repeating timer on the calling thread's run loop, on the manual clock.
#include "app/block_timer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace velquor;

namespace {

TEST(BlockTimer, FirstCallComesOneIntervalAfterCreationAndNoneAfterInvalidation) {
    auto clock = std::make_shared<platform::ManualClock>();
    auto loop = platform::RunLoop::create(clock);
    loop->bindToCurrentThread();
    auto start = clock->now();
    std::vector<double> calls;
    platform::Timer* called = nullptr;
    // The first call comes one interval after creation, not at once, so runPending() calls
    // nothing. After 1.6 s the calls fall at 0.5, 1.0 and 1.5, and each call is passed the
    // returned timer itself.
    auto timer = app::scheduleWithRepeatInterval(0.5, [&](platform::Timer& t) {
        calls.push_back(platform::toSeconds(clock->now() - start));
        called = &t;
    });
    ASSERT_TRUE(timer);
    loop->runPending();
    EXPECT_TRUE(calls.empty());
    platform::advanceAndRun(*clock, *loop, platform::seconds(1.6));
    EXPECT_EQ(calls, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_EQ(called, timer.get());
    // After cancel() no call follows, even 5 s later.
    timer->cancel();
    platform::advanceAndRun(*clock, *loop, platform::seconds(5));
    EXPECT_EQ(calls.size(), 3u);
}

TEST(BlockTimer, NothingIsScheduledWithoutALoopOrWithAnIntervalThatIsNoTime) {
    // A fresh thread has no bound run loop, so the call schedules nothing and returns an empty
    // result.
    std::thread([] {
        EXPECT_FALSE(app::scheduleWithRepeatInterval(0.5, [](platform::Timer&) {}));
    }).join();
    auto loop = platform::RunLoop::create(std::make_shared<platform::ManualClock>());
    loop->bindToCurrentThread();
    // Zero, negative, NaN and infinite intervals are all refused, and the loop gains no timer from
    // any of them.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(app::scheduleWithRepeatInterval(bad, [](platform::Timer&) {})) << bad;
    EXPECT_EQ(loop->timerCount(), 0u);
}

}  // namespace
