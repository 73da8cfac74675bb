#pragma once
// The pace of what a creative's page sends its HTML5 end card. Its "mraid:"
// commands and its log lines (its "sdk-log:" lines, and its other navigations:
// their lines and the outside opens they ask for) each pass kBurst at once (a
// page's start-up chatter) and then kPerSecond; the rest are dropped before
// they are read, counted, and told in one line at most every second (and when
// the card resets). The lines the card writes for a creative are cut to
// kMaxLineBytes. Main thread (the card's web view calls).
#include "platform/clock.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

class ZLVMRAIDFlow {
public:
    static constexpr double kPerSecond = 5;
    static constexpr double kBurst = 30;
    static constexpr std::size_t kMaxLineBytes = 2048;
    enum class Kind { command, logLine };

    // Whether one more of the kind passes at `now` (a refused one is counted).
    bool admit(Kind kind, platform::TimePoint now);
    // The line that tells how many were dropped since it was last told: once a
    // second has passed since the first of them (or at once when `now` is none:
    // the card's reset, which also starts both paces afresh).
    std::optional<std::string> droppedLine(std::optional<platform::TimePoint> now);

    // The text, when longer than kMaxLineBytes, cut there (not inside a UTF-8
    // character) with its whole size, as the platform log cuts a text.
    static std::string cut(const std::string& text);

private:
    struct Pace {
        double tokens = kBurst;
        std::optional<platform::TimePoint> last;
        std::size_t dropped = 0;
    };
    Pace& pace(Kind kind) { return kind == Kind::command ? commands_ : lines_; }

    Pace commands_, lines_;
    std::optional<platform::TimePoint> firstDrop_;  // of those not yet told
};

}  // namespace ads
}  // namespace velquor
