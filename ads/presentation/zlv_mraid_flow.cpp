/*
 * Paces the creative's commands and log lines with one token budget each, refilled at kPerSecond
 * up to kBurst, and counts what it drops for a summary line.
 */
#include "ads/presentation/zlv_mraid_flow.hpp"

#include "ads/core/zlv_context.hpp"
#include "platform/log.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

bool ZLVMRAIDFlow::admit(Kind kind, platform::TimePoint now) {
    Pace& p = pace(kind);
    // Tokens are refilled only while time moves forward. For example, 0.5 s at 4 a second adds 2.
    if (p.last && now > *p.last) p.tokens = std::min(kBurst, p.tokens + platform::toSeconds(now - *p.last) * kPerSecond);
    if (!p.last || now > *p.last) p.last = now;
    if (p.tokens >= 1) {
        p.tokens -= 1;
        return true;
    }
    ++p.dropped;
    if (!firstDrop_) firstDrop_ = now;
    return false;
}

std::optional<std::string> ZLVMRAIDFlow::droppedLine(std::optional<platform::TimePoint> now) {
    std::optional<std::string> line;
    // The summary waits a second after the first drop, or comes at once on reset.
    if (firstDrop_ && (!now || platform::toSeconds(*now - *firstDrop_) >= 1.0)) {
        line = zlvFormat("Dropped %zu MRAID commands and %zu log lines from the creative (more than %g a second)",
                         commands_.dropped, lines_.dropped, kPerSecond);
        commands_.dropped = lines_.dropped = 0;
        firstDrop_.reset();
    }
    if (!now) commands_ = lines_ = Pace{};
    return line;
}

std::string ZLVMRAIDFlow::cut(const std::string& text) { return platform::clipForLog(text, kMaxLineBytes); }

}  // namespace ads
}  // namespace velquor
