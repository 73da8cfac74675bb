// Where a relayed reply's body ends, and the pool of idle upstream connections.
#include "proxy/http_wire.hpp"
#include "proxy/reply_framing.hpp"
#include "proxy/upstream_pool.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace velquor::proxy;

namespace {

// Splits the head at its first CRLF. The status line gives the status, and the header lines after
// it fill parsed. The status line text also goes to reply_framing::of, so the HTTP version and
// kept_alive can decide reuse. For example, HTTP/1.0 without Connection: Keep-Alive is not
// reusable.
reply_framing framing_of(const std::string& method, const std::string& head, bool kept_alive = true) {
    response_t parsed;
    const std::size_t end = head.find("\r\n");
    parsed.status = http_wire::parse_status_line(head.substr(0, end));
    http_wire::parse_header_lines(head, end + 2, parsed);
    return reply_framing::of(method, head.substr(0, end), parsed, kept_alive);
}

}  // namespace

TEST(ReplyFraming, KindAndReuseFromTheHead) {
    using kind = reply_framing::kind;
    // A length that is not a number, or a transfer coding list not ending in plain chunked, makes
    // the body run until close. Chunked wins over Content-Length. HEAD, 304 and 204 replies are
    // empty and end at once, whatever length they state.
    const struct {
        const char* method;
        const char* head;
        bool kept_alive;
        kind type;
        bool ended;     // at once, before any body byte
        bool reusable;  // once ended
    } cases[] = {
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, kind::length, false, true},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, kind::length, true, true},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n", true, kind::length, false, false},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", false, kind::length, false, false},
        {"GET", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", true, kind::length, false, false},
        {"GET", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: Keep-Alive\r\n\r\n", true, kind::length, false,
         true},
        {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", true, kind::until_close, false, false},
        {"GET", "HTTP/1.1 200 OK\r\n\r\n", true, kind::until_close, false, false},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 9\r\n\r\n", true, kind::chunked, false,
         true},
        {"GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", true, kind::until_close, false, false},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true, kind::empty, true, true},
        {"GET", "HTTP/1.1 304 Not Modified\r\nETag: x\r\n\r\n", true, kind::empty, true, true},
        {"GET", "HTTP/1.1 204 No Content\r\n\r\n", true, kind::empty, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.head);
        reply_framing f = framing_of(c.method, c.head, c.kept_alive);
        EXPECT_EQ(f.type(), c.type);
        EXPECT_EQ(f.ended(), c.ended);
        // A body that has not ended gets five bytes. That ends every length-5 body exactly, but
        // never an until-close body, which ends only at close.
        if (!f.ended()) f.consume("hello", 5);
        if (c.type == kind::length) {
            EXPECT_TRUE(f.ended());
        }
        // Reuse is only ever reported once the body has ended, so the expected value is the row's
        // flag and ended together.
        EXPECT_EQ(f.reusable(), c.reusable && f.ended());
    }
}

