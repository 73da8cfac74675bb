// The stall rule of a queued download: it counts from the last byte that came,
// so a download that is slow but steady is never restarted.
#include "proxy/chunk_queue.hpp"

#include <gtest/gtest.h>

using namespace velquor::proxy;
using std::chrono::seconds;

TEST(ChunkQueueItemTest, StallCountsFromTheLastProgressNotFromTheStart) {
    const rate_clock::time_point t0{};
    ChunkQueueItem item;
    item.start_time = t0;
    struct step {
        int at_s;
        std::uint64_t received;
        std::uint64_t stalled_ms;
    };
    const step steps[] = {
        {10, 0, 10000},    // nothing yet: counted from the start
        {25, 100, 0},      // bytes came
        {50, 100, 25000},  // 50 s after the start, 25 s without a byte: not stalled
        {54, 200, 0},      // a steady slow download goes on
        {85, 200, 31000},  // 31 s without a byte: stalled
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at_s);
        EXPECT_EQ(item.stalled_ms(s.received, t0 + seconds(s.at_s)), s.stalled_ms);
    }
    EXPECT_GT(item.stalled_ms(200, t0 + seconds(85)), chunk_queue_rules::retry_stalled_ms);
}
