// Address values.
#include "platform/url.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

TEST(Url, ParsesComponentsAsWritten) {
    // Parsing keeps case and percent escapes as written; only lowerScheme folds case, and toString
    // rebuilds the exact input.
    auto u = Url::parse("HTTPS://user:pw@Host.example:8443/a/b%20c?x=1&y=%41#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "HTTPS");
    EXPECT_EQ(u->lowerScheme(), "https");
    // The user part keeps "user:pw" whole; the password is not split off.
    EXPECT_EQ(u->user, "user:pw");
    EXPECT_EQ(u->host, "Host.example");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/a/b%20c");
    EXPECT_EQ(u->query, "x=1&y=%41");
    EXPECT_EQ(u->fragment, "frag");
    EXPECT_EQ(u->toString(), "HTTPS://user:pw@Host.example:8443/a/b%20c?x=1&y=%41#frag");

    // The brackets are dropped from host and restored by hostAndPort and toString.
    auto v6 = Url::parse("http://[::1]:8080/p");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->hostAndPort(), "[::1]:8080");
    EXPECT_EQ(v6->toString(), "http://[::1]:8080/p");

    // Without "//" there is no authority, and everything after the first colon, later colons
    // included, is the path.
    auto bridge = Url::parse("objc:*get:*device");
    ASSERT_TRUE(bridge);
    EXPECT_FALSE(bridge->hasAuthority);
    EXPECT_EQ(bridge->path, "*get:*device");
}

TEST(Url, RefusesWhatIsNoAddress) {
    // Rejected: spaces, quotes, raw non-ASCII bytes, the malformed escapes "%zz" and "%4", port
    // 99999, a non-digit port, a scheme that starts with a digit, and an unclosed bracket.
    for (const char* text : {"", "no scheme", "/relative", "http://h/a b", "http://h/%zz",
                             "http://h/%4", "http://h:99999/", "http://h:8x/", "1http://h/",
                             "http://h/\"q\"", "http://h/\xC3\xA9", "http://[::1/"})
        EXPECT_FALSE(Url::parse(text)) << text;
}

TEST(Url, ResolvesReferences) {
    auto base = Url::parse("http://a.example/b/c/d?q");
    ASSERT_TRUE(base);
    struct Case {
        const char* reference;
        const char* expected;
    } cases[] = {
        {"g", "http://a.example/b/c/g"},
        {"/g", "http://a.example/g"},
        {"../g", "http://a.example/b/g"},
        {"?y", "http://a.example/b/c/d?y"},
        {"//other:81/x", "http://other:81/x"},
        {"https://secure.example/s", "https://secure.example/s"},
        {"./g/../h", "http://a.example/b/c/h"},
    };
    // "../g" from /b/c/d climbs to /b/g; "?y" keeps the path and replaces the query; the base's
    // query q is dropped for path references.
    for (const auto& c : cases) {
        auto r = base->resolve(c.reference);
        ASSERT_TRUE(r) << c.reference;
        EXPECT_EQ(r->toString(), c.expected) << c.reference;
    }
}

TEST(Url, SchemeOfATextIsLowerCase) {
    // The scheme comes back lower-cased, and text with no colon has an empty scheme.
    EXPECT_EQ(schemeOf("OBJC:*x"), "objc");
    EXPECT_EQ(schemeOf("no-colon"), "");
}

}  // namespace
