/*
 * Drives view property animations. animate() snapshots the view's current values as the start,
 * records the request and queues a running entry, then wake() starts a repeating run-loop timer if
 * a loop is attached. Each tick() reads the clock once, turns each entry's start, delay and
 * duration into a progress fraction, eases it and writes interpolated values into the view,
 * dropping entries that ended. Completions are gathered and run only after both lists were walked,
 * the idle timer stopped and onChange called. finish() and cancel() share end(), which removes one
 * view's entries at once.
 */
#include "platform/thread_check.hpp"
#include "platform/view_animation.hpp"

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {

// The start values are the whole snapshot taken in animate(), so apply() can dereference any
// optional of from for whichever target fields are set.
struct Animator::Running {
    Animation animation;
    TimePoint start;
    ViewValues from;
};

struct Animator::RunningKeyframes {
    KeyframeAnimation animation;
    TimePoint start;
};

namespace {

// Maps linear progress t in [0,1] to eased progress; every curve gives 0 at 0 and 1 at 1. Example:
// easeInOut at 0.25 gives 2*0.0625 = 0.125, and at 0.75 gives 1 - 2*0.0625 = 0.875.
double eased(Curve curve, double t) {
    switch (curve) {
    case Curve::linear: return t;
    case Curve::easeIn: return t * t;
    case Curve::easeOut: return t * (2 - t);
    case Curve::easeInOut: return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    }
    return t;
}

double mix(double a, double b, double f) {
    return a + (b - a) * f;
}

// How far along an animation is at `now`: 0 before its delay ended, 1 at its end.
double progress(TimePoint start, double delay, double duration, TimePoint now) {
    double elapsed = toSeconds(now - start) - delay;
    // Up to the delay's end the answer is 0, except that a zero duration with elapsed exactly 0
    // counts as already finished. Example: delay 0.1, duration 0.5, 0.35 s after start: elapsed
    // 0.25, progress 0.5.
    if (elapsed <= 0) return duration <= 0 && elapsed == 0 ? 1.0 : 0.0;
    if (duration <= 0) return 1.0;
    return std::min(1.0, elapsed / duration);
}

template <typename T>
bool change(T& field, T value) {
    // Reports whether the write changed anything; this feeds tick()'s result and so whether
    // onChange runs.
    if (field == value) return false;
    field = value;
    return true;
}

// Centre moves go through setCenter so the view's geometry follows; an equal value is skipped so
// tick() does not report a change that did not happen.
bool setProperty(View& view, AnimatedProperty property, double value) {
    Point c = view.center();
    switch (property) {
    case AnimatedProperty::alpha: return change(view.opacity, value);
    case AnimatedProperty::scale: return change(view.scale, value);
    case AnimatedProperty::centerX:
        if (c.x == value) return false;
        view.setCenter(Point{value, c.y});
        return true;
    case AnimatedProperty::centerY:
        if (c.y == value) return false;
        view.setCenter(Point{c.x, value});
        return true;
    }
    return false;
}

}  // namespace

double KeyframeAnimation::valueAt(double fraction) const {
    const size_t n = std::min(keyTimes.size(), values.size());
    if (n == 0) return 0;
    // Example: keyTimes {0, 0.5, 1}, values {1, 1.2, 1}, fraction 0.75: i=1 is skipped since 0.75
    // > 0.5, i=2 has span 0.5 and f 0.5, giving 1.1. Only the first min(keyTimes, values) pairs
    // count, and two equal key times give the later value.
    if (fraction <= keyTimes[0]) return values[0];
    for (size_t i = 1; i < n; ++i) {
        if (fraction > keyTimes[i]) continue;
        double span = keyTimes[i] - keyTimes[i - 1];
        double f = span > 0 ? (fraction - keyTimes[i - 1]) / span : 1.0;
        return mix(values[i - 1], values[i], f);
    }
    return values[n - 1];
}

Duration Animator::frameInterval() {
    return std::chrono::duration_cast<Duration>(std::chrono::microseconds(16667));
}

Animator::Animator(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

// Takes the loop's clock, so manual ticks and timer ticks read the same time.
Animator::Animator(std::shared_ptr<RunLoop> loop) : clock_(loop->clockPtr()), loop_(std::move(loop)) {}

Animator::~Animator() {
    // The timer's callback holds this, so cancelling keeps it from ticking a destroyed animator.
    if (timer_) timer_->cancel();
}

void Animator::animate(Animation animation) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!animation.view) return;
    View& v = *animation.view;
    ViewValues from{v.opacity, v.frame(), v.center(), v.background, v.scale};
    // The record is taken before animation is moved from; a request with a null view is neither
    // recorded nor run.
    record_.push_back(AnimationRecord{animation.view, animation.to, animation.duration, animation.delay, clock_->now()});
    running_.push_back(Running{std::move(animation), clock_->now(), from});
    wake();
}

void Animator::animate(KeyframeAnimation animation) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!animation.view) return;
    keyframes_.push_back(RunningKeyframes{std::move(animation), clock_->now()});
    wake();
}

const AnimationRecord* Animator::lastFor(const View* view) const {
    for (auto it = record_.rbegin(); it != record_.rend(); ++it)
        if (it->view.lock().get() == view) return &*it;
    return nullptr;
}

