// The timeline that joins a programme's streams across a jump of their
// timestamps: buffers in, offsets out, case by case.
#include "platform/stream_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using velquor::platform::StreamTimeline;

namespace {

// One call: a buffer of `stream` at `time` seconds, which gets `offset`
// seconds; or, with flush set, a flush of `stream`.
struct Step {
    int stream;
    double time;
    double offset;
    bool flush = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    int jumps;
};

std::int64_t ns(double seconds) {
    return std::llround(seconds * StreamTimeline::kSecond);
}

// Stream 0 is the picture (0.04 s apart), stream 1 the sound (0.02 s apart).
const Case kCases[] = {
    {"times that run on keep their own",
     {{0, 10.00, 0}, {1, 10.01, 0}, {0, 10.04, 0}, {1, 10.03, 0}, {0, 10.08, 0}},
     0},
    {"small steps back (reordered frames) and gaps up to 5 s are no jump",
     {{0, 10.00, 0}, {0, 9.40, 0}, {0, 10.08, 0}, {0, 15.00, 0}, {1, 3.0, 0}, {1, 7.9, 0}},
     0},
    // The picture meets the jump first and sets the offset: its next buffer
    // follows its last one (60.66 + 0.04); the sound keeps its own times up to its
    // jump, then takes the same offset, so the two stay together.
    {"a jump back: both streams move by the offset of the first one there",
     {{0, 60.62, 0},
      {1, 60.60, 0},
      {0, 60.66, 0},
      {0, 0.70, 60.00},
      {1, 60.62, 0},
      {0, 0.74, 60.00},
      {1, 0.68, 60.00},
      {1, 0.70, 60.00}},
     1},
    {"the sound can be first at the jump",
     {{0, 20.00, 0}, {1, 20.00, 0}, {1, 20.02, 0}, {1, 1.00, 19.04}, {0, 20.04, 0}, {0, 1.02, 19.04}},
     1},
    {"a jump forward over 5 s is joined too",
     {{0, 5.00, 0}, {0, 5.04, 0}, {0, 3605.00, -3599.92}, {0, 3605.04, -3599.92}},
     1},
    {"jumps add up",
     {{0, 10.00, 0}, {0, 10.04, 0}, {0, 0.00, 10.08}, {0, 0.04, 10.08}, {0, 100.00, -89.84}, {0, 100.04, -89.84}},
     2},
    {"a stream that starts after a jump starts on the joined timeline",
     {{0, 30.00, 0}, {0, 30.04, 0}, {0, 0.00, 30.08}, {1, 0.01, 30.08}},
     1},
    // A seek flushes every stream: the times after it are the programme's own.
    {"a flush starts over",
     {{0, 60.00, 0},
      {1, 60.00, 0},
      {0, 0.00, 60.00},
      {1, 0.00, 60.00},
      {0, 0, 0, true},
      {0, 100.00, 0},
      {1, 0, 0, true},
      {1, 100.00, 0},
      {0, 100.04, 0}},
     0},
    {"a stream flushed late does not undo what the other did after the seek",
     {{0, 60.00, 0},
      {1, 60.00, 0},
      {0, 0.00, 60.00},
      {0, 0, 0, true},
      {0, 100.00, 0},
      {0, 10.00, 90.00},
      {1, 0, 0, true},
      {1, 10.00, 90.00}},
     1},
};

TEST(StreamTimeline, JoinsJumpsCaseByCase) {
    for (const auto& c : kCases) {
        StreamTimeline timeline;
        ASSERT_EQ(timeline.addStream(), 0);
        ASSERT_EQ(timeline.addStream(), 1);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            if (s.flush) {
                timeline.flushed(s.stream);
                continue;
            }
            EXPECT_NEAR(double(timeline.offsetFor(s.stream, ns(s.time))) / StreamTimeline::kSecond, s.offset, 1e-6)
                << c.name << ", step " << i;
        }
        EXPECT_EQ(timeline.jumps(), c.jumps) << c.name;
    }
}

// A source that keeps jumping (every picture a minute before the last) stays one
// timeline for as long as it goes on, with a record of fixed size: a stream that
// lags behind all the kept jumps takes the oldest kept offset. Few of the jumps
// are told in the log.
TEST(StreamTimeline, ASourceThatKeepsJumpingStaysOneTimelineAtAFixedCost) {
    StreamTimeline timeline;
    ASSERT_EQ(timeline.addStream(), 0);
    ASSERT_EQ(timeline.addStream(), 1);
    const int jumps = 100000;
    EXPECT_EQ(timeline.offsetFor(1, ns(5000)), 0);
    for (int i = 0; i <= jumps; ++i)
        ASSERT_EQ(timeline.offsetFor(0, ns(5000) - i * ns(60)), i * ns(60)) << i;
    EXPECT_EQ(timeline.jumps(), jumps);
    EXPECT_EQ(timeline.offsetFor(1, ns(4940)), (jumps - StreamTimeline::kKeptJumps + 1) * ns(60));

    int told = 0;
    for (int n = 1; n <= jumps; ++n) told += StreamTimeline::worthTelling(n);
    EXPECT_EQ(told, 8 + 13);  // 1 to 8, then 16, 32 ... 65536
}

TEST(StreamTimeline, UnknownStreamsGetNoOffset) {
    StreamTimeline timeline;
    EXPECT_EQ(timeline.offsetFor(0, ns(1)), 0);
    timeline.flushed(3);
    EXPECT_EQ(timeline.jumps(), 0);
}

}  // namespace
