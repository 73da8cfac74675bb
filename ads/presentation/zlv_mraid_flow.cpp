#include "ads/presentation/zlv_mraid_flow.hpp"

#include "ads/core/zlv_context.hpp"

#include <algorithm>

namespace velquor {
namespace ads {

bool ZLVMRAIDFlow::admit(Kind kind, platform::TimePoint now) {
    Pace& p = pace(kind);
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
    if (firstDrop_ && (!now || platform::toSeconds(*now - *firstDrop_) >= 1.0)) {
        line = zlvFormat("Dropped %zu MRAID commands and %zu log lines from the creative (more than %g a second)",
                         commands_.dropped, lines_.dropped, kPerSecond);
        commands_.dropped = lines_.dropped = 0;
        firstDrop_.reset();
    }
    if (!now) commands_ = lines_ = Pace{};
    return line;
}

std::string ZLVMRAIDFlow::cut(std::string text) {
    if (text.size() <= kMaxLineBytes) return text;
    std::size_t at = kMaxLineBytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const std::size_t left = text.size() - at;
    text.resize(at);
    return text + zlvFormat("... (%zu more bytes)", left);
}

}  // namespace ads
}  // namespace velquor
