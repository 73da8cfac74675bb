// The relay on a server with an ephemeral port, against loopback upstreams and
// against nginx serving a real HLS set that ffprobe plays through the relay.
#include "proxy/hls_cache.hpp"
#include "proxy/hls_proxy.hpp"
#include "proxy/http_wire.hpp"
#include "proxy/server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/nginx_process.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

using namespace velquor::proxy;
using vqtest::httpExchange;
using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;
using vqtest::rawReply;
using vqtest::makeReply;
using vqtest::parseReply;

namespace {

// Passed to config.ignore_querys in start(). The cache test requests a segment with "vqproxy" and
// "token" in its query, yet expects a hit on a file named from the address without them.
const std::vector<std::string> DEFAULT_KEYS = {"token", "e",       "user",        "os",
                                               "hdnts", "vqproxy", "vqbandwidth", "vquseragent"};

// Returns whether done became true within the given time, which defaults to 20 seconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return vqtest::waitFor(done, within);
}

// Extra header lines are appended with CRLF, and a blank line ends the head. Concatenating two
// results therefore gives pipelined requests on one connection.
std::string get(const std::string& target, const std::vector<std::string>& lines = {}) {
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    return text + "\r\n";
}

// Restarts the search at the next position, so overlapping matches count too. Callers pass header
// names without their first letter, such as "onnection:", so that both letter cases are counted.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A body whose every position tells where it is.
std::string pattern(std::size_t size) {
    std::string body(size, '\0');
    // i*7 alone repeats every 256 bytes. Adding i/251 shifts the cycle every 251 bytes, so a chunk
    // that is duplicated, dropped or misplaced changes the comparison.
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return body;
}

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor binds to port 0 so the OS picks a free port. It is closed on return, which
    // leaves that port with no listener.
    return a.local_endpoint().port();
}

// A player connection driven by hand: it sends a request and reads only when
// told, with a small receive window so that a player that does not read stalls soon.
std::unique_ptr<vqtest::LoopbackConnection> raw_player(unsigned short port, const std::string& request) {
    // The second argument sets a 4096-byte receive window, so a player that never reads fills it
    // quickly and stalls the relay's writes.
    auto player = std::make_unique<vqtest::LoopbackConnection>(port, 4096);
    player->send(request);
    return player;
}

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { start(2); }
    // The idle time-out is set through a static call, so it is restored here so that a test which
    // shortens it does not affect later tests.
    void TearDown() override {
        if (srv) srv->stop();
        hls_proxy::set_idle_timeout(hls_proxy::default_idle_timeout);
    }
    // Can be called again to restart the server with another pool size. Port "0" lets the OS
    // choose, local_port reads the choice back, and the cache lives in the test's temporary
    // folder.
    void start(std::size_t pool) {
        if (srv) srv->stop();
        config.interface = "127.0.0.1";
        config.port = "0";
        config.pool_size = pool;
        config.cache_path = folder.path();
        config.ignore_querys = DEFAULT_KEYS;
        srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
        srv->run();
        port = srv->local_port();
        ASSERT_NE(port, 0);
    }
    // Null when there is no current stream or it is not an hls_proxy.
    std::shared_ptr<hls_proxy> relay() { return std::dynamic_pointer_cast<hls_proxy>(srv->current_stream()); }
    std::string exchange(const std::string& request, std::chrono::milliseconds limit = vqtest::patience(std::chrono::seconds(20))) {
        return httpExchange(port, request, limit);
    }

    // Declared first, so it is destroyed after the server that uses it as the cache path.
    vqtest::TempDir folder{"vq-relay-"};
    config_t config;
    std::shared_ptr<server> srv;
    unsigned short port = 0;
};

}  // namespace

