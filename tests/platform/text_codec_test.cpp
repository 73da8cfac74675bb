// The shared text codings, as tables.
#include "platform/text_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velquor::platform;

namespace {

TEST(TextCodec, Base64WithAndWithoutLines) {
    std::string fullLine;  // 57 bytes "a" make one line of 76 characters
    for (int i = 0; i < 19; ++i) fullLine += "YWFh";
    struct Case {
        std::string bytes;
        std::size_t lineLength;
        std::string encoded;
    } cases[] = {
        {"", 0, ""},
        {"f", 0, "Zg=="},
        {"fo", 0, "Zm8="},
        {"foo", 0, "Zm9v"},
        {"foobar", 0, "Zm9vYmFy"},
        {std::string("\xFF\x00\xFE", 3), 0, "/wD+"},
        {"{\n    \"a\": \"1\"\n}\n", 0, "ewogICAgImEiOiAiMSIKfQo="},
        {"", 76, ""},
        {"foob", 4, "Zm9v\r\nYg==\r\n"},
        {"foobar", 4, "Zm9v\r\nYmFy\r\n"},  // no empty line after a full one
        {std::string(57, 'a'), 76, fullLine + "\r\n"},
        {std::string(58, 'a'), 76, fullLine + "\r\nYQ==\r\n"},
    };
    // A line length of 0 means one unbroken string. Any other length ends every line, the last one
    // included, with CRLF, and empty input gives an empty string in both modes.
    for (const auto& c : cases)
        EXPECT_EQ(base64Encode(c.bytes, c.lineLength), c.encoded) << c.bytes.size() << " bytes, lines of "
                                                                  << c.lineLength;
}

TEST(TextCodec, PercentEncodingOfQueryValues) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"http://h:80/a?b=c", "http%3A%2F%2Fh%3A80%2Fa%3Fb%3Dc"},
        {"a b", "a+b"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"100%&+", "100%25%26%2B"},
        {std::string("ab\0cd", 5), "ab"},
    };
    // Spaces become '+', while reserved characters and each byte of a multi-byte sequence become
    // upper-case %XX escapes; the last case expects the output to stop at the first NUL byte.
    for (const auto& c : cases) EXPECT_EQ(percentEncodeQueryValue(c.text), c.encoded) << c.text;
}

TEST(TextCodec, PercentDecodingRefusesMalformedEscapesAndInvalidUtf8) {
    struct Case {
        const char* text;
        bool requireUtf8;
        std::optional<std::string> decoded;
    } cases[] = {
        {"a%20b%3a%2A", true, "a b:*"},
        {"%C3%A9", true, "\xC3\xA9"},
        {"a+b", true, "a+b"},  // "+" is no escape
        {"%", true, std::nullopt},
        {"%4", true, std::nullopt},
        {"%G1", true, std::nullopt},
        {"%C3", true, std::nullopt},        // cut sequence
        {"%C0%AF", true, std::nullopt},     // overlong
        {"%ED%A0%80", true, std::nullopt},  // surrogate
        {"%C3", false, "\xC3"},
    };
    // Without requireUtf8 only the escapes are checked, so a cut sequence passes as one raw byte;
    // with it, decoded text that is not valid UTF-8 gives nothing.
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.text, c.requireUtf8), c.decoded) << c.text;
    // What the encoder writes, the decoder reads back (a space comes back as "+").
    std::string text = "\xE2\x82\xAC /?&=%";
    // The round trip shows that percentDecode leaves '+' alone, so a space the encoder wrote as
    // '+' does not come back as a space.
    EXPECT_EQ(percentDecode(percentEncodeQueryValue(text)), "\xE2\x82\xAC+/?&=%");
}

TEST(TextCodec, QueryPartsAsWritten) {
    struct Case {
        const char* query;
        bool questionMarksLead;
        std::vector<std::string> parts;
    } cases[] = {
        {"a=1&b=%20x", false, {"a=1", "b=%20x"}},
        {"&&a=1&&&b=2&", false, {"a=1", "b=2"}},
        {"a=1?c#f&d", false, {"a=1?c#f", "d"}},
        {"", false, {}},
        {"&", false, {}},
        {"?a=1&?b=2", false, {"?a=1", "?b=2"}},
        {"?a=1&??b=2?&?", true, {"a=1", "b=2?"}},
    };
    // Empty parts between '&' are dropped, and '?' or '#' inside a part are kept. With
    // questionMarksLead, the '?' characters leading each part are removed but a trailing one
    // stays, and a part made only of '?' becomes empty and is dropped.
    for (const auto& c : cases) EXPECT_EQ(splitQuery(c.query, c.questionMarksLead), c.parts) << c.query;
    EXPECT_EQ(joinQuery({"a=1", "b=2"}), "a=1&b=2");
    EXPECT_EQ(joinQuery({}), "");
}

TEST(TextCodec, AsciiLowerLeavesOtherBytes) {
    // Only A to Z are lowered; bytes above 0x7F and the neighbours '@' and '[' stay as they are.
    EXPECT_EQ(asciiLower("Content-TYPE: \xC3\x89t\xC3\xA9 @[Z]"), "content-type: \xC3\x89t\xC3\xA9 @[z]");
}

TEST(TextCodec, FixedNumbersHaveSixDecimals) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0.000000"},
        {12.5, "12.500000"},
        {-1.0 / 3, "-0.333333"},
        {599.9999996, "600.000000"},
        {std::nan(""), "0.000000"},
        {std::numeric_limits<double>::infinity(), "0.000000"},
        {-std::numeric_limits<double>::infinity(), "0.000000"},
    };
    // NaN and both infinities are written as zero, and rounding to six decimals can carry into the
    // integer part, as 599.9999996 shows.
    for (const auto& c : cases) EXPECT_EQ(fixedText(c.value), c.text) << c.value;
    // The largest values are written whole, not cut.
    std::string largest = fixedText(std::numeric_limits<double>::max());
    // The largest double has 309 digits before the point; the point and six decimals add 7.
    EXPECT_EQ(largest.size(), 309u + 7u);
    EXPECT_EQ(largest.substr(largest.size() - 7), ".000000");
}

}  // namespace
