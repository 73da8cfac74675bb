#pragma once
// Proxy log: every line goes to standard error with one write call. A line starts
// with "\n" and a level letter ("\n i ", "\n w ", "\n e ", "\n v ", "\n d ") and
// has no newline of its own at its end.
#include <cstdio>
#include <exception>
#include <string>

namespace velquor {
namespace proxy {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of the debug level that comes once per request (a relayed request and
// the like): written as log writes it only when the environment had
// VQPROXY_DEBUG=1 at the first such line, so that a busy relay writes no line
// of its own per request.
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "\n e [TAG] Error HANDLER: VALUE (MESSAGE)"
template <class ErrorCode>
inline void log_error(const char* tag, const char* handler, const ErrorCode& ec) {
    log("\n e [%s] Error %s: %d (%s)", tag, handler, ec.value(), ec.message().c_str());
}

// "\n e [TAG] Exception FUNCTION: TEXT"
inline void log_exception(const char* tag, const char* function, const std::exception& e) {
    log("\n e [%s] Exception %s: %s", tag, function, e.what());
}

}  // namespace proxy
}  // namespace velquor
