// The countdown over the ad video: the remaining seconds it shows, the part
// played, the ring it records and the ring's pixels as the renderer draws it.
#include "ads/presentation/zlv_video_timer.hpp"
#include "platform/view_snapshot.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {
constexpr double kPi = 3.14159265358979323846;
}

TEST(ZLVVideoTimer, RemainingSecondsAndProgress) {
    const vqtest::MainThread mainThread;  // views belong to the main thread
    struct Row {
        double position, total;
        const char* text;
        double progress;
    };
    const Row rows[] = {
        {7.5, 10, "3", 0.75},     // 2.5 s left rounds away from zero
        {9.6, 10, "0", 0.96},     // 0.4 s left
        {0.25, 0.5, "0", 0.25},   // a total under 1 s counts against 1.0
        {0, 6, "6", 0.0},
        {7.0, 6, "0", 1.0},       // past the end: clamped, nothing left
    };
    for (const auto& r : rows) {
        ZLVVideoTimer timer;
        timer.update(r.position, r.total);
        EXPECT_EQ(timer.label()->text, r.text) << r.position << "/" << r.total;
        EXPECT_DOUBLE_EQ(timer.progress(), r.progress) << r.position << "/" << r.total;
    }
    ZLVVideoTimer timer;
    EXPECT_EQ(timer.sizeThatFits({480, 320}).width, 39);
    EXPECT_EQ(timer.sizeThatFits({10, 10}).height, 39);
}

TEST(ZLVVideoTimer, RecordedRingShrinksClockwiseFromTwelve) {
    const vqtest::MainThread mainThread;  // views belong to the main thread
    const struct {
        double position;
        double endAngle;
    } rows[] = {{0, 1.5 * kPi}, {2.5, kPi}, {10, -0.5 * kPi}};
    for (const auto& r : rows) {
        ZLVVideoTimer timer;
        timer.update(r.position, 10);
        const auto& steps = timer.drawing.steps();
        ASSERT_EQ(steps.size(), 5u);
        EXPECT_EQ(steps[0].kind, pf::DrawingStep::Kind::arc);
        EXPECT_EQ(steps[0].point.x, 19.5);
        EXPECT_EQ(steps[0].point.y, 19.5);
        EXPECT_EQ(steps[0].radius, 11.5);
        EXPECT_DOUBLE_EQ(steps[0].startAngle, -0.5 * kPi);
        EXPECT_NEAR(steps[0].endAngle, r.endAngle, 1e-12) << r.position;
        EXPECT_TRUE(steps[0].clockwise);
        EXPECT_EQ(steps[1].kind, pf::DrawingStep::Kind::lineWidth);
        EXPECT_EQ(steps[1].width, 3.0);
        EXPECT_EQ(steps[2].color, pf::Color::white());
        EXPECT_EQ(steps[3].kind, pf::DrawingStep::Kind::shadow);
        EXPECT_EQ(steps[3].width, 5.0);
        EXPECT_EQ(steps[3].color, (pf::Color{0, 0, 0, 0.35}));
        EXPECT_EQ(steps[4].kind, pf::DrawingStep::Kind::stroke);
    }
}

// On the ring: 3 o'clock is drawn until the end; the upper-left (between nine
// and twelve, the last quarter) goes first.
TEST(ZLVVideoTimer, RingPixels) {
    const vqtest::MainThread mainThread;  // views belong to the main thread
    auto whiteAt = [](const pf::Snapshot& s, double angle) {
        const int x = static_cast<int>(std::lround(19.5 + 11.5 * std::cos(angle)));
        const int y = static_cast<int>(std::lround(19.5 + 11.5 * std::sin(angle)));
        const pf::Rgba c = s.pixel(x, y);
        return c.a > 200 && c.r > 200 && c.g > 200 && c.b > 200;
    };
    const double threeOClock = 0, upperLeft = 1.25 * kPi;
    ZLVVideoTimer timer;
    timer.label()->hidden = true;
    timer.update(0, 10);
    auto full = pf::snapshotView(timer);
    EXPECT_TRUE(whiteAt(full, threeOClock));
    EXPECT_TRUE(whiteAt(full, upperLeft));
    timer.update(2.5, 10);
    auto quarter = pf::snapshotView(timer);
    EXPECT_TRUE(whiteAt(quarter, threeOClock));
    EXPECT_FALSE(whiteAt(quarter, upperLeft));
    timer.update(10, 10);
    auto none = pf::snapshotView(timer);
    EXPECT_FALSE(whiteAt(none, threeOClock));
}
