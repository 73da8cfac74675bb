// The wire pieces the clients and the relay share.
#include "proxy/http_wire.hpp"

#include <gtest/gtest.h>

using namespace velquor::proxy;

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
    EXPECT_EQ(http_wire::host_value("h", ""), "h");
    EXPECT_EQ(http_wire::host_value("h", "80"), "h");
    EXPECT_EQ(http_wire::host_value("h", "8080"), "h:8080");
    EXPECT_EQ(http_wire::host_value("h", "443", "443"), "h");
    EXPECT_EQ(http_wire::host_value("::1", "8080"), "[::1]:8080");
    EXPECT_EQ(http_wire::compose_request("GET", "/a?b", 1, 0, "h:1",
                                         {{"host", "x"}, {"CONNECTION", "keep-alive"}, {"X-A", "1"}}),
              "GET /a?b HTTP/1.0\r\nHost: h:1\r\nConnection: close\r\nX-A: 1\r\n\r\n");
}

TEST(HttpWireTest, HeaderLines) {
    response_t response;
    http_wire::parse_header_lines("HTTP/1.1 200 OK\r\n Content-Length: 3 \r\nSet-Cookie: a=1; p\r\n\r\n", 17, response);
    ASSERT_NE(http_wire::find_header(response, "content-length"), nullptr);
    EXPECT_EQ(*http_wire::find_header(response, "content-length"), "3");
    EXPECT_EQ(response.cookie_string(), "a=1;");
    EXPECT_EQ(http_wire::find_header(response, "Location"), nullptr);
}
