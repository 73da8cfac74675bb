/*
 * Parses SRT subtitle text into numbered cues and finds the cue for a playback time. parseSrt
 * splits the text into lines, groups them into blocks separated by blank lines and hands each
 * block to readCue. readCue finds the cue number, scans the rejoined block for time stamps with
 * findStamps and stampAt, and records the cue in a CueList. The CueList's map keeps each number's
 * index, so a repeated number overwrites its cue in place. cueAt then scans the finished list, and
 * parseSrtTime reuses stampAt for a single stamp.
 */
#include "app/srt.hpp"

#include <cctype>
#include <unordered_map>

namespace velquor {
namespace app {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isBlankLine(const std::string& line) {
    // Only spaces and tabs count as blanks; splitLines has already removed the line ends.
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

// The lines of the text, split at LF, CRLF and CR.
std::vector<std::string> splitLines(const std::string& text, std::size_t from) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // A CRLF is consumed as one break so that it does not make an extra empty line; a lone
            // CR breaks a line too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    // The last line is always pushed, so text that ends with a line end gives a trailing empty
    // line, and empty text gives one empty line.
    lines.push_back(line);
    return lines;
}

struct Stamp {
    std::size_t end = 0;  // one past the stamp
    double seconds = 0;
};

// One stamp starting exactly at `at`: 1-2 digits ':' 1-2 digits ':' 1-2 digits
// ',' 1-3 digits (the longest run of up to three).
std::optional<Stamp> stampAt(const std::string& s, std::size_t at) {
    long parts[4] = {0, 0, 0, 0};
    std::size_t i = at;
    const char separators[3] = {':', ':', ','};
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < 2 && i + digits < s.size() && isDigit(s[i + digits])) ++digits;
        // Two digits must be followed by the separator; otherwise one digit may be.
        if (digits == 2 && (i + 2 >= s.size() || s[i + 2] != separators[part])) digits = 1;
        if (digits == 0 || i + digits >= s.size() || s[i + digits] != separators[part]) return std::nullopt;
        for (std::size_t k = 0; k < digits; ++k) parts[part] = parts[part] * 10 + (s[i + k] - '0');
        i += digits + 1;
    }
    std::size_t digits = 0;
    // Up to three fraction digits are read and counted as milliseconds as written: "1,5" is 5 ms
    // and "1,500" is 500 ms. A fourth digit is left after the stamp's end.
    while (digits < 3 && i + digits < s.size() && isDigit(s[i + digits])) {
        parts[3] = parts[3] * 10 + (s[i + digits] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    Stamp stamp;
    stamp.end = i + digits;
    // For example, "01:02:03,4" gives 3 + 1*3600 + 2*60 + 4/1000 = 3723.004 seconds.
    stamp.seconds = static_cast<double>(parts[2]) + static_cast<double>(parts[0]) * 3600 +
                    static_cast<double>(parts[1]) * 60 + static_cast<double>(parts[3]) / 1000.0;
    return stamp;
}

// Every stamp of the text, left to right, not overlapping.
std::vector<Stamp> findStamps(const std::string& s) {
    std::vector<Stamp> found;
    std::size_t i = 0;
    while (i < s.size()) {
        if (isDigit(s[i])) {
            if (auto stamp = stampAt(s, i)) {
                found.push_back(*stamp);
                // Jumping past a matched stamp keeps stamps from overlapping. A failed match moves
                // on by only one character.
                i = stamp->end;
                continue;
            }
        }
        ++i;
    }
    return found;
}

// Cues and where each number sits among them.
struct CueList {
    SubtitleCues cues;
    std::unordered_map<std::string, std::size_t> at;
};

void readCue(const std::vector<std::string>& block, CueList& list) {
    std::size_t first = 0;
    while (first < block.size() && (block[first].empty() || !isDigit(block[first][0]))) ++first;
    if (first == block.size()) return;
    std::string number;
    for (char c : block[first]) {
        if (!isDigit(c)) break;
        number += c;
    }
    std::string cue;
    for (std::size_t i = first; i < block.size(); ++i) {
        // The block is rejoined with "\n" from the number line onwards, so a stamp anywhere in
        // those lines counts, the number line included.
        if (i > first) cue += '\n';
        cue += block[i];
    }
    auto stamps = findStamps(cue);
    // The count covers the whole rejoined block, text lines included, so a third stamp inside a
    // subtitle line drops the whole cue.
    if (stamps.size() != 2) return;
    auto lineEnd = cue.find('\n', stamps[1].end);
    // The text begins after the line end that follows the second stamp. When there is no such line
    // end, or nothing after it, the block has no text and is skipped.
    if (lineEnd == std::string::npos || lineEnd + 1 >= cue.size()) return;
    SubtitleCue record{stamps[0].seconds, stamps[1].seconds, cue.substr(lineEnd + 1)};
    auto known = list.at.find(number);
    if (known != list.at.end()) {
        // A repeated number replaces the earlier record but keeps the position where that number
        // first appeared.
        list.cues[known->second].second = std::move(record);
        return;
    }
    list.at.emplace(number, list.cues.size());
    list.cues.emplace_back(std::move(number), std::move(record));
}

}  // namespace

SubtitleCues parseSrt(const std::string& text) {
    // compare on a text shorter than three bytes compares only what is there and fails, so no
    // offset is taken.
    std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    CueList list;
    std::vector<std::string> block;
    for (auto& line : splitLines(text, start)) {
        if (isBlankLine(line)) {
            if (!block.empty()) readCue(block, list);
            block.clear();
        } else {
            block.push_back(std::move(line));
        }
    }
    if (!block.empty()) readCue(block, list);
    return std::move(list.cues);
}

std::optional<double> parseSrtTime(const std::string& stamp) {
    auto found = stampAt(stamp, 0);
    if (!found || found->end != stamp.size()) return std::nullopt;
    return found->seconds;
}

const SubtitleCue* cueAt(const SubtitleCues& cues, double seconds) {
    const SubtitleCue* best = nullptr;
    for (const auto& entry : cues) {
        const auto& cue = entry.second;
        // Both ends are inclusive, so at a boundary time two consecutive cues can match and the
        // one that starts earlier wins. The strict < keeps the earlier cue in the list among equal
        // starts.
        if (seconds >= cue.from && seconds <= cue.to && (!best || cue.from < best->from)) best = &cue;
    }
    return best;
}

std::string trimSubtitle(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    auto end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

}  // namespace app
}  // namespace velquor
