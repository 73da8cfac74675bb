/*
 * Writes the platform log to standard error. log() formats printf-style text, using a stack buffer
 * and a heap buffer only for long texts; logText() caps the text at kLogLineLimit; writeLine first
 * hands the raw text to the log listeners, then prefixes a local time stamp, program name, process
 * id and thread id, and writes the line. Listeners therefore hear the text without that prefix.
 */
#include "platform/log.hpp"

#include "platform/log_listener.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

extern char* program_invocation_short_name;

namespace velquor {
namespace platform {

std::string formatLogLine(const std::string& text) {
    auto now = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The millisecond part is the epoch milliseconds modulo 1000, printed with three digits: for
    // example, ...12045 ms gives "045".
    long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&secs, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char head[160];
    std::snprintf(head, sizeof head, "%s.%03ld %s[%ld:%ld] ", stamp, millis,
                  program_invocation_short_name, static_cast<long>(::getpid()),
                  static_cast<long>(::syscall(SYS_gettid)));
    std::string line = head;
    line += text;
    line += '\n';
    return line;
}

std::string clipForLog(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Moves back past UTF-8 continuation bytes (10xxxxxx). For example, "abcdéf" (7 bytes, é at
    // bytes 4 and 5) with limit 5 cuts at 4 and gives "abcd... (7 bytes)".
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

void writeLine(const std::string& text) {
    notifyLogListeners(text);
    std::string line = formatLogLine(text);
    const char* p = line.data();
    size_t left = line.size();
    // Repeats the write until every byte is out, retrying on EINTR; on any other error the rest of
    // the line is dropped.
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
}

}  // namespace

void logText(const std::string& text) {
    writeLine(text.size() > kLogLineLimit ? clipForLog(text, kLogLineLimit) : text);
}

void log(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so the copy is kept for a second pass when the text does
    // not fit.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // n is the full length wanted, without the terminator. For example, a 1500-character text
    // gives n = 1500, which does not fit, and it is formatted again into 1501 bytes.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        logText(std::string(small, static_cast<size_t>(n)));
        return;
    }
    std::vector<char> large(static_cast<size_t>(n) + 1);
    std::vsnprintf(large.data(), large.size(), format, copy);
    va_end(copy);
    logText(std::string(large.data(), static_cast<size_t>(n)));
}

}  // namespace platform
}  // namespace velquor