// limit caps a read at the bytes still owed: 10 at first, then 6 after 4. A length body is
// counted, not read, so a null pointer serves here.
TEST(ReplyFraming, ALengthIsNeverReadPastAndBytesAfterItSpoilTheConnection) {
    reply_framing f = framing_of("GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(f.limit(64000), 10u);
    EXPECT_EQ(f.consume(nullptr, 4), 4u);
    EXPECT_EQ(f.limit(64000), 6u);
    // With 6 bytes owed, consume takes 6 of the 9 offered and returns 6. The 3 extra bytes mean
    // the connection holds unasked data, so it is not reusable.
    EXPECT_EQ(f.consume("0123456789", 9), 6u);  // three bytes past the end
    EXPECT_TRUE(f.ended());
    EXPECT_FALSE(f.reusable());

    // A close after 4 of 10 bytes leaves the body cut short: not ended and not reusable.
    reply_framing cut = framing_of("GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
    cut.consume(nullptr, 4);
    cut.closed();
    EXPECT_FALSE(cut.ended());
    EXPECT_FALSE(cut.reusable());
}

TEST(ReplyFraming, ChunkedBodiesEndAfterTheLastChunkAndTrailerHoweverTheyAreSplit) {
    // The body holds a chunk with an extension, a chunk of hex size 1A (26 bytes), the last chunk
    // 0 and one trailer line. Pieces of 1, 3 and 7 bytes split size lines, data and CRLFs at
    // different points.
    const std::string body = "5;name=v\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: t\r\n\r\n";
    for (std::size_t piece : {body.size(), std::size_t(1), std::size_t(3), std::size_t(7)}) {
        SCOPED_TRACE(piece);
        reply_framing f = framing_of("GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        std::size_t taken = 0;
        // The body must not end before its last piece, and consume must take every byte offered.
        for (std::size_t at = 0; at < body.size(); at += piece) {
            EXPECT_FALSE(f.ended());
            const std::size_t n = std::min(piece, body.size() - at);
            taken += f.consume(body.data() + at, n);
        }
        EXPECT_EQ(taken, body.size());
        EXPECT_TRUE(f.ended());
        EXPECT_TRUE(f.reusable());
    }

    // Bytes after the end stay out; a broken chunk line makes the body run to the close.
    reply_framing extra = framing_of("GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string more = "0\r\n\r\nGARBAGE";
    // Only "0\r\n\r\n", 5 bytes, is taken. GARBAGE stays out but spoils reuse.
    EXPECT_EQ(extra.consume(more.data(), more.size()), 5u);
    EXPECT_TRUE(extra.ended());
    EXPECT_FALSE(extra.reusable());
    reply_framing broken = framing_of("GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // "zz" is not a hex size, so the framing switches to until close and takes every byte. It ends
    // only at closed and is never reusable.
    const std::string bad = "zz\r\nhello";
    EXPECT_EQ(broken.consume(bad.data(), bad.size()), bad.size());
    EXPECT_EQ(broken.type(), reply_framing::kind::until_close);
    broken.closed();
    EXPECT_TRUE(broken.ended());
    EXPECT_FALSE(broken.reusable());
}

namespace {

// A connected pair: the first end goes to the pool, the second plays upstream.
struct socket_pair {
    // The destructor closes only the upstream end. The pool end is left to the pool, or to the
    // test once it takes the end back.
    socket_pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
    ~socket_pair() {
        if (ends[1] >= 0) ::close(ends[1]);
    }
    int ends[2] = {-1, -1};
};

}  // namespace

// At most 2 idle connections per host, 3 in all, each kept for under 1000 ms.
TEST(UpstreamPool, GivesBackOpenSilentConnectionsOfTheSameHostWithinTheIdleTime) {
    upstream_pool::limits bounds;
    bounds.per_host = 2;
    bounds.total = 3;
    bounds.idle = std::chrono::milliseconds(1000);
    upstream_pool pool(bounds);
    const auto t0 = upstream_pool::clock::now();

    socket_pair a, b, closed, talking;
    pool.put("h:80", a.ends[0], t0);
    EXPECT_EQ(pool.take("other:80", t0), -1);
    EXPECT_EQ(pool.take("h:80", t0), a.ends[0]);
    EXPECT_EQ(pool.take("h:80", t0), -1);

    // A connection its peer closed, or one with bytes nobody asked for, is dropped.
    pool.put("h:80", a.ends[0], t0);
    // The peer end is closed below, so take finds end of stream on this one and drops it instead
    // of giving it out.
    pool.put("h:80", closed.ends[0], t0);
    ::close(closed.ends[1]);
    closed.ends[1] = -1;
    EXPECT_EQ(pool.take("h:80", t0), a.ends[0]);
    pool.put("h:80", talking.ends[0], t0);
    EXPECT_EQ(::write(talking.ends[1], "x", 1), 1);
    // The unread byte on talking makes take drop it, so the pool ends empty.
    EXPECT_EQ(pool.take("h:80", t0), -1);
    EXPECT_EQ(pool.size(), 0u);

    // Bounded per host and in all (the oldest goes), and by the idle time.
    socket_pair c, d, e;
    pool.put("h:80", a.ends[0], t0);
    pool.put("h:80", b.ends[0], t0);
    // A third connection for h is over the per-host limit of 2, so the oldest, a, is closed out.
    pool.put("h:80", c.ends[0], t0);  // a goes
    pool.put("g:80", d.ends[0], t0 + std::chrono::milliseconds(500));
    // The fourth connection in all is over the total of 3, so the oldest left, b, goes. That
    // leaves c, d and e.
    pool.put("g:80", e.ends[0], t0 + std::chrono::milliseconds(500));  // b goes
    EXPECT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool.take("h:80", t0), c.ends[0]);
    EXPECT_EQ(pool.take("h:80", t0), -1);
    ::close(c.ends[0]);
    // d and e were put at 500 ms; at 1500 ms they have been idle 1000 ms, which is not within the
    // limit, so both are dropped and size is 0.
    EXPECT_EQ(pool.take("g:80", t0 + std::chrono::milliseconds(1500)), -1);  // past the idle time
    EXPECT_EQ(pool.size(), 0u);
}
