// The pace of a creative's commands and log lines: a burst, then a few a
// second; the dropped ones told once a second; long lines cut.
#include "ads/presentation/zlv_mraid_flow.hpp"

#include <gtest/gtest.h>

using velquor::ads::ZLVMRAIDFlow;
namespace pf = velquor::platform;

namespace {

using Kind = ZLVMRAIDFlow::Kind;

pf::TimePoint at(double seconds) { return pf::TimePoint{} + pf::seconds(seconds); }

int admitted(ZLVMRAIDFlow& flow, Kind kind, int tries, double when) {
    int n = 0;
    for (int i = 0; i < tries; ++i) n += flow.admit(kind, at(when));
    return n;
}

}  // namespace

TEST(ZLVMRAIDFlow, ABurstThenAFewASecondEachKindOnItsOwn) {
    ZLVMRAIDFlow flow;
    EXPECT_EQ(admitted(flow, Kind::command, 50, 0), 30);
    EXPECT_EQ(admitted(flow, Kind::logLine, 50, 0), 30);  // its own pace
    EXPECT_FALSE(flow.droppedLine(at(0.5)));               // told once a second
    EXPECT_EQ(admitted(flow, Kind::command, 50, 1.0), 5);
    EXPECT_EQ(flow.droppedLine(at(1.0)),
              "Dropped 65 MRAID commands and 20 log lines from the creative (more than 5 a second)");
    EXPECT_FALSE(flow.droppedLine(at(5)));  // nothing dropped since
    // Idle a while: the burst again, no more.
    EXPECT_EQ(admitted(flow, Kind::command, 50, 60), 30);
    // A clock that steps back gives nothing more.
    EXPECT_EQ(admitted(flow, Kind::command, 5, 30), 0);
    // The reset tells the rest at once and starts afresh.
    EXPECT_EQ(flow.droppedLine(std::nullopt),
              "Dropped 25 MRAID commands and 0 log lines from the creative (more than 5 a second)");
    EXPECT_EQ(admitted(flow, Kind::command, 50, 60), 30);
}

TEST(ZLVMRAIDFlow, LongLinesAreCutOutsideACharacter) {
    EXPECT_EQ(ZLVMRAIDFlow::cut("short"), "short");
    const std::string exact(ZLVMRAIDFlow::kMaxLineBytes, 'a');
    EXPECT_EQ(ZLVMRAIDFlow::cut(exact), exact);
    EXPECT_EQ(ZLVMRAIDFlow::cut(std::string(60000, 'a')), std::string(2048, 'a') + "... (60000 bytes)");
    // "é" (2 bytes) across the limit stays whole or goes whole.
    const std::string text = std::string(2047, 'a') + "\xC3\xA9" + "bc";
    EXPECT_EQ(ZLVMRAIDFlow::cut(text), std::string(2047, 'a') + "... (2051 bytes)");
}
