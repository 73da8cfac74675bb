#pragma once
// Thread checks for the methods a header says run on one thread only. The main
// thread is the one whose bound run loop is a main loop (the Application's, or
// one a test binds with RunLoop::bindToCurrentThread()): not a worker's loop,
// nor a thread with no loop at all (GStreamer's streaming threads, the URL
// loader's, a pool's). The checks are on where VQ_THREAD_CHECKS is defined
// (debug and sanitizer builds): a call from the wrong thread prints where and
// aborts, so the fault shows at the call and not later as a race.
//
//     void Button::setTitle(const std::string& title) {
//         VQ_REQUIRE_MAIN_THREAD();
//         ...
//     }
//     void Downloader::onDone() {
//         VQ_REQUIRE_LOOP(*loop_);  // the loop this object was made on
//         ...
//     }
#include "platform/run_loop.hpp"

namespace velquor {
namespace platform {

#ifdef VQ_THREAD_CHECKS
constexpr bool kThreadChecks = true;
#else
constexpr bool kThreadChecks = false;
#endif

// Whether the calling thread is a main thread (see above). Safe from any thread.
bool onMainThread();
// Prints "Thread check failed: <what> in <function> (<file>:<line>)" and aborts.
[[noreturn]] void threadCheckFailed(const char* what, const char* function, const char* file, int line);

}  // namespace platform
}  // namespace velquor

#define VQ_REQUIRE_MAIN_THREAD()                                                                          \
    do {                                                                                                  \
        if (::velquor::platform::kThreadChecks && !::velquor::platform::onMainThread())                   \
            ::velquor::platform::threadCheckFailed("not on the main thread", __func__, __FILE__, __LINE__); \
    } while (0)

#define VQ_REQUIRE_LOOP(loop)                                                                               \
    do {                                                                                                    \
        if (::velquor::platform::kThreadChecks && !(loop).isCurrent())                                      \
            ::velquor::platform::threadCheckFailed("not on the object's loop", __func__, __FILE__, __LINE__); \
    } while (0)
