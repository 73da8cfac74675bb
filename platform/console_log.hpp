#pragma once
// A bound on the console log while the app runs: the file that standard error
// (descriptor 2) appends to, which every thread and child process writes to.
// Once the file grew past `limit` bytes, it is cut down in place to its newest
// lines, about `keep` bytes from the start of a line, under a first line that
// says how much older log went; a problem report that attaches the file then
// always carries the latest lines. The file is looked at on every line of the
// platform log (from the writing thread); writes that do not go through it
// (the proxy's, GLib's) are counted at the next one.
// Standard error that is no regular file opened for appending is left alone.
// Thread-safe.
#include "platform/log_listener.hpp"

#include <cstdint>
#include <mutex>

namespace velquor {
namespace platform {

class ConsoleLogBound {
public:
    ConsoleLogBound(std::uintmax_t limit, std::uintmax_t keep);
    ConsoleLogBound(const ConsoleLogBound&) = delete;
    ConsoleLogBound& operator=(const ConsoleLogBound&) = delete;

    // Cuts the file now when it is over the limit; answers whether it did.
    bool check();

private:
    const std::uintmax_t limit_;
    const std::uintmax_t keep_;
    std::mutex lock_;       // one cut at a time
    LogListener listener_;  // last: it calls check() once the rest is made
};

}  // namespace platform
}  // namespace velquor
