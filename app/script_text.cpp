/*
 * Converts between the page's script texts and native values. jsString quotes text for the scripts
 * the app evaluates. The two validators check function names and numbers before either is put into
 * a script, and textInt, textDouble and textBool read page values leniently. The helpers in the
 * anonymous namespace serve these functions, and utf8Length leaves the final validity check to the
 * platform codec.
 */
#include "app/script_text.hpp"

#include "platform/url.hpp"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace velquor {
namespace app {

namespace {

bool identStart(char c) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching isalpha as negative values.
    // No such byte counts as an identifier character here.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

bool identPart(char c) {
    return identStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// Length of the valid UTF-8 sequence at i, or 0.
size_t utf8Length(const std::string& text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte alone fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. A continuation byte in lead position gives 0, as does a sequence cut
    // off by the end of the text.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    return platform::isValidUtf8(std::string_view(text).substr(i, n)) ? n : 0;
}

}  // namespace

std::string jsString(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out += quote;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only the chosen quote and the backslash are escaped. With quote '\'', a '"' passes
        // through unchanged.
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            size_t n = utf8Length(text, i);
            if (n == 0) {
                out += "\\uFFFD";
                ++i;
            } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // Line and paragraph separators end a line in older script engines.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 3;
            } else {
                // A valid multi-byte sequence is copied whole and skipped as a unit, so its
                // continuation bytes are never looked at on their own.
                out.append(text, i, n);
                i += n;
            }
        }
    }
    out += quote;
    return out;
}

bool isScriptFunctionName(const std::string& text) {
    if (text.empty()) return false;
    bool start = true;
    for (char c : text) {
        if (start) {
            if (!identStart(c)) return false;
            start = false;
        } else if (c == '.') {
            // A dot starts a new identifier. So ".a" and "a..b" fail at identStart, and "a."
            // leaves start set, which makes the final check fail.
            start = true;
        } else if (!identPart(c)) {
            return false;
        }
    }
    return !start;
}

bool isScriptNumber(const std::string& text) {
    // The digits count covers both sides of the point, so "1." and "-.5" pass while "-" and "."
    // fail. A leading "+" is not accepted.
    size_t i = 0, n = text.size();
    if (i < n && text[i] == '-') ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == n;
}

int textInt(const std::string& text) {
    // strtoll skips leading whitespace and stops at the first non-digit, giving 0 when there are
    // no digits. Values outside int are clamped, so "3000000000" gives INT_MAX.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

double textDouble(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    // Only decimal numbers: no hex, infinity or NaN texts.
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    // Texts that strtod would read as infinity or NaN begin with a letter, so they give 0 here.
    // Texts such as ".5" and "-3" go on to strtod.
    if (!std::isdigit(static_cast<unsigned char>(*q)) && *q != '.') return 0;
    // Checked on the character after the sign, so "-0x10" gives 0 as well, while "0.5" passes
    // because its second character is '.'.
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) return 0;
    return std::strtod(p, nullptr);
}

bool textBool(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace app
}  // namespace velquor
