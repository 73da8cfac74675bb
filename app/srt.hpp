#pragma once
// SRT subtitle text: numbered cues, each with a start and an end time stamp and
// the lines to show between them.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velquor {
namespace app {

struct SubtitleCue {
    double from = 0;  // seconds
    double to = 0;
    std::string text;  // the cue's lines as written (line ends made "\n")
};

// Cues by their number as written ("12"), in the order the numbers first
// appear; a later cue with the same number replaces the earlier one.
using SubtitleCues = std::vector<std::pair<std::string, SubtitleCue>>;

// Reads every cue of the text. A cue is a block of lines up to a blank line or
// the end of the text (the last cue needs no blank line after it); it starts at
// its first line that begins with a digit, whose leading digits are its number.
// The block must hold exactly two time stamps H:M:S,F (one or two digits for H,
// M and S, one to three for F, which counts milliseconds as written: "1,5" is
// 1.005 s); its text is every line after the line of the second stamp, and a
// block without text is skipped, as is one without a number or with another
// count of stamps. Line ends may be LF, CRLF or CR; a UTF-8 byte order mark is
// skipped. Runs in time linear in the text.
SubtitleCues parseSrt(const std::string& text);

// The seconds of one time stamp "H:M:S,F", or nothing when the text is not one.
std::optional<double> parseSrtTime(const std::string& stamp);

// The cue to show at `seconds` (from <= seconds <= to): of several, the one that
// starts first (the first in the list among equals); null when there is none.
const SubtitleCue* cueAt(const SubtitleCues& cues, double seconds);

// Text without blanks and line ends at both ends.
std::string trimSubtitle(const std::string& text);

}  // namespace app
}  // namespace velquor
