#pragma once
// The platform log: one line per call on standard error, written with a single
// write so that lines of several threads (and the proxy's) do not mix. A line is
// "YYYY-MM-DD HH:MM:SS.mmm NAME[PID:TID] TEXT\n" in local time.
#include <string>

namespace velquor {
namespace platform {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logText(const std::string& text);

// The line that log() writes for text, without writing it (for tests).
std::string formatLogLine(const std::string& text);

}  // namespace platform
}  // namespace velquor
