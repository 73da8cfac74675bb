#include "platform/console_log.hpp"

#include "platform/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velquor {
namespace platform {
namespace {

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return true;
}

// The file's bytes from `from` to its end as it is now.
std::string readFrom(int fd, off_t from) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
        from += n;
    }
}

}  // namespace

ConsoleLogBound::ConsoleLogBound(std::uintmax_t limit, std::uintmax_t keep)
    : limit_(limit), keep_(keep < limit ? keep : limit / 2), listener_([this](const std::string&) { check(); }) {}

bool ConsoleLogBound::check() {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uintmax_t>(st.st_size) <= limit_)
        return false;
    std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return false;  // another thread cuts it now
    const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
    if (flags < 0 || !(flags & O_APPEND)) return false;
    // The newest lines as they are now; a line written between this read and
    // the cut is lost, one written after the cut lands before them.
    std::string kept = readFrom(STDERR_FILENO, st.st_size - static_cast<off_t>(keep_));
    const auto lineStart = kept.find('\n');
    kept.erase(0, lineStart == std::string::npos ? kept.size() : lineStart + 1);
    if (::ftruncate(STDERR_FILENO, 0) != 0) return false;
    const std::uintmax_t dropped = static_cast<std::uintmax_t>(st.st_size) - kept.size();
    // Written directly: a log() here would call the listeners again.
    writeAll(STDERR_FILENO, formatLogLine("[console] the log passed " + std::to_string(limit_) + " bytes: its oldest " +
                                          std::to_string(dropped) + " bytes went") +
                                kept);
    return true;
}

}  // namespace platform
}  // namespace velquor
