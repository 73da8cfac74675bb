// Which chunks of the queue could have come while one chunk's downloads kept
// failing: the evidence the session weighs before it calls the origin gone.
#include "proxy/chunk_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velquor::proxy;
using std::chrono::seconds;

TEST(ChunkQueueRules, CompanyIsAnotherChunkAskedForWhileTheItemsDownloadsRan) {
    const rate_clock::time_point t0 = rate_clock::time_point() + seconds(1000);
    // The failing item's first download started at t0 + 10 s.
    struct other {
        bool given_up;
        bool completed;
        int end_s;  // when it completed, relative to t0
    };
    struct row {
        const char* what;
        std::vector<other> others;
        bool company;
    } rows[] = {
        {"alone in the queue (a transport stream's first chunk)", {}, false},
        {"a chunk downloading beside it", {{false, false, 0}}, true},
        {"a chunk that completed after it started", {{false, true, 11}}, true},
        {"a chunk that had completed before it started", {{false, true, 9}}, false},
        {"a chunk given up before it", {{true, false, 0}}, false},
        {"one of each", {{true, false, 0}, {false, true, 5}, {false, false, 0}}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        chunk_queue queue;
        auto item = std::make_shared<ChunkQueueItem>();
        item->first_start = t0 + seconds(10);
        queue.push_back(item);
        for (const auto& o : r.others) {
            auto entry = std::make_shared<ChunkQueueItem>();
            entry->given_up = o.given_up;
            entry->completed = o.completed;
            if (o.completed) entry->end_time = t0 + seconds(o.end_s);
            queue.push_back(entry);
        }
        EXPECT_EQ(chunk_queue_rules::company(queue, *item), r.company);
    }
}
