// Animations on the manual clock: values known at any instant, completions run
// once, keyframes at their key times, and redraws asked for only on a change.
#include "platform/run_loop.hpp"
#include "platform/view_animation.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

struct Animations : ::testing::Test {
    vqtest::MainThread mainThread;
    // The clock is the main thread's manual clock, so time moves only when at() advances it.
    std::shared_ptr<ManualClock> clock = mainThread.clock;
    Animator animator{clock};
    std::shared_ptr<View> view = std::make_shared<View>(Rect::make(0, 0, 100, 100));
    int completions = 0;

    // at(s) advances the clock by s seconds and then ticks once, so values change only at these
    // instants.
    void at(double s) {
        clock->advance(seconds(s));
        animator.tick();
    }
};

TEST_F(Animations, AlphaOverFourTenthsIsHalfWayAtTwoTenthsAndCompletesOnce) {
    view->opacity = 0;
    // The first ViewValues field is the target alpha, and the empty fields leave the other
    // properties alone. Over 0.4 s, linear from 0: a tick at 0.1 s gives 0.25, and 0.2 s gives
    // 0.5.
    animator.animate(Animation{view, 0.4, 0, ViewValues{1.0, {}, {}, {}, {}}, Curve::linear, [&](bool) { ++completions; }});
    EXPECT_TRUE(animator.isRunning());
    at(0.1);
    EXPECT_NEAR(view->opacity, 0.25, 1e-9);
    at(0.1);
    EXPECT_NEAR(view->opacity, 0.5, 1e-9);
    EXPECT_EQ(completions, 0);
    at(0.2);
    EXPECT_EQ(view->opacity, 1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(animator.isRunning());
    // A tick long after the end runs no completion again.
    at(1.0);
    EXPECT_EQ(completions, 1);
}

TEST_F(Animations, DelayFrameColourAndScaleMoveTogether) {
    ViewValues to;
    to.frame = Rect::make(100, 0, 200, 100);
    to.background = Color{1, 0, 0, 1};
    to.scale = 2.0;
    // A delay of 0.5 and a duration of 1.0: at 1.0 s elapsed the animation is 0.5 s in, which is
    // half way. The frame goes from x 0 to x 50, width 100 to 150, scale 1 to 1.5, and the
    // background is half way from {0,0,0,0} to red.
    animator.animate(Animation{view, 1.0, 0.5, to, Curve::linear, [&](bool) { ++completions; }});
    at(0.4);  // still waiting
    EXPECT_EQ(view->frame(), Rect::make(0, 0, 100, 100));
    at(0.6);  // half way
    EXPECT_EQ(view->frame(), Rect::make(50, 0, 150, 100));
    EXPECT_EQ(view->background, (Color{0.5, 0, 0, 0.5}));
    EXPECT_EQ(view->scale, 1.5);
    at(0.5);
    EXPECT_EQ(view->frame(), Rect::make(100, 0, 200, 100));
    EXPECT_EQ(completions, 1);
}

TEST_F(Animations, EaseInOutIsSlowAtTheEnds) {
    view->opacity = 0;
    animator.animate(Animation{view, 1.0, 0, ViewValues{1.0, {}, {}, {}, {}}, Curve::easeInOut, nullptr});
    at(0.1);
    // Ease-in-out stays behind linear early on (below 0.1 at 0.1 s) and, at 0.5 s, lands exactly
    // half way.
    EXPECT_LT(view->opacity, 0.1);
    at(0.4);
    EXPECT_NEAR(view->opacity, 0.5, 1e-9);
}

TEST_F(Animations, KeyframesHaveTheirValuesAtTheirKeyTimes) {
    KeyframeAnimation bounce{view, AnimatedProperty::scale, {0, 0.5, 0.8, 1}, {0.5, 1.1, 0.9, 1.0}, 1.0, 0,
                             Curve::linear, [&](bool) { ++completions; }, "transform.scale", "bounce",
                             FillMode::both, true};
    // valueAt(0.25) is half way between the keys at 0 and 0.5, so (0.5 + 1.1) / 2 = 0.8; times
    // before the first key or after the last clamp to the end values.
    EXPECT_NEAR(bounce.valueAt(0.25), 0.8, 1e-9);
    EXPECT_EQ(bounce.valueAt(-1), 0.5);
    EXPECT_EQ(bounce.valueAt(2), 1.0);
    animator.animate(bounce);
    struct Step {
        double advance, scale;
    } steps[] = {{0.0, 0.5}, {0.5, 1.1}, {0.3, 0.9}, {0.1, 0.95}, {0.1, 1.0}};
    // Cumulative times are 0, 0.5, 0.8, 0.9 and 1.0; at 0.9, half way between 0.9 and 1.0, the
    // scale is 0.95.
    for (const auto& s : steps) {
        at(s.advance);
        EXPECT_NEAR(view->scale, s.scale, 1e-9) << s.advance;
    }
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(animator.keyframeRecords(view.get()).empty());  // removed at completion
    // Eased: half the time is half the keys' way, a quarter is less than a quarter.
    bounce.curve = Curve::easeInOut;
    animator.animate(bounce);
    at(0.25);
    EXPECT_NEAR(view->scale, bounce.valueAt(0.125), 1e-9);
    at(0.25);
    // After 0.5 s in all, the eased run reaches the key at 0.5 and its value 1.1.
    EXPECT_NEAR(view->scale, 1.1, 1e-9);
    // A record that is not removed at completion stays listed, finished.
    ASSERT_EQ(animator.keyframeRecords(view.get()).size(), 1u);
    EXPECT_EQ(animator.keyframeRecords(view.get())[0].key, "bounce");
    bounce.removedOnCompletion = false;
    // finish ends the running copy before the next copy starts with removedOnCompletion off, which
    // stays listed after its 1.0 s until cancel clears it.
    animator.finish(view.get());
    animator.animate(bounce);
    at(1.0);
    ASSERT_EQ(animator.keyframeRecords(view.get()).size(), 1u);
    animator.cancel(view.get());
    EXPECT_TRUE(animator.keyframeRecords(view.get()).empty());
}

TEST_F(Animations, FinishSetsTheFinalValuesAndCancelStopsWhereItIs) {
    std::vector<bool> heard;
    auto record = [&](bool finished) { heard.push_back(finished); };
    animator.animate(Animation{view, 5.0, 0, ViewValues{0.0, {}, {}, {}, {}}, Curve::linear, record});
    // finish jumps to the target 0.0 and reports true to the completion.
    animator.finish(view.get());
    EXPECT_EQ(view->opacity, 0.0);
    animator.animate(Animation{view, 1.0, 0, ViewValues{1.0, {}, {}, {}, {}}, Curve::linear, record});
    at(0.25);
    // cancel leaves the value at 0.25 and reports false; later ticks change nothing.
    animator.cancel(view.get());
    EXPECT_EQ(view->opacity, 0.25);
    at(10);
    EXPECT_EQ(view->opacity, 0.25);
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_FALSE(animator.isRunning());
}

TEST(AnimatorOnALoop, TicksItselfAndAsksForARedrawOnlyWhenSomethingChanged) {
    auto clock = std::make_shared<ManualClock>();
    auto loop = RunLoop::create(clock);
    loop->bindToCurrentThread();
    // Built on a loop, the animator schedules its own ticks as loop timers and calls onChange only
    // for ticks that changed a value.
    Animator animator(loop);
    int redraws = 0, completions = 0;
    animator.setOnChange([&] { ++redraws; });
    auto view = std::make_shared<View>();
    view->opacity = 0;
    // The completion starts the next animation, which waits a second first.
    animator.animate(Animation{view, 0.5, 0, ViewValues{1.0, {}, {}, {}, {}}, Curve::linear, [&](bool) {
                                   ++completions;
                                   animator.animate(Animation{view, 0.5, 1.0, ViewValues{0.0, {}, {}, {}, {}},
                                                              Curve::linear, [&](bool) { ++completions; }});
                               }});
    // advanceAndRun moves the clock 0.6 s and runs the timers that fall due, which is enough for
    // the 0.5 s fade.
    advanceAndRun(*clock, *loop, seconds(0.6));
    EXPECT_EQ(view->opacity, 1.0);
    EXPECT_EQ(completions, 1);
    const int afterFirst = redraws;
    // At least 25 redraws in 0.5 s means about one every 20 ms or less.
    EXPECT_GE(afterFirst, 25);  // about one a frame
    // The second animation began at 0.5 s and waits until 1.5 s, so by 0.6 + 0.9 = 1.5 s nothing
    // has changed yet.
    advanceAndRun(*clock, *loop, seconds(0.9));  // the delay: nothing changes
    EXPECT_EQ(redraws, afterFirst);
    // It runs from 1.5 s to 2.0 s; the clock stands at 2.5 s.
    advanceAndRun(*clock, *loop, seconds(1.0));
    EXPECT_EQ(view->opacity, 0.0);
    EXPECT_EQ(completions, 2);
    // Idle: no timer left, no redraws.
    EXPECT_EQ(loop->timerCount(), 0u);
}

}  // namespace

TEST_F(Animations, RecordKeepsWhatWasAskedWithItsDuration) {
    view->opacity = 0;
    animator.animate(Animation{view, 0.5, 0, ViewValues{0.85, {}, {}, {}, {}}, Curve::linear, [&](bool) { ++completions; }});
    // lastFor returns the record of the latest animation started on a view, and null for nullptr.
    const AnimationRecord* r = animator.lastFor(view.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->duration, 0.5);
    EXPECT_EQ(*r->to.alpha, 0.85);
    // start is the clock's time when animate was called.
    EXPECT_EQ(r->start, clock->now());
    EXPECT_EQ(animator.lastFor(nullptr), nullptr);
    at(0.499);
    EXPECT_EQ(completions, 0);
    // 0.499 s falls just short of the 0.5 s end, and 0.501 s passes it, so the completion runs and
    // the exact target 0.85 is set.
    at(0.002);  // the clock passes the end
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(view->opacity, 0.85);
    // recorded() holds one record for the one animate call.
    EXPECT_EQ(animator.recorded().size(), 1u);
}
