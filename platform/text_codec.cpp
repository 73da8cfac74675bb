/*
 * Implements the shared text codings as plain functions of their arguments. utf8SequenceAt is the
 * one UTF-8 reader. isValidUtf8, repairUtf8 and utf16Length each walk the text with it and differ
 * in what they do with a rejected byte. percentDecode checks its result through isValidUtf8.
 */
#include "platform/text_codec.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace velquor {
namespace platform {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Only reached for A-F, since callers test isHex first.
    return c - 'A' + 10;
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string base64Encode(std::string_view bytes, std::size_t lineLength) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give 8.
    std::size_t encoded = (bytes.size() + 2) / 3 * 4;
    out.reserve(encoded + (lineLength ? (encoded / lineLength + 1) * 2 : 0));
    std::size_t column = 0;
    auto put = [&](char c) {
        out += c;
        if (lineLength && ++column == lineLength) {
            out += "\r\n";
            column = 0;
        }
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Three bytes are packed into 24 bits and read out as four 6-bit indexes; a missing byte
        // reads as zero and its places become '=', so "Ma" gives "TWE=".
        unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        put(kBase64Alphabet[(n >> 18) & 63]);
        put(kBase64Alphabet[(n >> 12) & 63]);
        put(i + 1 < bytes.size() ? kBase64Alphabet[(n >> 6) & 63] : '=');
        put(i + 2 < bytes.size() ? kBase64Alphabet[n & 63] : '=');
    }
    // This closes a last, shorter line; a line that was just filled already got its CRLF from put,
    // and empty input gives an empty string.
    if (column) out += "\r\n";
    return out;
}

std::string percentEncodeQueryValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Everything from the first zero byte on is dropped.
        if (c == 0) break;
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            char escape[4];
            // Three characters and the terminating zero fill escape; '/' becomes "%2F".
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (1 to 4), or 0 when
// the bytes there are not one; `value` receives the code point.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i, unsigned& value) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t n;
    unsigned min;
    if (c < 0x80) {
        value = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 1;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 2;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 3;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n >= text.size()) return 0;
    value = c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
        unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        value = (value << 6) | (d & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and UTF-16
    // surrogates.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return n + 1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    unsigned value = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceAt(text, i, value);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    unsigned value = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceAt(text, i, value);
        if (n == 0) {
            // One U+FFFD per rejected byte, then the next byte is tried afresh, so a three-byte
            // sequence cut short after two bytes gives two U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view text) {
    std::size_t count = 0;
    unsigned value = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8SequenceAt(text, i, value);
        // A four-byte sequence is beyond U+FFFF and takes a surrogate pair: "a€" followed by one
        // four-byte character counts 4.
        count += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return count;
}

std::optional<std::string> percentDecode(std::string_view text, bool requireUtf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            // A '+' is copied as it is, not turned into a space.
            out += text[i];
            continue;
        }
        // An escape needs two more characters: a trailing "%" or "%4" fails the whole decode.
        if (i + 2 >= text.size()) return std::nullopt;
        if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    if (requireUtf8 && !isValidUtf8(out)) return std::nullopt;
    return out;
}

std::vector<std::string> splitQuery(std::string_view query, bool questionMarksLead) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < query.size()) {
        std::size_t end = query.find('&', pos);
        if (end == std::string_view::npos) end = query.size();
        std::size_t begin = pos;
        if (questionMarksLead)
            while (begin < end && query[begin] == '?') ++begin;
        if (end > begin) parts.emplace_back(query.substr(begin, end - begin));
        // Moving past the '&': an ending '&' leaves pos at the size and ends the loop without an
        // empty part.
        pos = end + 1;
    }
    return parts;
}

std::string joinQuery(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '&';
        out += part;
    }
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string fixedText(double value) {
    char text[400];  // "%f" of the largest double has 309 digits before the point
    std::snprintf(text, sizeof text, "%f", std::isfinite(value) ? value : 0.0);
    return text;
}

}  // namespace platform
}  // namespace velquor
