// The stall rule of a queued download: it counts from the last byte that came,
// so a download that is slow but steady is never restarted.
#include "proxy/chunk_queue.hpp"

#include <gtest/gtest.h>

using namespace velquor::proxy;
using std::chrono::seconds;

TEST(ChunkQueueItemTest, StallCountsFromTheLastByteNotFromTheStart) {
    const rate_clock::time_point t0 = rate_clock::time_point() + seconds(1000);
    ChunkQueueItem item;
    EXPECT_EQ(item.stalled_ms(t0, t0 + seconds(40)), 0u);  // no download started
    item.start_time = t0;
    struct step {
        int at_s;
        int last_byte_s;  // relative to the start; negative: none since the start
        std::uint64_t stalled_ms;
    } steps[] = {
        {10, -1000, 10000},  // nothing yet: counted from the start
        {25, 25, 0},         // bytes came
        {50, 25, 25000},     // 50 s after the start, 25 s without a byte: not stalled
        {54, 54, 0},         // a steady slow download goes on
        {85, 54, 31000},     // 31 s without a byte: stalled
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at_s);
        EXPECT_EQ(item.stalled_ms(t0 + seconds(s.last_byte_s), t0 + seconds(s.at_s)), s.stalled_ms);
    }
}