// The first request's target, including vqproxy, token and vquseragent, goes upstream unchanged,
// and vquseragent is percent-decoded into the User-Agent. Set-Cookie lines in either letter case
// are gathered into "a=1; b=2;", with their path and HttpOnly attributes dropped.
TEST_F(RelayTest, RequestsGoUpstreamAsSentWithTheRelaysCookiesAndUserAgent) {
    LoopbackServer upstream([](const LoopbackRequest& r) {
        // rfind with position 0 works as a starts-with test.
        if (r.target.rfind("/live/ch1/index.m3u8", 0) == 0)
            return rawReply(makeReply(200, "#EXTM3U\n", {"Set-Cookie: a=1; path=/", "set-cookie: b=2; HttpOnly"}));
        return rawReply(makeReply(200, "ok " + r.target));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string first = "/live/ch1/index.m3u8?vqproxy=" + host + "&token=x&vquseragent=Agent%2F2";
    auto reply = parseReply(exchange(get(first, {"User-Agent: Player/1", "Connection: keep-alive"})));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "#EXTM3U\n");
    auto session = relay();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->host(), host);
    EXPECT_EQ(session->cookies(), "a=1; b=2;");

    // A request without "vqproxy" joins the relay; the relay's cookies and user
    // agent replace the player's, whatever their letter case.
    reply = parseReply(exchange(get("/live/ch1/seg1.ts", {"user-agent: Player/1", "cookie: mine=1"})));
    // This upstream echoes the target, so the body shows the request went to the same host without
    // a vqproxy key.
    EXPECT_EQ(reply.body, "ok /live/ch1/seg1.ts");
    EXPECT_EQ(relay(), session);

    const auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, first);
    EXPECT_EQ(seen[0].headers.at("host"), host);
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Agent/2");
    EXPECT_EQ(seen[0].headers.at("connection"), "keep-alive");  // the relay's own, once
    // Counting "onnection:" finds both letter cases, so this proves the player's Connection line
    // was not passed on next to the relay's own.
    EXPECT_EQ(count(seen[0].head, "onnection:"), 1u);
    EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
    EXPECT_EQ(seen[1].target, "/live/ch1/seg1.ts");
    EXPECT_EQ(seen[1].headers.at("cookie"), "a=1; b=2;");
    EXPECT_EQ(seen[1].headers.at("user-agent"), "Agent/2");
    EXPECT_EQ(count(seen[1].head, "ookie:"), 1u);
    // Both spellings are added together, because the player sent "user-agent" in lower case.
    EXPECT_EQ(count(seen[1].head, "ser-agent:") + count(seen[1].head, "ser-Agent:"), 1u);

    // Another host replaces the relay; the old one is released.
    LoopbackServer other([](const LoopbackRequest&) { return rawReply(makeReply(200, "other")); });
    std::weak_ptr<hls_proxy> old = session;
    // Drops the test's own reference, so that only the server's reference can keep the old relay
    // alive and its expiry proves release.
    session.reset();
    reply = parseReply(exchange(get("/x.ts?vqproxy=127.0.0.1:" + std::to_string(other.port()))));
    EXPECT_EQ(reply.body, "other");
    EXPECT_NE(relay().get(), nullptr);
    EXPECT_TRUE(eventually([&] { return old.expired(); }));
    // Still two, because the request naming the other host never reached the first upstream.
    EXPECT_EQ(upstream.requestCount(), 2u);
}

