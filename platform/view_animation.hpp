#pragma once
// Animations of view properties on the platform clock: a change of alpha,
// frame, centre, background colour or scale over a duration after a delay, with
// a completion; and keyframe records (values at key times of the duration).
// `tick()` sets the values for the clock's present moment, so on a manual clock
// the values are known at any instant; attached to a run loop, the animator
// ticks itself at the display's rate while something runs and asks for a
// redraw only when a value changed. Main thread.
#include "platform/clock.hpp"
#include "platform/run_loop.hpp"
#include "platform/view.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

// The values a view moves to; the ones left unset stay where they are.
struct ViewValues {
    std::optional<double> alpha;
    std::optional<Rect> frame;
    std::optional<Point> center;
    std::optional<Color> background;
    std::optional<double> scale;
};

enum class Curve { linear, easeIn, easeOut, easeInOut };

// Runs once: with true after the final values were set, with false when the
// animation was cancelled on the way.
using AnimationCompletion = std::function<void(bool finished)>;

struct Animation {
    std::shared_ptr<View> view;
    double duration = 0.25;  // seconds
    double delay = 0;
    ViewValues to;
    Curve curve = Curve::easeInOut;
    AnimationCompletion completion;
};

enum class AnimatedProperty { alpha, scale, centerX, centerY };

// When a keyframe animation's values apply outside its run: before the start
// (backwards), after the end (forwards), both, or neither.
enum class FillMode { removed, forwards, backwards, both };

struct KeyframeAnimation {
    std::shared_ptr<View> view;
    AnimatedProperty property = AnimatedProperty::scale;
    std::vector<double> keyTimes;  // fractions of the duration, rising from 0 to 1
    std::vector<double> values;    // one per key time
    double duration = 0.25;
    double delay = 0;
    // The pace through the key times (the fraction of the duration is eased
    // before the keys are looked up).
    Curve curve = Curve::linear;
    AnimationCompletion completion;
    // The record: the animated key path ("transform.scale"), the name it runs
    // under ("bounce"), its fill mode, and whether the record goes when it
    // completes (else it stays listed, finished, until the view's animations end).
    std::string keyPath;
    std::string key;
    FillMode fillMode = FillMode::removed;
    bool removedOnCompletion = true;
    // The value at a fraction of the duration (before the curve): straight lines
    // between the keys, the first value before the first key, the last after the
    // last. The property keeps the last value when the animation ends.
    double valueAt(double fraction) const;
};

// What an animation was asked to do, kept by the animator for tests to read.
struct AnimationRecord {
    std::weak_ptr<View> view;
    ViewValues to;
    double duration = 0;
    double delay = 0;
    TimePoint start{};
};

class Animator {
public:
    // Ticks on demand only, reading the clock.
    explicit Animator(std::shared_ptr<Clock> clock);
    // Also ticks itself on the loop's timers while something runs.
    explicit Animator(std::shared_ptr<RunLoop> loop);
    ~Animator();
    Animator(const Animator&) = delete;
    Animator& operator=(const Animator&) = delete;

    // The start values are the view's values now; the animation starts now.
    void animate(Animation animation);
    void animate(KeyframeAnimation animation);
    // Ends every animation of the view at once with its final values and its
    // completion (finished).
    void finish(const View* view);
    // Stops every animation of the view where it is; completions hear false.
    void cancel(const View* view);

    // Sets every running animation's values for the clock's present moment and
    // runs the completions of those that ended. Answers whether any value changed.
    bool tick();
    bool isRunning() const { return !running_.empty() || !keyframes_.empty(); }
    // Every property animation asked for, oldest first.
    const std::vector<AnimationRecord>& recorded() const { return record_; }
    // The latest one asked for the view, if any.
    const AnimationRecord* lastFor(const View* view) const;
    // The keyframe records of a view: running ones, and finished ones that are
    // not removed at completion (completions left out).
    std::vector<KeyframeAnimation> keyframeRecords(const View* view) const;

    // Called after a tick that changed something (the window redraws).
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    static Duration frameInterval();

private:
    struct Running;
    struct RunningKeyframes;
    void wake();
    bool apply(Running& run, double fraction);
    void end(const View* view, bool finished);

    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RunLoop> loop_;
    std::shared_ptr<Timer> timer_;
    std::vector<Running> running_;
    std::vector<RunningKeyframes> keyframes_;
    std::vector<AnimationRecord> record_;
    std::vector<KeyframeAnimation> keptKeyframes_;
    std::function<void()> onChange_;
};

}  // namespace platform
}  // namespace velquor
