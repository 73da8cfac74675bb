/*
 * Checks the proxy's HTTP response record: stock error replies, status lines, body and header
 * setters, the parsing of upstream header lines with cookie collection, the attachment file name
 * and the per-kind reply skeletons. The helpers turn the scatter buffers from to_buffers and
 * header_buffers into strings. A test can then check both how the serialized reply is split into
 * pieces and the joined wire text. Each test builds its own reply, from stock_reply, from
 * response_for_type or as a local value, so no test depends on another.
 */
#include "proxy/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vp = velquor::proxy;

namespace {

// Copies exactly size() bytes from the buffer, so embedded NUL bytes survive. The buffer is only a
// view, so this must run while the reply it points into is unchanged.
std::string piece(const boost::asio::const_buffer& b) {
    return std::string(static_cast<const char*>(b.data()), b.size());
}

// Keeps one string per buffer, so tests can see where the serializer splits the name, the ": "
// separator, the value and the line end.
std::vector<std::string> pieces(const std::vector<boost::asio::const_buffer>& buffers) {
    std::vector<std::string> out;
    for (const auto& b : buffers) out.push_back(piece(b));
    return out;
}

// Concatenates every buffer into the text that would go out on the wire, for tests that look for
// substrings rather than the split.
std::string joined(const std::vector<boost::asio::const_buffer>& buffers) {
    std::string out;
    for (const auto& b : buffers) out += piece(b);
    return out;
}

// The stock 400 body. The first test asserts its 89 bytes, so the hard-coded "89" Content-Length
// stays in step with this text.
const std::string bad_request_body =
    "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
// The stock 500 body. The table below also expects it for 206, 418 and 0, which have no stock text
// of their own.
const std::string internal_error_body =
    "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1></body></html>";

}  // namespace

// Each header becomes four pieces (name, ": ", value, CRLF) after the status line, followed by the
// blank line and the body. The headers appear in name order: Connection, Content-Length,
// Content-Type.
TEST(ReplyTest, StockBadRequestBuffersInOrder) {
    auto reply = vp::response_t::stock_reply(400);
    // If the body literal is edited, this assertion fails before the less obvious mismatch of the
    // "89" piece.
    ASSERT_EQ(bad_request_body.size(), 89u);
    EXPECT_EQ(reply->status, 400);

    const std::vector<std::string> expected = {
        "HTTP/1.1 400 Bad Request\r\n",
        "Connection", ": ", "close", "\r\n",  // every reply of the proxy ends its connection
        "Content-Length", ": ", "89", "\r\n",
        "Content-Type", ": ", "text/html", "\r\n",
        "\r\n",
        bad_request_body,
    };
    EXPECT_EQ(pieces(reply->to_buffers()), expected);
    // header_buffers yields the same pieces as to_buffers except the final body buffer.
    EXPECT_EQ(pieces(reply->header_buffers()), std::vector<std::string>(expected.begin(), expected.end() - 1));

    // The buffers point into the record: a change of a value shows in new buffers.
    reply->set_header("Content-Type", "text/plain");
    // set_header overwrites the stored value, and buffers taken after the change show it.
    EXPECT_NE(joined(reply->to_buffers()).find("Content-Type: text/plain\r\n"), std::string::npos);
}