// The reply goes to the player as it came, but for its connection: the relay
// closes it after the reply and says so ("Connection: close" in place of
// upstream's own connection lines).
TEST_F(RelayTest, UpstreamRepliesOfAnyStatusReachThePlayerAsTheyCame) {
    // Upstream's Connection and Keep-Alive lines are removed, and this line is placed last in the
    // head, just before the body. Status lines, including HTTP/1.0, other headers and chunked
    // bodies pass through byte for byte.
    const std::string close = "Connection: close\r\n\r\n";
    struct Case {
        int code;
        std::string sent;
        std::string received;
    } cases[] = {
        {404, "HTTP/1.1 404 Not Found\r\nX-Upstream: 404\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found",
         "HTTP/1.1 404 Not Found\r\nX-Upstream: 404\r\nContent-Length: 9\r\n" + close + "not found"},
        {403, "HTTP/1.1 403 Forbidden\r\nX-Upstream: 403\r\nContent-Type: text/plain\r\n\r\nno entry",
         "HTTP/1.1 403 Forbidden\r\nX-Upstream: 403\r\nContent-Type: text/plain\r\n" + close + "no entry"},
        {500, "HTTP/1.0 500 Internal Server Error\r\nX-Upstream: 500\r\n\r\nbroken",
         "HTTP/1.0 500 Internal Server Error\r\nX-Upstream: 500\r\n" + close + "broken"},
        {301, "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n" + close},
        {307, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nmove",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n" + close + "move"},
        {304, "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n", "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n" + close},
        {200, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + close + "5\r\nhello\r\n0\r\n\r\n"},
        // Upstream keeps its connection for the relay; the player's does not stay.
        {200, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\nContent-Length: 2\r\n\r\nok",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + close + "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A fresh upstream for each case. The lambda captures c by reference, and c outlives the
        // server, which is destroyed at the end of the iteration.
        LoopbackServer upstream([&](const LoopbackRequest&) { return rawReply(c.sent); });
        const std::string bytes = exchange(get("/s/a.ts?vqproxy=127.0.0.1:" + std::to_string(upstream.port())));
        EXPECT_EQ(bytes, c.received);
        // One request per case, so neither error statuses nor the 301 and 307 redirects cause a
        // retry or a follow.
        EXPECT_EQ(upstream.requestCount(), 1u);
    }
}

// The player learns from the reply that its connection ends there, whatever
// it asked for, and the connection does end after the body: a player that
// asked to close it, and one that sent a second request on it at once (the
// second is not answered; a player told "close" sends it again on a new connection).
TEST_F(RelayTest, ThePlayerIsToldItsConnectionClosesAfterTheReplyAndItDoes) {
    // Echoes the target as the body and keeps its connection open, so any closing the player sees
    // comes from the relay.
    LoopbackServer upstream([](const LoopbackRequest& r) {
        LoopbackReply reply = rawReply("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: " +
                                       std::to_string(r.target.size()) + "\r\n\r\n" + r.target);
        reply.keep = true;
        return reply;
    });
    const std::string host = "vqproxy=127.0.0.1:" + std::to_string(upstream.port());
    const struct {
        const char* name;
        std::string sent;
    } players[] = {
        {"asks to close", get("/s/1.ts?" + host, {"Connection: close"})},
        {"asks to keep", get("/s/1.ts?" + host, {"Connection: keep-alive"})},
        {"sends two at once", get("/s/1.ts?" + host) + get("/s/2.ts?" + host)},
    };
    for (const auto& p : players) {
        SCOPED_TRACE(p.name);
        const std::size_t before = upstream.requestCount();
        vqtest::LoopbackConnection player(port);
        ASSERT_TRUE(player.send(p.sent));
        // Succeeds only once the relay closes the connection, since the upstream connection stays
        // open.
        ASSERT_TRUE(player.readToEnd(vqtest::patience(std::chrono::seconds(20))));  // the relay closed it
        const std::string body = "/s/1.ts?" + host;
        // Only the first request is answered, even when a second one was pipelined behind it.
        EXPECT_EQ(player.received(), "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"
                                     "Connection: close\r\n\r\n" + body);
        EXPECT_EQ(upstream.requestCount(), before + 1);
    }
}

// A player that sent its next requests with the first (more bytes than the
// first request's read takes), then reads a large reply slowly: the reply is
// still on its way when the relay is done with it, and the connection's end
// must come after the reply's last byte, not cut it.
TEST_F(RelayTest, APlayerThatSentItsNextRequestAheadGetsTheWholeReplyThenTheEnd) {
    // A 4 MiB body against a 64 KiB receive window keeps the reply in flight long after the relay
    // has read everything from upstream. The 2000-byte cookies make the pipelined bytes outrun a
    // single request read.
    const std::string body = pattern(4 * 1024 * 1024);
    LoopbackServer upstream([&](const LoopbackRequest&) { return rawReply(makeReply(200, body)); });
    const std::string host = "vqproxy=127.0.0.1:" + std::to_string(upstream.port());
    vqtest::LoopbackConnection player(port, 64 * 1024);
    const std::string cookie = "Cookie: c=" + std::string(2000, 'c');
    ASSERT_TRUE(player.send(get("/s/1.ts?" + host) + get("/s/2.ts?" + host, {cookie}) + get("/s/3.ts?" + host, {cookie})));
    const std::size_t step = 128 * 1024;
    // Reads in 128 KiB steps with 20 ms pauses to slow the player down. The loop ends when
    // readAtLeast fails, either because the connection closed or because of a time-out.
    for (std::size_t want = step; player.readAtLeast(want, vqtest::patience(std::chrono::seconds(10))); want += step)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(player.readToEnd(vqtest::patience(std::chrono::seconds(10))));
    // The connection must end with an orderly close, not a reset. A reset could throw away reply
    // bytes that the player had not yet read.
    EXPECT_FALSE(player.reset());
    const auto reply = parseReply(player.received());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), body.size());
    EXPECT_TRUE(reply.body == body);
    EXPECT_EQ(upstream.requestCount(), 1u);
}

