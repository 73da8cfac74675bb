#include "proxy/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

namespace velquor {
namespace proxy {

void log(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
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

}  // namespace proxy
}  // namespace velquor
