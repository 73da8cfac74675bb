/*
 * Checks the url type against text: parsing into scheme, user, host, port, path, decoded query map
 * and fragment, writing back with to_string, percent_decode and percent_encode, path pieces, query
 * parameter access and resolving a reference against a base. Parsing decodes each part and writing
 * encodes it again, so the round-trip tests compare every field after a write and re-read. Query
 * keys live in a std::map, hence they come out sorted and once each when written.
 */
#include "proxy/url.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

using velquor::proxy::percent_decode;
using velquor::proxy::percent_encode;
using velquor::proxy::url;

namespace {

TEST(UrlTest, ParsesEveryFieldAndComposesBack) {
    // %41 decodes to A and a '+' in the query to a blank, so y holds "A b".
    const url u("s://u@h:8080/a/b.m3u8?x=1&y=%41+b#f");
    EXPECT_EQ(u.scheme, "s");
    EXPECT_EQ(u.user, "u");
    EXPECT_EQ(u.host, "h");
    EXPECT_EQ(u.port, "8080");
    EXPECT_EQ(u.path, "/a/b.m3u8");
    EXPECT_EQ(u.query, (std::map<std::string, std::string>{{"x", "1"}, {"y", "A b"}}));
    EXPECT_EQ(u.fragment, "f");
    // host_port joins host and port with ':'; path_and_query also carries the fragment.
    EXPECT_EQ(u.host_port(), "h:8080");
    EXPECT_EQ(u.path_and_query(), "/a/b.m3u8?x=1&y=A%20b#f");
    // The blank is written as %20 again so the address stays one request-line word.
    EXPECT_EQ(u.to_string(), "s://u@h:8080/a/b.m3u8?x=1&y=A%20b#f");
}

TEST(UrlTest, TheFirstHashBeginsTheFragment) {
    // Everything after the first '#', later '#' included, is the fragment, and the query ends
    // there.
    const url u("http://h/p?x=1#a#b");
    EXPECT_EQ(u.query, (std::map<std::string, std::string>{{"x", "1"}}));
    EXPECT_EQ(u.fragment, "a#b");
}

TEST(UrlTest, ParseShapes) {
    struct Case {
        std::string text, scheme, host, port, path;
        std::map<std::string, std::string> query;
    };
    // Empty text gives all fields empty; nothing after the authority leaves the path empty; IPv6
    // brackets stay in host. A repeated key keeps its last value (b=3) and a key without '=' maps
    // to an empty value.
    const Case cases[] = {
        {"", "", "", "", "", {}},
        {"http://host:81", "http", "host", "81", "", {}},
        {"http://host?x=1", "http", "host", "", "", {{"x", "1"}}},
        {"http://[::1]:8080/p", "http", "[::1]", "8080", "/p", {}},
        {"/vqplay.m3u8?url=http%3A%2F%2Fh%2Fa.m3u8%3Fbandwidth%3D5", "", "", "", "/vqplay.m3u8",
         {{"url", "http://h/a.m3u8?bandwidth=5"}}},
        // An unencoded address inside the query is not taken for a scheme.
        {"/vqplay?url=http://h/a.m3u8", "", "", "", "/vqplay", {{"url", "http://h/a.m3u8"}}},
        {"/p?b=2&a=1&b=3&flag", "", "", "", "/p", {{"a", "1"}, {"b", "3"}, {"flag", ""}}},
        // "+" is a blank in the query, an ordinary character in the path.
        {"/a+b%20c.ts?k+1=v+2", "", "", "", "/a+b c.ts", {{"k 1", "v 2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const url u(c.text);
        EXPECT_EQ(u.scheme, c.scheme);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
        EXPECT_EQ(u.query, c.query);
    }
}

TEST(UrlTest, QueryComposesSortedOnceEachAndBareKeys) {
    // Keys are written sorted and once each, and an empty value is written as the bare key, so
    // "a=" comes back as "a".
    EXPECT_EQ(url("/p?b=2&a=1&b=3").query_string(), "a=1&b=3");
    EXPECT_EQ(url("/p?flag&a=").query_string(), "a&flag");
    EXPECT_EQ(url("/p?flag").to_string(), "/p?flag");
}

TEST(UrlTest, PercentDecoding) {
    // "%2b" decodes to a literal '+', while the raw '+' becomes a blank.
    const std::pair<std::string, std::string> cases[] = {
        {"%41%2b+x", "A+ x"},
        {"abc%4", "abc"},     // truncated escape ends decoding
        {"abc%", "abc"},
        {"ab%G1cd", "ab"},    // first character no hex digit
        {"a%4Gz", "a\x04z"},  // one hex digit is read, both characters are skipped
        {"%e2%82%ac", "\xe2\x82\xac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percent_decode(c.first), c.second) << c.first;
    }
    // Query values go through the same decoding, so a cut escape ends the value.
    EXPECT_EQ(url("/p?k=ab%4").param("k"), "ab");
}

TEST(UrlTest, DecodedValuesSurviveComposeAndParse) {
    // Decoding turns %20, %25 and %3F in the path into a blank, '%' and '?'; writing must escape
    // them again, along with query and fragment characters that would otherwise split the text.
    url u("http://h/dir%20x/100%25/a%3Fb.ts");
    u.query["tok"] = "a&b=c+d %e#f?";
    u.query["k&=+"] = "1";
    u.fragment = "x#y z";
    const std::string text = u.to_string();
    const url back(text);
    EXPECT_EQ(back.path, "/dir x/100%/a?b.ts") << text;
    EXPECT_EQ(back.query, u.query) << text;
    EXPECT_EQ(back.fragment, u.fragment) << text;
    // No raw blank is written, so the address stays one request-line word.
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
}

// Addresses the fuzzer found whose written form read back differently.
TEST(UrlTest, WrittenFormsReadBackToTheSameParts) {
    struct Case {
        std::string text;      // parsed, or a base and a reference to resolve ("base\nref")
        std::string written;
    } cases[] = {
        {"http://h/p?%=1&&=2&a=3", "http://h/p?a=3"},          // pieces without a key name nothing
        {"http://:81/p", "http://:81/p"},                       // a port without a host is kept
        {"http://@a@b/p", "http://@a@b/p"},                     // the user ends at the last "@"
        {"http://h/p#a%2Bb+c", "http://h/p#a%2Bb%20c"},         // "+" in a fragment reads as a blank
        {"y\n././a://h/b", "a%3A//h/b"},                       // a bare path is never read as a scheme
        {"s://\nrel/x", "s:///rel/x"},                         // below an authority a path begins with "/"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::size_t newline = c.text.find('\n');
        // Text with a newline is a base and a reference; the reference is resolved into the base
        // in place.
        url value = newline == std::string::npos ? url(c.text) : url(c.text.substr(0, newline));
        if (newline != std::string::npos) value.resolve(c.text.substr(newline + 1));
        EXPECT_EQ(value.to_string(), c.written);
        // Reparsing the written text must give back each field and then the same text again.
        const url back(value.to_string());
        EXPECT_EQ(back.scheme, value.scheme);
        EXPECT_EQ(back.user, value.user);
        EXPECT_EQ(back.host, value.host);
        EXPECT_EQ(back.port, value.port);
        EXPECT_EQ(back.path, value.path);
        EXPECT_EQ(back.query, value.query);
        EXPECT_EQ(back.fragment, value.fragment);
        EXPECT_EQ(back.to_string(), value.to_string());
    }
}

TEST(UrlTest, PercentEncode) {
    // Letters, digits and '-', '_', '.', '~' pass through; every other byte becomes %XX with
    // upper-case hex, blanks included.
    EXPECT_EQ(percent_encode("Az09-_.~"), "Az09-_.~");
    EXPECT_EQ(percent_encode("http://h/a b?x=1&y"), "http%3A%2F%2Fh%2Fa%20b%3Fx%3D1%26y");
    EXPECT_EQ(percent_encode("\xe2\xff"), "%E2%FF");
    const std::string address = "http://h:8/a.m3u8?bandwidth=500&token=a+b%2F";
    // Encoding an address into the url parameter and reading it back through param restores it
    // exactly, its '+' and '%2F' included.
    EXPECT_EQ(url("/vqplay.m3u8?url=" + percent_encode(address)).param("url"), address);
}

TEST(UrlTest, PathPieces) {
    struct Case {
        std::string path, extension, without, directory;
    };
    // The extension comes from the last path segment only: a dot in a directory (/x.y/z) or a last
    // segment of "." or ".." gives none. directory keeps the trailing slash, and an empty path
    // gives empty pieces.
    const Case cases[] = {
        {"/x/index.m3u8", ".m3u8", "/x/index", "/x/"},
        {"/x/noext", "", "/x/noext", "/x/"},
        {"/x.y/z", "", "/x.y/z", "/x.y/"},
        {"/live/ch1/index.m3u8", ".m3u8", "/live/ch1/index", "/live/ch1/"},
        {"/a/..", "", "/a/..", "/a/"},
        {"/a/.", "", "/a/.", "/a/"},
        {"/a.b.ts", ".ts", "/a.b", "/"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        url u;
        u.path = c.path;
        EXPECT_EQ(u.extension(), c.extension) << c.path;
        EXPECT_EQ(u.path_without_extension(), c.without) << c.path;
        EXPECT_EQ(u.directory(), c.directory) << c.path;
    }
}

TEST(UrlTest, ReplaceExtension) {
    url u("http://h/a/list.ts?x=1");
    // Only the extension is swapped and the query stays; a path without one gets the new extension
    // appended.
    u.replace_extension(".m3u8");
    EXPECT_EQ(u.to_string(), "http://h/a/list.m3u8?x=1");
    url v("/a/list");
    v.replace_extension(".m3u8");
    EXPECT_EQ(v.path, "/a/list.m3u8");
}

TEST(UrlTest, ParamAccess) {
    url u("/p?a=1&b=2&c=3");
    EXPECT_TRUE(u.has_param("a"));
    EXPECT_EQ(u.param("a"), "1");
    EXPECT_EQ(u.param("z", "dflt"), "dflt");
    // take_param on a missing key returns the default without adding the key, so the map still
    // holds 3 entries.
    EXPECT_EQ(u.take_param("z", "dflt"), "dflt");
    EXPECT_EQ(u.query.size(), 3u);
    EXPECT_EQ(u.take_param("b"), "2");
    EXPECT_FALSE(u.has_param("b"));
    // Names that are not present are ignored.
    u.erase_params({"a", "missing"});
    EXPECT_EQ(u.query_string(), "c=3");
}

TEST(UrlTest, Resolve) {
    const url base("http://u@h:8/live/x/index.m3u8?token=1#f");
    // Relative references drop the base's fragment; the base's query stays only for an empty
    // reference or one with just a fragment.
    const std::pair<std::string, std::string> cases[] = {
        {"seg_5.ts", "http://u@h:8/live/x/seg_5.ts"},
        {"sub/seg.ts?a=1", "http://u@h:8/live/x/sub/seg.ts?a=1"},
        {"../seg.ts", "http://u@h:8/live/seg.ts"},
        {"./a/../b.ts", "http://u@h:8/live/x/b.ts"},
        // An absolute path replaces the whole path.
        {"/other/p.m3u8?b=2", "http://u@h:8/other/p.m3u8?b=2"},
        {"/", "http://u@h:8/"},
        // Scheme-relative: the scheme stays, the authority is the reference's.
        {"//cdn:9/k.key", "http://cdn:9/k.key"},
        {"https://o/p?q", "https://o/p?q"},
        {"?b=2", "http://u@h:8/live/x/index.m3u8?b=2"},
        {"#g", "http://u@h:8/live/x/index.m3u8?token=1#g"},
        {"", "http://u@h:8/live/x/index.m3u8?token=1"},
        // "://" inside a relative reference's query does not make it absolute.
        {"seg.ts?r=http://x/y", "http://u@h:8/live/x/seg.ts?r=http://x/y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base.resolved(c.first).to_string(), c.second) << c.first;
    }
    // resolved works on a copy: after every case the base is unchanged.
    EXPECT_EQ(base.to_string(), "http://u@h:8/live/x/index.m3u8?token=1#f");

    url bare("http://h");
    // A base with an empty path places a relative name right below "/".
    bare.resolve("a.ts");
    EXPECT_EQ(bare.to_string(), "http://h/a.ts");
}

}  // namespace
