// The query parser and the proxy rule, as tables.
#include "app/proxy_rule.hpp"
#include "app/url_parser.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace velquor::app;

namespace {

TEST(URLParser, SplitsTheQueryAsWritten) {
    struct Case {
        const char* address;
        std::vector<std::string> parts;
    } cases[] = {
        {"http://h/p?a=1&b=%20x", {"a=1", "b=%20x"}},
        {"http://h/p?&&a=1&&&b=2&", {"a=1", "b=2"}},
        {"http://h/p?a=1?c#f&d", {"a=1?c#f", "d"}},
        {"http://h/p", {}},
        {"http://h/p?", {}},
        {"?a=1", {}},  // a "?" at the very start is skipped, not the first one
    };
    for (const auto& c : cases) EXPECT_EQ(URLParser(c.address).variables(), c.parts) << c.address;
}

TEST(URLParser, FindsTheFirstVariableWithAValue) {
    struct Case {
        const char* address;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"http://h/p?proxy=1&proxy=2", "proxy", "1"},
        {"http://h/p?xproxy=1", "proxy", std::nullopt},
        {"http://h/p?proxy=&proxy=0", "proxy", "0"},
        {"http://h/p?Proxy=1", "proxy", std::nullopt},
        {"http://h/p?proxy", "proxy", std::nullopt},
        {"http://h/p?a=b=c", "a", "b=c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(URLParser(c.address).valueForVariable(c.name), c.value) << c.address;
}

TEST(ProxyRule, RewritesByTheMarker) {
    struct Case {
        const char* address;
        const char* played;
    } cases[] = {
        // No marker, or one the rule does not know: unchanged, spaces removed.
        {"http://tv.example/live.m3u8?a=1", "http://tv.example/live.m3u8?a=1"},
        {"http://tv.example/li ve.m3u8?a= 1", "http://tv.example/live.m3u8?a=1"},
        {"http://tv.example/live.m3u8?proxy=7", "http://tv.example/live.m3u8?proxy=7"},
        // Through the proxy.
        {"http://tv.example/live.m3u8?proxy=1",
         "http://127.0.0.1:8081/vqplay.m3u8?url=http%3A%2F%2Ftv.example%2Flive.m3u8"},
        {"http://tv.example:8080/ch/1.m3u8?token=t&proxy=1&enc=aes",
         "http://127.0.0.1:8081/vqplay.m3u8?url=http%3A%2F%2Ftv.example%3A8080%2Fch%2F1.m3u8%3Ftoken%3Dt%26enc%3Daes"},
        // Direct.
        {"http://tv.example/v.m3u8?a=1&proxy=0&b=2", "http://tv.example/v.m3u8?a=1&b=2"},
        {"http://tv.example/v.m3u8?proxy=0", "http://tv.example/v.m3u8"},
        {"http://tv.example/v.m3u8?a=1&&b=2&proxy=0", "http://tv.example/v.m3u8?a=1&b=2"},
        // The marker is the variable "proxy", nothing else that reads "proxy=...".
        {"http://tv.example/proxy=0/v.m3u8?myproxy=0&proxy=0", "http://tv.example/proxy=0/v.m3u8?myproxy=0"},
        {"http://tv.example/v.m3u8?proxy=1&proxy=2",
         "http://127.0.0.1:8081/vqplay.m3u8?url=http%3A%2F%2Ftv.example%2Fv.m3u8"},
        // Relay: plain HTTP to the proxy, the stream's host named by "vqproxy".
        {"http://tv.example:8080/a/b.m3u8?proxy=2&x=1",
         "http://127.0.0.1:8081/a/b.m3u8?vqproxy=tv.example:8080&x=1"},
        {"https://tv.example/a.m3u8?x=1&proxy=2", "http://127.0.0.1:8081/a.m3u8?x=1&vqproxy=tv.example"},
        {"http://[2001:db8::5]:8080/a.m3u8?proxy=2",
         "http://127.0.0.1:8081/a.m3u8?vqproxy=[2001:db8::5]:8080"},
        {"http://tv.example?proxy=2", "http://127.0.0.1:8081/?vqproxy=tv.example"},
        // A relay address that is no URL plays without the marker.
        {"tv.example/a.m3u8?proxy=2&x=1", "tv.example/a.m3u8?x=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(applyProxyRule(c.address), c.played) << c.address;
}

TEST(ProxyRule, AnAddressAlreadyRewrittenPlaysUnchanged) {
    std::string once = applyProxyRule("http://tv.example/live.m3u8?proxy=1");
    EXPECT_EQ(applyProxyRule(once), once);
    std::string relay = applyProxyRule("http://tv.example/live.m3u8?proxy=2");
    EXPECT_EQ(applyProxyRule(relay), relay);
}

}  // namespace
