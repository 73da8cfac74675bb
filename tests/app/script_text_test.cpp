// Texts written into page scripts and the readings of the page's texts.
#include "app/bridge_message.hpp"
#include "app/script_text.hpp"

#include <gtest/gtest.h>

using namespace velquor::app;

namespace {

TEST(ScriptText, StringLiteralsEscapeWhatWouldBreakThem) {
    struct Case {
        std::string text;
        char quote;
        std::string literal;
    } cases[] = {
        {"vqplayer/ios", '"', "\"vqplayer/ios\""},
        {"it's", '"', "\"it's\""},
        {"say \"hi\"", '"', "\"say \\\"hi\\\"\""},
        {"say 'hi'", '\'', "'say \\'hi\\''"},
        {"back\\slash", '"', "\"back\\\\slash\""},
        {"a\nb\r\tc", '"', "\"a\\nb\\r\\tc\""},
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", '"', "\"x\\u2028y\\u2029z\""},
        {std::string("nul\0bell\x07", 9), '"', "\"nul\\u0000bell\\u0007\""},
        {"caf\xC3\xA9 \xF0\x9F\x93\xBA", '"', "\"caf\xC3\xA9 \xF0\x9F\x93\xBA\""},
        {"bad\xC3(\xFF", '"', "\"bad\\uFFFD(\\uFFFD\""},
        {"</script>", '"', "\"</script>\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsString(c.text, c.quote), c.literal) << c.text;
}

// Names are accepted as dotted identifier paths only: an empty part, a leading digit, brackets,
// spaces, parentheses or a semicolon make them fail. Numbers take decimal and exponent forms, but
// not nan, inf, hex, a comma or a lone sign.
TEST(ScriptText, FunctionNamesAndNumbers) {
    for (const char* ok : {"onEvent", "app.player.on", "$cb", "_x1"})
        EXPECT_TRUE(isScriptFunctionName(ok)) << ok;
    for (const char* bad : {"", "1x", "a.", ".a", "a b", "alert(1);x", "a['b']", "a;b"})
        EXPECT_FALSE(isScriptFunctionName(bad)) << bad;
    for (const char* ok : {"0", "100", "-1.5", "12.000000", "1e3"})
        EXPECT_TRUE(isScriptNumber(ok)) << ok;
    for (const char* bad : {"", "nan", "inf", "1,5", "0x10", "1)", "-"})
        EXPECT_FALSE(isScriptNumber(bad)) << bad;
}

TEST(ScriptText, PageTextsReadAsNumbersAndBooleans) {
    // textInt skips leading spaces and reads the leading digits, so " 320px" gives 320 and "x1"
    // gives 0. An out-of-range value such as 99999999999 is held at 2147483647.
    EXPECT_EQ(textInt(" 320px"), 320);
    EXPECT_EQ(textInt("-12"), -12);
    EXPECT_EQ(textInt("x1"), 0);
    EXPECT_EQ(textInt("99999999999"), 2147483647);
    EXPECT_DOUBLE_EQ(textDouble("12.5s"), 12.5);
    EXPECT_DOUBLE_EQ(textDouble("nan"), 0);
    EXPECT_DOUBLE_EQ(textDouble("0x10"), 0);
    // The table expects "-01", "9" and " t" to read as true, and "000" and "x" to read as false.
    for (const char* yes : {"1", "YES", "true", " t", "-01", "9"}) EXPECT_TRUE(textBool(yes)) << yes;
    for (const char* no : {"", "0", "NO", "false", "000", "x"}) EXPECT_FALSE(textBool(no)) << no;
}

TEST(BridgeMessage, DecodesOnceThenSplits) {
    // %253F is decoded once, to %3F, which stays in the value and is not decoded again.
    auto m = parseBridgeMessage("objc:*set:*openUrl:*http%3A%2F%2Fh%2Fa%253Fb");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->fields, (std::vector<std::string>{"objc", "set", "openUrl", "http://h/a%3Fb"}));
    EXPECT_EQ(m->values(), std::vector<std::string>{"http://h/a%3Fb"});

    // An escaped separator splits too: decoding comes first.
    m = parseBridgeMessage("objc:*get:*proxy%3A%2Acache");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->values(), std::vector<std::string>{"cache"});

    m = parseBridgeMessage("objc:*stop");
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->hasCommand());
    EXPECT_FALSE(m->hasArgument());

    // A trailing "%", a non-hex pair, a lone lead byte and an encoded NUL each make the whole
    // message fail.
    for (const char* bad : {"objc:*set:*alert:*100%", "objc:*set:*alert:*%zz", "objc:*sets:*k:*%C3",
                            "objc:*sets:*k:*a%00b"})
        EXPECT_FALSE(parseBridgeMessage(bad)) << bad;
}

}  // namespace