void Animator::wake() {
    // Without a loop, ticks come only from callers; a timer that is still active is not doubled.
    // The timer repeats every frameInterval until tick() finds nothing running.
    if (!loop_ || (timer_ && timer_->isActive())) return;
    timer_ = loop_->schedule(frameInterval(), frameInterval(), [this](Timer&) { tick(); });
}

bool Animator::apply(Running& run, double fraction) {
    View& v = *run.animation.view;
    const ViewValues& to = run.animation.to;
    const ViewValues& from = run.from;
    const double f = eased(run.animation.curve, fraction);
    bool changed = false;
    if (to.alpha) changed |= change(v.opacity, mix(*from.alpha, *to.alpha, f));
    if (to.scale) changed |= change(v.scale, mix(*from.scale, *to.scale, f));
    if (to.background) {
        const Color& a = *from.background;
        const Color& b = *to.background;
        changed |= change(v.background, Color{mix(a.red, b.red, f), mix(a.green, b.green, f), mix(a.blue, b.blue, f),
                                              mix(a.alpha, b.alpha, f)});
    }
    if (to.frame) {
        const Rect& a = *from.frame;
        const Rect& b = *to.frame;
        Rect r = Rect::make(mix(a.origin.x, b.origin.x, f), mix(a.origin.y, b.origin.y, f),
                            mix(a.width(), b.width(), f), mix(a.height(), b.height(), f));
        if (v.frame() != r) {
            v.setFrame(r);
            changed = true;
        }
    }
    if (to.center) {
        Point c{mix(from.center->x, to.center->x, f), mix(from.center->y, to.center->y, f)};
        if (v.center() != c) {
            v.setCenter(c);
            changed = true;
        }
    }
    return changed;
}

bool Animator::tick() {
    VQ_REQUIRE_MAIN_THREAD();
    const TimePoint now = clock_->now();
    bool changed = false;
    std::vector<AnimationCompletion> completions;
    for (auto it = running_.begin(); it != running_.end();) {
        double f = progress(it->start, it->animation.delay, it->animation.duration, now);
        changed |= apply(*it, f);
        if (f >= 1.0) {
            // Completions are held back so that one calling animate() or cancel() cannot change
            // running_ or keyframes_ while they are being walked.
            if (it->animation.completion) completions.push_back(std::move(it->animation.completion));
            it = running_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = keyframes_.begin(); it != keyframes_.end();) {
        const auto& a = it->animation;
        double f = progress(it->start, a.delay, a.duration, now);
        // A keyframe animation leaves its property untouched until its delay has passed, whereas
        // property animations write their start values at progress 0.
        if (toSeconds(now - it->start) >= a.delay)
            changed |= setProperty(*a.view, a.property, a.valueAt(eased(a.curve, f)));
        if (f >= 1.0) {
            if (it->animation.completion) completions.push_back(std::move(it->animation.completion));
            // Kept copies are what keyframeRecords reports once the run is over; they stay until
            // end() is called for the view.
            if (!it->animation.removedOnCompletion) keptKeyframes_.push_back(it->animation);
            it = keyframes_.erase(it);
        } else {
            ++it;
        }
    }
    // Dropping the timer before the completions run lets a completion that starts a new animation
    // get a fresh timer from wake().
    if (!isRunning() && timer_) {
        timer_->cancel();
        timer_.reset();
    }
    if (changed && onChange_) onChange_();
    for (auto& done : completions) done(true);
    return changed;
}

void Animator::finish(const View* view) {
    VQ_REQUIRE_MAIN_THREAD();
    end(view, true);
}

void Animator::cancel(const View* view) {
    VQ_REQUIRE_MAIN_THREAD();
    end(view, false);
}

void Animator::end(const View* view, bool finished) {
    std::vector<AnimationCompletion> completions;
    bool changed = false;
    for (auto it = running_.begin(); it != running_.end();) {
        if (it->animation.view.get() != view) {
            ++it;
            continue;
        }
        // finish applies progress 1, which every curve maps to the target values; cancel leaves
        // the view at its last ticked values.
        if (finished) changed |= apply(*it, 1.0);
        if (it->animation.completion) completions.push_back(std::move(it->animation.completion));
        it = running_.erase(it);
    }
    for (auto it = keyframes_.begin(); it != keyframes_.end();) {
        if (it->animation.view.get() != view) {
            ++it;
            continue;
        }
        const auto& a = it->animation;
        if (finished) changed |= setProperty(*a.view, a.property, a.valueAt(1.0));
        if (it->animation.completion) completions.push_back(std::move(it->animation.completion));
        it = keyframes_.erase(it);
    }
    // The view's kept, finished keyframe records go in both cases.
    keptKeyframes_.erase(std::remove_if(keptKeyframes_.begin(), keptKeyframes_.end(),
                                        [view](const KeyframeAnimation& k) { return k.view.get() == view; }),
                         keptKeyframes_.end());
    if (changed && onChange_) onChange_();
    for (auto& done : completions) done(finished);
}

std::vector<KeyframeAnimation> Animator::keyframeRecords(const View* view) const {
    std::vector<KeyframeAnimation> out;
    for (const auto& run : keyframes_)
        if (run.animation.view.get() == view) out.push_back(run.animation);
    for (const auto& kept : keptKeyframes_)
        if (kept.view.get() == view) out.push_back(kept);
    // The copies lose their completions, so a caller cannot run them.
    for (auto& record : out) record.completion = nullptr;
    return out;
}

}  // namespace platform
}  // namespace velquor
