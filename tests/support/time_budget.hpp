#pragma once
// The tests' one real-time budget. Every real-time limit a test sets (a wait for
// a peer, a child's exit, a picture on screen) goes through patience(), which
// scales it by VQ_TEST_TIME_SCALE: 1 by default, larger where the code runs
// slower than on a quiet machine (the sanitizer stages, a loaded CI run).
// Limits on the manual clock are not real time and are never scaled. The
// support's own waits scale the limits they are given (waitFor, a child's
// readLine and waitExit, runCapture's and endChild's seconds, the stand-ins'
// start-up): pass those the quiet machine's figure. An HTTP client's limit is
// taken as given (it may be meant to end before a slow peer answers).
// Thread-safe: the scale is read once, on first use.
#include <chrono>
#include <cstdlib>

namespace vqtest {

// The factor every real-time limit is multiplied by; at least 1.
inline double timeScale() {
    static const double scale = [] {
        const char* text = std::getenv("VQ_TEST_TIME_SCALE");
        const double value = text ? std::atof(text) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return scale;
}

// A real-time limit of base, scaled for this run.
template <class Rep, class Period>
std::chrono::milliseconds patience(std::chrono::duration<Rep, Period> base) {
    const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(base);
    return std::chrono::milliseconds(static_cast<long long>(ms.count() * timeScale()));
}

// The same for limits counted in whole seconds (child processes, curl's -m).
inline int patienceSeconds(int seconds) {
    return static_cast<int>(seconds * timeScale() + 0.999);
}

// The same for a bound on a measured span in seconds (how long a play took).
inline double patienceSeconds(double seconds) {
    return seconds * timeScale();
}

}  // namespace vqtest
