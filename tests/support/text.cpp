/*
 * Text helpers for tests: a wildcard matcher with digit classes, an upper-case UUID check built on
 * it, and percent-encoding of query values.
 */
#include "support/text.hpp"

#include <cctype>
#include <cstdio>

namespace vqtest {

bool matchesShape(const std::string& text, const std::string& shape) {
    // Backtracking matcher: starShape marks the last '*' and starText the text position it resumed
    // from. On a mismatch the star absorbs one more character. For "a1b" against "*#b", '#' fails
    // on 'a', so t moves to 1, then '1' and 'b' match.
    size_t t = 0, s = 0, starShape = std::string::npos, starText = 0;
    auto one = [](char c, char want) {
        if (want == '#') return c >= '0' && c <= '9';
        if (want == '%') return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        return c == want;
    };
    while (t < text.size()) {
        if (s < shape.size() && shape[s] == '*') {
            starShape = s++;
            starText = t;
        } else if (s < shape.size() && one(text[t], shape[s])) {
            ++t;
            ++s;
        } else if (starShape != std::string::npos) {
            s = starShape + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (s < shape.size() && shape[s] == '*') ++s;
    // Trailing stars match nothing, so the match holds only if the whole shape was used.
    return s == shape.size();
}

bool isUpperUuid(const std::string& text) {
    // Groups of 8-4-4-4-12 hex digits; lower-case a-f fail.
    return matchesShape(text, "%%%%%%%%-%%%%-%%%%-%%%%-%%%%%%%%%%%%");
}

std::string escapeQuery(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char e[4];
            // Four bytes hold '%', two hex digits and the terminator. The unsigned byte makes 0xE9
            // come out as "%E9".
            std::snprintf(e, sizeof e, "%%%02X", c);
            out += e;
        }
    }
    return out;
}

}  // namespace vqtest
