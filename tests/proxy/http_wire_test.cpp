// The wire pieces the clients and the relay share.
#include "proxy/http_wire.hpp"

#include <gtest/gtest.h>

using namespace velquor::proxy;

// A code below 100 or longer than three digits is 0, as 099 and 2000 show; an extra space before
// the code is accepted, and the line needs no CRLF.
TEST(HttpWireTest, StatusLines) {
    const struct {
        const char* line;
        int code;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\n", 200},  {"HTTP/1.0 404 Not Found", 404}, {"HTTP/1.1  302", 302},
        {"HTTP/1.1 099 Low", 0},       {"HTTP/1.1 2000 Long", 0},       {"HTP/1.1 200 OK", 0},
        {"HTTP/1.1 20x OK", 0},        {"HTTP/1.1", 0},                 {"", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(http_wire::parse_status_line(r.line), r.code) << r.line;
}

TEST(HttpWireTest, HostValuesAndRequests) {
    // The port is dropped when it is empty or equals the default: 80 unless a third argument such
    // as "443" gives another. An IPv6 address is put in brackets.
    EXPECT_EQ(http_wire::host_value("h", ""), "h");
    EXPECT_EQ(http_wire::host_value("h", "80"), "h");
    EXPECT_EQ(http_wire::host_value("h", "8080"), "h:8080");
    EXPECT_EQ(http_wire::host_value("h", "443", "443"), "h");
    EXPECT_EQ(http_wire::host_value("::1", "8080"), "[::1]:8080");
    // The arguments 1, 0 give HTTP/1.0; the given host takes the place of any host header,
    // Connection becomes close whatever its case, and other headers are kept.
    EXPECT_EQ(http_wire::compose_request("GET", "/a?b", 1, 0, "h:1",
                                         {{"host", "x"}, {"CONNECTION", "keep-alive"}, {"X-A", "1"}}),
              "GET /a?b HTTP/1.0\r\nHost: h:1\r\nConnection: close\r\nX-A: 1\r\n\r\n");
}

TEST(HttpWireTest, HeaderLines) {
    response_t response;
    // 17 is the length of "HTTP/1.1 200 OK\r\n", so parsing starts after the status line; a lookup
    // ignores case and the spaces around a value are trimmed.
    http_wire::parse_header_lines("HTTP/1.1 200 OK\r\n Content-Length: 3 \r\nSet-Cookie: a=1; p\r\n\r\n", 17, response);
    ASSERT_NE(http_wire::find_header(response, "content-length"), nullptr);
    EXPECT_EQ(*http_wire::find_header(response, "content-length"), "3");
    EXPECT_EQ(response.cookie_string(), "a=1;");
    EXPECT_EQ(http_wire::find_header(response, "Location"), nullptr);
}

// The relay closes the player's connection after each reply, and says so.
TEST(HttpWireTest, ClosingHeads) {
    const struct {
        const char* head;
        const char* closing;
    } rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\nconnection: Keep-Alive\r\nKEEP-ALIVE: timeout=5\r\nETag: \"x\"\r\n\r\n",
         "HTTP/1.1 200 OK\r\nETag: \"x\"\r\nConnection: close\r\n\r\n"},
        // A line that continues a dropped one goes with it; names that only
        // end in "connection" stay.
        {"HTTP/1.0 200 OK\r\nConnection: keep-alive,\r\n  x-a\r\nX-Connection: 1\r\n\r\n",
         "HTTP/1.0 200 OK\r\nX-Connection: 1\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.1 204 No Content\r\n\r\n", "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"},
    };
    // In every row Connection: close ends up as the last header line, even when the head had no
    // headers.
    for (const auto& r : rows) EXPECT_EQ(http_wire::closing_head(r.head), r.closing) << r.head;
}
