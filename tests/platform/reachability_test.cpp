/*
 * Checks the headless reachability monitor. start reports the host's flags once, on the run loop
 * bound when it was started, and afterwards posts only changes. Polling every 5 seconds adds
 * nothing while the flags stay the same, and stop ends reporting. A second start, an empty host,
 * or a thread with no run loop fails to start.
 */
#include "platform/reachability.hpp"

#include <gtest/gtest.h>

namespace pf = velquor::platform;
namespace rf = velquor::platform::reachability_flags;

TEST(Reachability, ReportsOnceAtStartThenChangesOnTheStartingLoop) {
    auto clock = std::make_shared<pf::ManualClock>();
    auto loop = pf::RunLoop::create(clock);
    loop->bindToCurrentThread();
    pf::HeadlessReachability reach("127.0.0.1");
    std::vector<std::uint32_t> seen;
    ASSERT_TRUE(reach.start([&](std::uint32_t f) {
        EXPECT_TRUE(loop->isCurrent());
        seen.push_back(f);
    }));
    EXPECT_FALSE(reach.start([](std::uint32_t) {}));
    // The first report is posted to the loop rather than made inside start.
    loop->runPending();
    EXPECT_EQ(seen, std::vector<std::uint32_t>{rf::reachable});
    pf::advanceAndRun(*clock, *loop, pf::seconds(12));
    EXPECT_EQ(seen.size(), 1u);  // checks every 5 s, but nothing changed

    // The same flags are set from another thread and then from this one, but only one report
    // arrives, since only a change is posted.
    std::thread([&] { reach.setFlags(rf::reachable | rf::isWwan); }).join();
    reach.setFlags(rf::reachable | rf::isWwan);
    loop->runPending();
    EXPECT_EQ(seen.back(), rf::reachable | rf::isWwan);
    EXPECT_EQ(seen.size(), 2u);
    reach.stop();
    reach.setFlags(0);
    loop->runPending();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(Reachability, EmptyHostOrNoRunLoopFailsToStart) {
    pf::HeadlessReachability empty("");
    std::thread([&] {
        pf::HeadlessReachability host("example.invalid");
        EXPECT_FALSE(host.start([](std::uint32_t) {}));  // this thread has no run loop
    }).join();
    auto loop = pf::RunLoop::create(std::make_shared<pf::ManualClock>());
    loop->bindToCurrentThread();
    EXPECT_FALSE(empty.start([](std::uint32_t) {}));
    EXPECT_EQ(pf::HeadlessReachability::checkHost("localhost"), rf::reachable);
}
