/*
 * Treats a thread as main when it has a run loop that is not a worker's; a failed check prints
 * where it happened to stderr and aborts.
 */
#include "platform/thread_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace velquor {
namespace platform {

bool onMainThread() {
    RunLoop* loop = RunLoop::current();
    return loop && !loop->isWorker();
}

void threadCheckFailed(const char* what, const char* function, const char* file, int line) {
    std::fprintf(stderr, "Thread check failed: %s in %s (%s:%d)\n", what, function, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
}  // namespace velquor