// The status line and the stock body are chosen separately. 206 gets its own line but the 500
// body, 200 gets an empty body, and 418 and 0 fall back to the 500 line.
TEST(ReplyTest, StatusLinesAndStockBodies) {
    struct row {
        int code;
        const char* line;
        std::string body;
    };
    const row rows[] = {
        {200, "HTTP/1.1 200 OK\r\n", ""},
        {201, "HTTP/1.1 201 Created\r\n",
         "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>"},
        {204, "HTTP/1.1 204 No Content\r\n",
         "<html><head><title>No Content</title></head><body><h1>204 No Content</h1></body></html>"},
        {206, "HTTP/1.1 206 Partial Content\r\n", internal_error_body},
        {302, "HTTP/1.1 302 Moved Temporarily\r\n",
         "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved Temporarily</h1></body></html>"},
        {404, "HTTP/1.1 404 Not Found\r\n",
         "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>"},
        {500, "HTTP/1.1 500 Internal Server Error\r\n", internal_error_body},
        {503, "HTTP/1.1 503 Service Unavailable\r\n",
         "<html><head><title>Service Unavailable</title></head><body><h1>503 Service Unavailable</h1></body></html>"},
        {405, "HTTP/1.1 405 Method Not Allowed\r\n",
         "<html><head><title>Method Not Allowed</title></head><body><h1>405 Method Not Allowed</h1></body></html>"},
        {508, "HTTP/1.1 508 Loop Detected\r\n",
         "<html><head><title>Loop Detected</title></head><body><h1>508 Loop Detected</h1></body></html>"},
        {418, "HTTP/1.1 500 Internal Server Error\r\n", internal_error_body},
        {0, "HTTP/1.1 500 Internal Server Error\r\n", internal_error_body},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(vp::status_line(r.code), r.line);
        auto reply = vp::response_t::stock_reply(r.code);
        // The status field keeps the requested code even when the line text falls back: 418 stays
        // 418 while the line reads 500.
        EXPECT_EQ(reply->status, r.code);
        EXPECT_EQ(std::string(reply->content.begin(), reply->content.end()), r.body);
        // Content-Length is the body size as decimal text, for example "0" for 200 and "89" for
        // 400.
        EXPECT_EQ(reply->header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(reply->header("Content-Type"), "text/html");
        const auto buffers = reply->to_buffers();
        EXPECT_EQ(piece(buffers.front()), r.line);
        // An empty body gives no content buffer: the last buffer is the blank line.
        EXPECT_EQ(piece(buffers.back()), r.body.empty() ? "\r\n" : r.body);
    }
}

// set_content appends rather than replaces. Three calls of 3, 4 and 2 bytes give 9 bytes with two
// NULs, and Content-Length counts the whole body.
TEST(ReplyTest, SetContentAppendsAndCountsWholeBody) {
    vp::response_t reply;
    reply.set_content("abc");
    // The explicit length of 4 keeps the embedded NUL, which a plain char pointer would cut off.
    reply.set_content(std::string("de\0f", 4));
    const char raw[] = {'\0', 'x'};
    reply.set_content(raw, sizeof raw);
    EXPECT_EQ(std::string(reply.content.begin(), reply.content.end()), std::string("abcde\0f\0x", 9));
    EXPECT_EQ(reply.header("Content-Length"), "9");

    // set_content_length writes the given count regardless of the body. The value is above 32 bits
    // to show it is not narrowed.
    reply.set_content_length(123456789012ull);
    EXPECT_EQ(reply.header("Content-Length"), "123456789012");
}

// Header names match exactly, case included. A second set_header overwrites the first. header()
// returns the given fallback, or "" when there is none, for an absent name.
TEST(ReplyTest, HeaderLookupIsExact) {
    vp::response_t reply;
    reply.set_header("Content-Type", "a");
    reply.set_header("Content-Type", "b");
    EXPECT_TRUE(reply.has_header("Content-Type"));
    EXPECT_FALSE(reply.has_header("content-type"));
    EXPECT_EQ(reply.header("Content-Type", "x"), "b");
    EXPECT_EQ(reply.header("content-type", "x"), "x");
    EXPECT_EQ(reply.header("Missing"), "");
}

// A line needs a colon directly followed by a space. Every rejected line leaves both headers and
// cookies empty.
TEST(ReplyTest, ParseHeadersRejectsMalformedLines) {
    for (const char* line : {"", "a", "Name:value", "Name value", "Name :value", ":"}) {
        SCOPED_TRACE(line);
        vp::response_t reply;
        EXPECT_FALSE(reply.parse_headers(line));
        EXPECT_TRUE(reply.headers.empty());
        EXPECT_TRUE(reply.cookies.empty());
    }

    vp::response_t reply;
    EXPECT_TRUE(reply.parse_headers(": "));  // two characters with the separator: an empty name
    // The split happens at the first ": ", so a later ": " stays inside the value.
    EXPECT_TRUE(reply.parse_headers("Location: http://h/a: b"));
    EXPECT_EQ(reply.header("Location"), "http://h/a: b");
    EXPECT_TRUE(reply.parse_headers("Content-Length: 10"));
    // A repeated name replaces the earlier value: 10 becomes 20.
    EXPECT_TRUE(reply.parse_headers("Content-Length: 20"));
    EXPECT_EQ(reply.header("Content-Length"), "20");
    EXPECT_TRUE(reply.cookies.empty());
}

// The Set-Cookie name is matched case-insensitively for cookie collection. Each cookie is the
// value up to and including its first ';', so "a=1; path=/" yields "a=1;". cookie_string joins the
// cookies with single spaces.
TEST(ReplyTest, SetCookieInAnyCaseCollectsCookies) {
    vp::response_t reply;
    EXPECT_EQ(reply.cookie_string(), "");

    EXPECT_TRUE(reply.parse_headers("Set-Cookie: a=1; path=/"));
    EXPECT_TRUE(reply.parse_headers("SET-COOKIE: b=2; HttpOnly"));
    EXPECT_EQ(reply.cookies, (std::vector<std::string>{"a=1;", "b=2;"}));
    EXPECT_EQ(reply.cookie_string(), "a=1; b=2;");
    // Stored under the name as written.
    EXPECT_EQ(reply.header("Set-Cookie"), "a=1; path=/");
    EXPECT_EQ(reply.header("SET-COOKIE"), "b=2; HttpOnly");

    // A later line of the same name replaces the header value; cookies accumulate.
    EXPECT_TRUE(reply.parse_headers("set-cookie: c=3; path=/"));
    EXPECT_TRUE(reply.parse_headers("set-cookie: d=4; path=/x"));
    EXPECT_EQ(reply.header("set-cookie"), "d=4; path=/x");
    EXPECT_EQ(reply.cookie_string(), "a=1; b=2; c=3; d=4;");
}

// The header is stored even when no cookie is taken. Names that only contain or extend
// "Set-Cookie" collect nothing.
TEST(ReplyTest, SetCookieEdgeValues) {
    vp::response_t reply;
    EXPECT_TRUE(reply.parse_headers("set-cookie: session=xyz"));  // no ";": the whole value
    EXPECT_TRUE(reply.parse_headers("set-cookie: "));             // empty value: no cookie
    EXPECT_TRUE(reply.parse_headers("Set-Cookies: z=9;"));        // not the same name
    EXPECT_TRUE(reply.parse_headers("X-Set-Cookie: y=8;"));
    EXPECT_EQ(reply.cookies, std::vector<std::string>{"session=xyz"});
    EXPECT_EQ(reply.cookie_string(), "session=xyz");
    // The empty value of the second line replaced "session=xyz" in the header, although the cookie
    // list kept it.
    EXPECT_EQ(reply.header("set-cookie"), "");
    EXPECT_TRUE(reply.has_header("set-cookie"));
}

// The name is the text after "filename=" up to the next ';' or the end. Quotes are kept,
// "attachment" is not required, and "Filename=" with a capital letter is not matched.
TEST(ReplyTest, AttachmentFileName) {
    const struct {
        const char* disposition;  // nullptr: no header
        const char* name;
    } rows[] = {
        {nullptr, ""},
        {"attachment", ""},
        {"attachment; filename=123.ts", "123.ts"},
        {"attachment; filename=123.ts; size=5", "123.ts"},
        {"attachment; filename=\"77.ts\"", "\"77.ts\""},
        {"attachment; filename=", ""},
        {"filename=a;b;c", "a"},
        {"attachment; Filename=x.ts", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.disposition ? r.disposition : "(none)");
        vp::response_t reply;
        if (r.disposition) reply.set_header("Content-Disposition", r.disposition);
        EXPECT_EQ(reply.attachment_file_name(), r.name);
    }
}

// Each listed kind gives a 200 reply with no body and exactly four headers. Only Content-Type and
// Cache-Control vary. 604800 seconds is 7 × 24 × 3600, that is one week.
TEST(ReplyTest, ResponseForType) {
    const struct {
        unsigned kind;
        const char* type;
        const char* cache;
    } rows[] = {
        {1, "text/plain", "no-cache"},
        {2, "video/MP2T", "no-cache"},
        {3, "application/x-mpegURL", "max-age=5, public"},
        {4, "application/x-mpegURL", "max-age=5, public"},
        {5, "video/MP2T", "max-age=604800, public"},
        {7, "text/html", "no-cache"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        auto reply = vp::response_for_type(static_cast<vp::request_kind>(r.kind));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(reply->content.empty());
        // There is no Content-Length among the four headers, unlike the stock replies.
        EXPECT_EQ(reply->headers.size(), 4u);
        EXPECT_EQ(reply->header("Connection"), "close");
        EXPECT_EQ(reply->header("Content-Type"), r.type);
        EXPECT_EQ(reply->header("Accept-Ranges"), "bytes");
        EXPECT_EQ(reply->header("Cache-Control"), r.cache);
        // The headers serialize in name order, Accept-Ranges, Cache-Control, Connection,
        // Content-Type, and the text ends at the blank line because the body is empty.
        EXPECT_EQ(joined(reply->to_buffers()), std::string("HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nCache-Control: ") +
                                                   r.cache + "\r\nConnection: close\r\nContent-Type: " + r.type +
                                                   "\r\n\r\n");
    }
    // Kinds without a skeleton get the stock 400 reply.
    for (unsigned kind : {0u, 6u, 8u, 1000u}) {
        SCOPED_TRACE(kind);
        // Values outside the listed kinds, including ones cast from numbers beyond the named
        // values, still get a reply object rather than null.
        auto reply = vp::response_for_type(static_cast<vp::request_kind>(kind));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(std::string(reply->content.begin(), reply->content.end()), bad_request_body);
    }
}

// reset clears the status, headers, cookies and body together.
TEST(ReplyTest, ResetEmptiesEverything) {
    auto reply = vp::response_t::stock_reply(404);
    reply->parse_headers("Set-Cookie: a=1;");
    reply->reset();
    EXPECT_EQ(reply->status, 0);
    EXPECT_TRUE(reply->headers.empty());
    EXPECT_TRUE(reply->cookies.empty());
    EXPECT_TRUE(reply->content.empty());
    // With status 0 the line falls back to the 500 text. With no headers and no body, only the
    // blank line follows.
    EXPECT_EQ(pieces(reply->to_buffers()), (std::vector<std::string>{"HTTP/1.1 500 Internal Server Error\r\n", "\r\n"}));
}
