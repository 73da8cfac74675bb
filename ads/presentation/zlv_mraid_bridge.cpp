/*
 * Parses "mraid:" command addresses into a name and decoded parameters, swaps a markup's script
 * tag that loads "mraid.js" for an inline script, and escapes text for a script string literal or
 * for a log line. commandFromAddress strips the scheme and an optional "//", then commandFromText
 * splits at the first "?" and parametersFromQuery decodes each pair. convertHTML5ToMRAID looks for
 * "<script" followed by a space or tab, then uses scriptTagAt, sourcesBridgeScript and
 * namesBridgeScript to confirm the source and the closing tag.
 */
#include "ads/presentation/zlv_mraid_bridge.hpp"

#include "platform/text_codec.hpp"

#include <cstdio>

namespace velquor {
namespace ads {

namespace pf = platform;

std::optional<std::string> ZLVMRAIDCommand::parameter(const std::string& key) const {
    auto it = parameters.find(key);
    if (it == parameters.end()) return std::nullopt;
    return it->second;
}

std::optional<ZLVMRAIDCommand> commandFromAddress(std::string_view address) {
    constexpr std::string_view scheme = "mraid:";
    if (address.size() < scheme.size() || pf::asciiLower(address.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    address.remove_prefix(scheme.size());
    if (address.substr(0, 2) == "//") address.remove_prefix(2);
    return commandFromText(address);
}

ZLVMRAIDCommand commandFromText(std::string_view text) {
    ZLVMRAIDCommand command;
    auto mark = text.find('?');
    // A name without "?" is kept as written; only a name that is followed by a query goes through
    // pf::asciiLower.
    if (mark == std::string_view::npos) {
        command.name = std::string(text);
        return command;
    }
    command.name = pf::asciiLower(text.substr(0, mark));
    command.parameters = parametersFromQuery(text.substr(mark + 1));
    return command;
}

std::map<std::string, std::string> parametersFromQuery(std::string_view query) {
    std::map<std::string, std::string> out;
    for (const auto& piece : pf::splitQuery(query)) {
        auto eq = piece.find('=');
        std::string key = piece.substr(0, eq);
        std::string raw;
        // The value runs from the first "=" to the next one, so "a=1=2" gives "1". A piece with no
        // "=" gets an empty value.
        if (eq != std::string::npos) raw = piece.substr(eq + 1, piece.find('=', eq + 1) - eq - 1);
        auto value = pf::percentDecode(raw, true);
        // A value that fails to decode removes any earlier value under the same key. Otherwise a
        // repeated key keeps its last value.
        if (!value) {
            out.erase(key);
            continue;
        }
        out[key] = *value;
    }
    return out;
}

namespace {

// Lowers ASCII letters only; every other byte passes unchanged.
char lowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` at `at` reads `word` (which is lower case), in any case.
bool matchesAt(const std::string& text, std::size_t at, std::string_view word) {
    // Guards the reads below against running past the end of text.
    if (at + word.size() > text.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lowerByte(text[at + i]) != word[i]) return false;
    return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct TagSpan {
    std::size_t begin = 0, end = 0;
};

// Whether an address names the bridge script: its last path segment (query
// and fragment aside) is "mraid.js", in any case.
bool namesBridgeScript(std::string_view address) {
    address = address.substr(0, address.find_first_of("?#"));
    auto slash = address.rfind('/');
    if (slash != std::string_view::npos) address.remove_prefix(slash + 1);
    return address.size() == 8 && matchesAt(std::string(address), 0, "mraid.js");
}

// Whether the attributes in text[from, to) hold a "src" whose value, in double
// quotes, single quotes or none, names the bridge script.
bool sourcesBridgeScript(const std::string& text, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i + 3 < to; ++i) {
        // "src" must follow a blank. "srcset=" fails below because the byte after "src" is not
        // "=".
        if (!isBlank(text[i]) || !matchesAt(text, i + 1, "src")) continue;
        std::size_t j = i + 4;
        while (j < to && isBlank(text[j])) ++j;
        if (j >= to || text[j] != '=') continue;
        ++j;
        while (j < to && isBlank(text[j])) ++j;
        // An "=" followed only by blanks up to the tag's end stops the search.
        if (j >= to) return false;
        std::size_t end;
        if (text[j] == '"' || text[j] == '\'') {
            end = text.find(text[j], j + 1);
            ++j;
            // A quote that is not closed within the tag skips this attribute, and the scan goes
            // on.
            if (end == std::string::npos || end > to) continue;
        } else {
            end = j;
            while (end < to && !isBlank(text[end])) ++end;
            // An unquoted value runs to a blank or to the tag's end.
            if (end == to && end > j && text[end - 1] == '/') --end;  // "<script src=mraid.js/>"
        }
        if (namesBridgeScript(std::string_view(text).substr(j, end - j))) return true;
    }
    return false;
}

// The script tag loading the bridge script ("mraid.js") that starts at `at`
// ("<script" and a blank there), with its closing tag: the source in either
// quotes or none, among any other attributes.
std::optional<TagSpan> scriptTagAt(const std::string& text, std::size_t at) {
    // The tag ends at the first ">"; a "<" or a line end before it means no tag
    // here (and keeps the whole scan linear).
    std::size_t close = text.find_first_of("<>\r\n", at + 1);
    // A "<" or a line end before ">" rejects the tag.
    if (close == std::string::npos || text[close] != '>') return std::nullopt;
    // The attributes start at the blank after "<script", which is 7 bytes in.
    if (!sourcesBridgeScript(text, at + 7, close)) return std::nullopt;
    std::size_t i = close + 1;
    while (i < text.size() && isBlank(text[i])) ++i;
    // Only blanks may sit between ">" and "</script>", which may be in any case. The 9 added next
    // is the length of "</script>".
    if (!matchesAt(text, i, "</script>")) return std::nullopt;
    return TagSpan{at, i + 9};
}

}  // namespace

ZLVConvertedMarkup convertHTML5ToMRAID(const std::string& markup, const std::string& script) {
    ZLVConvertedMarkup out;
    // Markup without the exact text "mraid.js" is returned as it is, with kind left as
    // constructed.
    if (markup.find("mraid.js") == std::string::npos) {
        out.text = markup;
        return out;
    }
    // The leading space stays in the returned text on both paths below.
    std::string working = " " + markup;
    for (std::size_t at = 0; at < working.size(); ++at) {
        // "<script>" or "<script" followed by a line end is passed over; a space or a tab must
        // follow.
        if (working[at] != '<' || !matchesAt(working, at, "<script") || at + 7 >= working.size() ||
            (working[at + 7] != ' ' && working[at + 7] != '\t'))
            continue;
        auto span = scriptTagAt(working, at);
        if (!span) continue;
        // Only the first matching tag is replaced; the rest of the markup is copied unchanged.
        out.text.reserve(working.size() + script.size());
        out.text.append(working, 0, span->begin);
        out.text.append("<script type=\"text/javascript\">").append(script).append("</script>");
        out.text.append(working, span->end, std::string::npos);
        out.kind = ZLVMarkupKind::mraid;
        return out;
    }
    out.text = std::move(working);
    // "mraid.js" appeared, but no script tag that loads it was found.
    out.kind = ZLVMarkupKind::untagged;
    return out;
}

std::string escapeScriptLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        // Both quote kinds are escaped, so the result works inside either kind of literal.
        case '\'': out += "\\'"; continue;
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        // "<" becomes \x3C, so a "</script>" in the text cannot end an enclosing script block.
        case '<': out += "\\x3C"; continue;
        default: break;
        }
        // U+2028 and U+2029 end lines in older script engines: E2 80 A8 / A9.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two bytes that follow the E2, which were consumed with it.
            i += 2;
            continue;
        }
        // Other control bytes become \x and two hex digits: a tab, 0x09, gives "\x09". Bytes from
        // 0x80 up, other than the two sequences above, pass unchanged.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string escapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Quotes and "<" are kept. Only line ends and control bytes are escaped, so "a\tb" logs as
        // "a\x09b".
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += ch;
    }
    return out;
}

}  // namespace ads
}  // namespace velquor