// A 302 is followed even to another host. The Host header names the new host, the cookie set by
// the 302 is sent, and the percent-encoded path is kept as written.
TEST_F(RelayTest, A302IsFollowedToItsLocationOtherRedirectsAreNot) {
    LoopbackServer target([](const LoopbackRequest& r) { return rawReply(makeReply(200, "moved " + r.target)); });
    const std::string target_host = "127.0.0.1:" + std::to_string(target.port());
    LoopbackServer upstream([&](const LoopbackRequest& r) {
        if (r.target.rfind("/abs", 0) == 0)
            return rawReply(makeReply(302, "", {"Location: http://" + target_host + "/other/x%20y.ts?k=1",
                                            "Set-Cookie: c=3; path=/"}));
        if (r.target.rfind("/rel", 0) == 0) return rawReply(makeReply(302, "", {"Location: /here/y.ts"}));
        if (r.target.rfind("/tls", 0) == 0)
            return rawReply(makeReply(302, "", {"Location: https://" + target_host + "/z"}));
        if (r.target.rfind("/loop", 0) == 0) return rawReply(makeReply(302, "", {"Location: /loop"}));
        return rawReply(makeReply(200, "here " + r.target));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());

    auto reply = parseReply(exchange(get("/abs/a.ts?vqproxy=" + host)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "moved /other/x%20y.ts?k=1");
    ASSERT_EQ(target.requestCount(), 1u);
    EXPECT_EQ(target.requests()[0].headers.at("host"), target_host);
    EXPECT_EQ(target.requests()[0].headers.at("cookie"), "c=3;");  // set by the 302 itself

    // This request has no vqproxy, so it joins the existing relay, and the relative Location
    // resolves against that relay's host.
    reply = parseReply(exchange(get("/rel/a.ts")));
    EXPECT_EQ(reply.body, "here /here/y.ts");

    // A location the relay cannot fetch, and a redirect loop, reach the player.
    reply = parseReply(exchange(get("/tls/a.ts")));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.header("Location"), "https://" + target_host + "/z");
    const std::size_t before = upstream.requestCount();
    reply = parseReply(exchange(get("/loop")));
    EXPECT_EQ(reply.status, 302);
    // The first request plus one for each followed redirect, after which the last 302 is handed to
    // the player.
    EXPECT_EQ(upstream.requestCount() - before, http_wire::max_redirects + 1);
}

TEST_F(RelayTest, AnUpstreamThatCannotBeReachedGets502) {
    // A refused connection and a reply that is not HTTP both give the player a 502.
    auto reply = parseReply(exchange(get("/a.ts?vqproxy=127.0.0.1:" + std::to_string(closed_port()))));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 502);
    LoopbackServer garbage([](const LoopbackRequest&) { return rawReply("SSH-2.0-nothing\r\n\r\n"); });
    reply = parseReply(exchange(get("/a.ts?vqproxy=127.0.0.1:" + std::to_string(garbage.port()))));
    EXPECT_EQ(reply.status, 502);
}

