// The HTML5 end card bridge's texts: command navigations read into a name and
// parameters, the script tag replaced in a creative's markup, script literals.
#include "ads/presentation/zlv_mraid_bridge.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace velquor::ads;
using Params = std::map<std::string, std::string>;

TEST(ZLVMRAIDBridge, ReadsCommandAddresses) {
    struct Row {
        const char* address;
        const char* name;
        Params params;
    };
    const Row rows[] = {
        {"mraid://close", "close", {}},
        {"mraid:close", "close", {}},
        {"mraid:x", "x", {}},
        {"MRAID://open?url=http%3A%2F%2Fa.test%2F", "open", {{"url", "http://a.test/"}}},
        // Only the text before "?" is lower-cased; with no query, nothing is.
        {"mraid://OPEN?url=x", "open", {{"url", "x"}}},
        {"mraid://CLOSE", "CLOSE", {}},
        {"mraid://close?", "close", {}},
        {"mraid://tel?number=555%201234", "tel", {{"number", "555 1234"}}},
        {"mraid://a?a=b=c", "a", {{"a", "b"}}},
        {"mraid://a?k=1&k=2", "a", {{"k", "2"}}},
        // A key whose value is not UTF-8 is left out, also over an earlier one.
        {"mraid://a?k=ok&k=%FF&j=1", "a", {{"j", "1"}}},
        {"mraid://a?bad=%E2%28&good=%C3%A9", "a", {{"good", "\xC3\xA9"}}},
        {"mraid://a?flag&&x=1&", "a", {{"flag", ""}, {"x", "1"}}},
        {"mraid://a?x=%zz", "a", {}},
        {"mraid://a?K%20=v", "a", {{"K%20", "v"}}},
    };
    for (const auto& r : rows) {
        auto c = commandFromAddress(r.address);
        ASSERT_TRUE(c) << r.address;
        EXPECT_EQ(c->name, r.name) << r.address;
        EXPECT_EQ(c->parameters, r.params) << r.address;
    }
    EXPECT_FALSE(commandFromAddress("http://mraid/close"));
    EXPECT_FALSE(commandFromAddress("mrai"));
    EXPECT_FALSE(commandFromAddress("sdk-log:mraid://close"));
}

TEST(ZLVMRAIDBridge, ReplacesTheScriptTagWithTheScript) {
    const std::string js = "var zlv_bridge={};";
    const std::string inlined = "<script type=\"text/javascript\">" + js + "</script>";
    struct Row {
        std::string markup;
        ZLVMarkupKind kind;
        std::string text;
    };
    const Row rows[] = {
        {"<p>plain</p>", ZLVMarkupKind::html5, "<p>plain</p>"},
        {"<script src=\"mraid.js\"></script><p>x</p>", ZLVMarkupKind::mraid, " " + inlined + "<p>x</p>"},
        {"<SCRIPT type=\"a\" SRC=\"mraid.js\" async>  \n </SCRIPT>!", ZLVMarkupKind::mraid, " " + inlined + "!"},
        // Any quotes or none, other attributes around it, and any address of the file.
        {"<script src='mraid.js'></script>", ZLVMarkupKind::mraid, " " + inlined},
        {"<script src=mraid.js></script>", ZLVMarkupKind::mraid, " " + inlined},
        {"<script charset=\"utf-8\" src = 'mraid.js' defer></script>", ZLVMarkupKind::mraid, " " + inlined},
        {"<script src=\"https://cdn.test/v2/mraid.js?v=3\"></script>", ZLVMarkupKind::mraid, " " + inlined},
        {"<script data-src=\"mraid.js\" src=\"a.js\"></script>", ZLVMarkupKind::untagged,
         " <script data-src=\"mraid.js\" src=\"a.js\"></script>"},
        {"<script src=\"notmraid.js\"></script>", ZLVMarkupKind::untagged, " <script src=\"notmraid.js\"></script>"},
        // The name's first test is case-sensitive: a capital file name stays.
        {"<script src=\"MRAID.JS\"></script>", ZLVMarkupKind::html5, "<script src=\"MRAID.JS\"></script>"},
        // The tag must stand on one line.
        {"<script\n src=\"mraid.js\"></script>", ZLVMarkupKind::untagged, " <script\n src=\"mraid.js\"></script>"},
        {"<script src=\"other.js\"></script> mraid.js", ZLVMarkupKind::untagged,
         " <script src=\"other.js\"></script> mraid.js"},
        // Two tags on one line: the earlier one is kept, the mraid one replaced.
        {"<script src=\"a.js\"></script><script src=\"mraid.js\"></script><b>",
         ZLVMarkupKind::mraid, " <script src=\"a.js\"></script>" + inlined + "<b>"},
        // Only the first mraid tag is replaced.
        {"<script src=\"mraid.js\"></script><script src=\"mraid.js\"></script>", ZLVMarkupKind::mraid,
         " " + inlined + "<script src=\"mraid.js\"></script>"},
    };
    for (const auto& r : rows) {
        auto out = convertHTML5ToMRAID(r.markup, js);
        EXPECT_EQ(out.kind, r.kind) << r.markup;
        EXPECT_EQ(out.text, r.text) << r.markup;
    }
}

TEST(ZLVMRAIDBridge, SplicesTheScriptLiterallyAndScansLongLines) {
    const std::string js = "a.replace(/\\d+/, '$1') + \"$&\" + '\\\\';";
    auto out = convertHTML5ToMRAID("<script src=\"mraid.js\"></script>", js);
    EXPECT_EQ(out.text, " <script type=\"text/javascript\">" + js + "</script>");

    // A 300 KB creative on one line, the tag at its end.
    std::string line(300 * 1024, 'x');
    for (std::size_t i = 0; i < line.size(); i += 50) line.replace(i, 8, "<script ");
    auto big = convertHTML5ToMRAID(line + "<script src=\"mraid.js\"></script>", js);
    EXPECT_EQ(big.kind, ZLVMarkupKind::mraid);
    EXPECT_EQ(big.text.size(), 1 + line.size() + 31 + js.size() + 9);
}

TEST(ZLVMRAIDBridge, EscapesScriptLiterals) {
    const std::map<std::string, std::string> rows = {
        {"fb://x", "fb://x"},
        {"a'b", "a\\'b"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a\nb\rc", "a\\nb\\rc"},
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
        {std::string("a\0b\x1F", 4), "a\\x00b\\x1F"},
        {"</script>", "\\x3C/script>"},
        {"\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& [in, want] : rows) EXPECT_EQ(escapeScriptLiteral(in), want) << in;
    EXPECT_EQ(escapeForLog("a\nb\x01%"), "a\\nb\\x01%");
}
