/*
 * Holds the SDK's logging flags, disable latch and folders, and formats its log lines. Both log
 * functions prefix each line with the SDK version and a level word before handing it to the
 * platform log.
 */
#include "ads/core/zlv_context.hpp"

#include "platform/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velquor {
namespace ads {

const int kSdkVersion[4] = {2, 6, 1, 1};

const char* levelDescription(int level) {
    // Levels not listed, such as 1, print as "debug".
    switch (level) {
    case zlv_level::trace: return "trace";
    case zlv_level::info: return "info";
    case zlv_level::warning: return "*WARNING*";
    case zlv_level::error: return "*** ERROR ***";
    default: return "debug";
    }
}

std::string zlvFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first pass with a null buffer only measures the length. It uses up args, so the copy
    // feeds the second pass. A format error or an empty result (n ≤ 0) gives "".
    int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        out.assign(buffer.data(), static_cast<size_t>(n));
    }
    va_end(copy);
    return out;
}

ZLVContext::ZLVContext(std::filesystem::path caches, std::filesystem::path tmp,
                       std::shared_ptr<platform::Clock> clock)
    : caches_(std::move(caches)), tmp_(std::move(tmp)), clock_(std::move(clock)) {
    log(zlv_level::info, "ZLVOptions shared instance initialized");
}

std::string ZLVContext::formatLine(const char* levelDesc, const std::string& text) {
    return zlvFormat("ZELVARO %d.%d.%d.%d [%s] %s", kSdkVersion[0], kSdkVersion[1], kSdkVersion[2],
                     kSdkVersion[3], levelDesc, text.c_str());
}

void ZLVContext::logPublic(int level, bool force, const std::string& text) const {
    // force prints the line even when publisher logging is off.
    if (!publisherLogging_ && !force) return;
    platform::logText(formatLine(levelDescription(level), text));
}

void ZLVContext::log(int level, const std::string& text) const {
    // Negative levels are never printed.
    if (!internalLogging_ || level < 0) return;
    platform::logText(formatLine(levelDescription(level), text));
}

bool ZLVContext::disableOnException(const std::string& what) {
    // exchange gives true only to the first caller, while every call logs the error.
    bool first = !disabled_.exchange(true);
    logPublic(zlv_level::error, true, "Disabling Zelvaro due to exception: " + what);
    return first;
}

}  // namespace ads
}  // namespace velquor
