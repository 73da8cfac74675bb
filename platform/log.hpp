#pragma once
// The platform log: one line per call on standard error, written with a single
// write so that lines of several threads (and the proxy's) do not mix. A line is
// "YYYY-MM-DD HH:MM:SS.mmm NAME[PID:TID] TEXT\n" in local time. A text longer
// than kLogLineLimit bytes is cut to that (clipForLog).
#include <cstddef>
#include <string>

namespace velquor {
namespace platform {

constexpr std::size_t kLogLineLimit = 65536;
// What a line shows of a text that comes from outside (a page's message, an
// address, a server's answer).
constexpr std::size_t kLogTextLimit = 2048;

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logText(const std::string& text);

// `text` when it has at most `limit` bytes; else its first bytes up to `limit`
// (cut where a UTF-8 character starts) and "... (N bytes)" with its whole size.
std::string clipForLog(const std::string& text, std::size_t limit = kLogTextLimit);

// The line that log() writes for text, without writing it (for tests).
std::string formatLogLine(const std::string& text);

}  // namespace platform
}  // namespace velquor
