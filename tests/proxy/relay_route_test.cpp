// Where the relay sends a request: literal addresses, the proxy itself, and
// the place a redirect moves the request to.
#include "proxy/relay_route.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace velquor::proxy;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

// Each row gives a host and port and the endpoint expected as printed text. An empty port means
// 80, and a name such as origin.test gives no endpoint. A port of 0, 65536 or one with trailing
// letters gives none, and so does an empty host.
TEST(RelayRouteTest, LiteralEndpoints) {
    const struct {
        const char* host;
        const char* port;
        const char* endpoint;  // nullptr: none (a name, or a port out of range)
    } rows[] = {
        {"10.0.0.2", "", "10.0.0.2:80"}, {"10.0.0.2", "8080", "10.0.0.2:8080"}, {"::1", "81", "[::1]:81"},
        {"origin.test", "80", nullptr},  {"10.0.0.2", "0", nullptr},           {"10.0.0.2", "65536", nullptr},
        {"10.0.0.2", "80x", nullptr},    {"", "", nullptr},
    };
    // A row without an endpoint only checks that nothing is found. Otherwise the endpoint is
    // printed through its stream operator, which puts IPv6 addresses in brackets, as in [::1]:81.
    for (const auto& r : rows) {
        const auto found = relay_route::literal_endpoint(r.host, r.port);
        if (!r.endpoint) {
            EXPECT_FALSE(found) << r.host << " " << r.port;
            continue;
        }
        ASSERT_TRUE(found) << r.host << " " << r.port;
        std::ostringstream text;
        text << *found;
        EXPECT_EQ(text.str(), r.endpoint);
    }
}

TEST(RelayRouteTest, TheProxyItselfOnAnyAddressThatReachesIt) {
    const tcp::endpoint own(make_address("192.168.1.5"), 8081);
    const struct {
        const char* address;
        unsigned short port;
        bool self;
    } rows[] = {
        {"192.168.1.5", 8081, true},      {"127.0.0.1", 8081, true},   {"127.9.9.9", 8081, true},
        {"0.0.0.0", 8081, true},          {"::1", 8081, true},         {"::ffff:192.168.1.5", 8081, true},
        {"::ffff:192.168.1.6", 8081, false}, {"192.168.1.6", 8081, false}, {"127.0.0.1", 8082, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(relay_route::is_self(own, tcp::endpoint(make_address(r.address), r.port)), r.self) << r.address;
}

// A relative Location keeps the original host and port, replaces the path and query, and drops the
// fragment.
TEST(RelayRouteTest, RedirectTargets) {
    auto target = relay_route::redirect_target("a.test", "8080", "/live/x.m3u8?k=1", "/other?q#frag");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, "a.test");
    EXPECT_EQ(target->port, "8080");
    EXPECT_EQ(target->path_and_query(), "/other?q");
    EXPECT_TRUE(target->fragment.empty());

    // An absolute http link with no path takes its host from the link and gets "/" as its path.
    target = relay_route::redirect_target("a.test", "", "/x", "http://b.test");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->host, "b.test");
    EXPECT_EQ(target->path_and_query(), "/");

    // Only http links are followed; https and ftp give no target.
    EXPECT_FALSE(relay_route::redirect_target("a.test", "", "/x", "https://b.test/y"));
    EXPECT_FALSE(relay_route::redirect_target("a.test", "", "/x", "ftp://b.test/y"));
}

// Every key that matches Cookie in any letter case goes, here both cookie and COOKIE. One entry
// with the given spelling and value takes their place, and Accept stays as it was.
TEST(RelayRouteTest, ReplacedHeadersInAnyLetterCase) {
    std::map<std::string, std::string> headers{{"cookie", "a=1"}, {"COOKIE", "b=2"}, {"Accept", "*/*"}};
    relay_route::replace_header(headers, "Cookie", "c=3");
    EXPECT_EQ(headers, (std::map<std::string, std::string>{{"Accept", "*/*"}, {"Cookie", "c=3"}}));
}
