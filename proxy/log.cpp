/*
 * Formats each line printf-style into a stack buffer, or a heap one when it is longer, and writes
 * it to standard error; log always does, log_debug only when VQPROXY_DEBUG was exactly "1".
 */
#include "proxy/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velquor {
namespace proxy {

namespace {

bool debug_lines_on() {
    // Read once, on the first debug line; later changes to the environment are not seen.
    static const bool on = [] {
        const char* value = std::getenv("VQPROXY_DEBUG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void write_line(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

void log_debug(const char* format, ...) {
    if (!debug_lines_on()) return;
    va_list args;
    va_start(args, format);
    write_line(format, args);
    va_end(args);
}

namespace {

void write_line(const char* format, va_list args) {
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up args, so a copy serves the second pass: a 1500-character line
    // gives n 1500 and a 1501-byte vector.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    const char* text = small;
    std::vector<char> large;
    if (static_cast<size_t>(n) >= sizeof small) {
        large.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(large.data(), large.size(), format, copy);
        text = large.data();
    }
    va_end(copy);
    size_t left = static_cast<size_t>(n);
    // A partial write goes on from where it stopped; EINTR retries, and any other error drops the
    // rest.
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, text, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += w;
        left -= static_cast<size_t>(w);
    }
}

}  // namespace

}  // namespace proxy
}  // namespace velquor