TEST_F(RelayTest, LargeBodiesArriveWholeAndInOrder) {
    // The extra 17 bytes keep the size off any power-of-two boundary. At 100000 bytes per piece,
    // the paced run sends 31 full pieces and a final one of 45745 bytes.
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    LoopbackServer upstream([&](const LoopbackRequest& r) {
        LoopbackReply out = rawReply(makeReply(200, body, {"Content-Type: video/MP2T"}));
        if (r.target.rfind("/paced", 0) == 0) {
            out.piece = 100000;
            out.pause = std::chrono::milliseconds(1);
        }
        return out;
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    for (const char* path : {"/fast/a.ts", "/paced/a.ts"}) {
        SCOPED_TRACE(path);
        auto reply = parseReply(exchange(get(std::string(path) + "?vqproxy=" + host)));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), body.size());
        EXPECT_TRUE(reply.body == body);
    }
}

TEST_F(RelayTest, APlayerThatStopsReadingHoldsUpNoOtherRequest) {
    // With one pool thread, a write that blocks on the stalled player would starve the three small
    // requests that follow.
    start(1);  // one pool thread: a blocked write would hold everything
    hls_proxy::set_idle_timeout(std::chrono::milliseconds(4000));
    // 48 MiB is far more than the 4096-byte window and the socket buffers can hold, so the relay's
    // write to this player stalls.
    const std::string big(48 * 1024 * 1024, 'x');
    LoopbackServer upstream([&](const LoopbackRequest& r) {
        if (r.target.rfind("/big", 0) == 0) return rawReply(makeReply(200, big));
        return rawReply(makeReply(200, "small"));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    auto stalled = raw_player(port, get("/big.ts?vqproxy=" + host));
    ASSERT_TRUE(upstream.waitForRequests(1, std::chrono::seconds(10)));
    // Waits until the big request is counted as pending in the relay before the small requests are
    // sent.
    ASSERT_TRUE(eventually([&] { return relay() && relay()->pending() == 1; }));

    for (int i = 0; i < 3; ++i) {
        auto reply = parseReply(exchange(get("/small.ts"), vqtest::patience(std::chrono::milliseconds(3000))));
        EXPECT_EQ(reply.body, "small");
    }
    // ... answered while the stalled one still waits for its player.
    EXPECT_EQ(relay()->pending(), 1u);

    // The stalled request makes no progress and is closed after the idle time-out.
    EXPECT_TRUE(eventually([&] { return relay()->pending() == 0; }, std::chrono::seconds(15)));
    EXPECT_TRUE(stalled->readToEnd(vqtest::patience(std::chrono::seconds(15))));
}

TEST_F(RelayTest, CachedAddressesAreAnsweredWithoutUpstream) {
    LoopbackServer upstream([](const LoopbackRequest&) { return rawReply(makeReply(200, "from upstream")); });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string address = "http://" + host + "/c/seg.ts";
    std::filesystem::create_directories(folder.str() + "/chunks");
    // The file is named from the address without a query, so the request's "token=abc" must not
    // change the lookup.
    const std::string file =
        hls_cache::file_path(folder.path(), hls_cache::CHUNKS, hls_cache::cache_file_name(&config, address));
    const std::string body = pattern(200000);
    ASSERT_TRUE(hls_cache::write_file(file, std::vector<char>(body.begin(), body.end())));

    auto reply = parseReply(exchange(get("/c/seg.ts?vqproxy=" + host + "&token=abc")));
    EXPECT_EQ(reply.status, 200);
    // A cache hit is answered by the relay itself, with these headers and no request to upstream.
    EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
    EXPECT_EQ(reply.header("Connection"), "close");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(reply.body == body);
    EXPECT_EQ(upstream.requestCount(), 0u);

    // A stored file that does not decrypt is a miss: the request goes upstream.
    std::string stored = vqtest::readAll(file);
    // Cutting 5 bytes from the stored file makes it fail to decrypt, which the relay treats as a
    // miss.
    stored.resize(stored.size() - 5);
    vqtest::writeFile(file, stored);
    reply = parseReply(exchange(get("/c/seg.ts")));
    EXPECT_EQ(reply.body, "from upstream");
    EXPECT_EQ(upstream.requestCount(), 1u);
}

TEST_F(RelayTest, AReplacedRelayClosesItsRequestsAndIsReleased) {
    LoopbackServer upstream([](const LoopbackRequest&) {
        // Sends the head and 7 bytes of a 1000000-byte body, then holds the connection, so the
        // request stays pending.
        LoopbackReply r = rawReply("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
        r.hold = true;  // the rest never comes
        return r;
    });
    auto waiting = raw_player(port, get("/hold.ts?vqproxy=127.0.0.1:" + std::to_string(upstream.port())));
    // Reads until "partial" has arrived, which guarantees the relay exists and is streaming before
    // it is replaced.
    ASSERT_TRUE(waiting->readToEnd(vqtest::patience(std::chrono::seconds(10)), "partial"));
    std::weak_ptr<hls_proxy> old = relay();
    ASSERT_FALSE(old.expired());

    LoopbackServer other([](const LoopbackRequest&) { return rawReply(makeReply(200, "other")); });
    auto reply = parseReply(exchange(get("/x.ts?vqproxy=127.0.0.1:" + std::to_string(other.port()))));
    EXPECT_EQ(reply.body, "other");
    // Replacing the relay closes this player's connection even though upstream never finished.
    EXPECT_TRUE(waiting->readToEnd(vqtest::patience(std::chrono::seconds(10))));  // closed, though upstream still holds it
    EXPECT_TRUE(eventually([&] { return old.expired(); }));
}

TEST_F(RelayTest, NginxStreamPlaysThroughTheRelayWithCookiesAndUserAgent) {
    const std::string media = vqtest::hlsMediaFolder();
    vqtest::NginxProcess nginx(media, "location = /master.m3u8 { add_header Set-Cookie \"vqsid=abc123; Path=/\"; }");
    // A direct ffprobe run sets the frame count to expect, and the log size is taken here so that
    // later entries belong to the relayed run.
    const long direct = vqtest::ffprobeCountFrames(nginx.url("/master.m3u8"));
    EXPECT_EQ(direct, vqtest::kHlsMediaFrames);
    const std::size_t direct_requests = nginx.accessLog().size();

    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/master.m3u8?vqproxy=" +
                             nginx.hostPort() + "&vquseragent=VQAgent%2F1.0";
    EXPECT_EQ(vqtest::ffprobeCountFrames(link), vqtest::kHlsMediaFrames);

    const auto log = nginx.accessLog();
    ASSERT_GT(log.size(), direct_requests + 2);
    // The first relayed request reaches nginx with its query as the player sent it.
    EXPECT_EQ(log[direct_requests].uri, "/master.m3u8?vqproxy=" + nginx.hostPort() + "&vquseragent=VQAgent%2F1.0");
    std::size_t segments = 0;
    for (std::size_t i = direct_requests; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].uri);
        EXPECT_TRUE(log[i].status == 200 || log[i].status == 206);  // players ask for ranges
        EXPECT_EQ(log[i].userAgent, "VQAgent/1.0");
        // The first relayed request is skipped because the relay has no cookie until the master
        // reply sets one.
        if (i > direct_requests) {
            EXPECT_EQ(log[i].cookie, "vqsid=abc123;");  // the relay's, not the player's
        }
        // Counting "/seg" requests confirms that segments, not just playlists, went through the
        // relay.
        if (log[i].uri.find("/seg") != std::string::npos) ++segments;
    }
    EXPECT_GE(segments, static_cast<std::size_t>(vqtest::kHlsMediaChunks));
}
