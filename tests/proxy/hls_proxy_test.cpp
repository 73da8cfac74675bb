// The relay on a server with an ephemeral port, against loopback upstreams and
// against nginx serving a real HLS set that ffprobe plays through the relay.
#include "proxy/hls_cache.hpp"
#include "proxy/hls_proxy.hpp"
#include "proxy/http_wire.hpp"
#include "proxy/server.hpp"
#include "support/wait.hpp"
#include "support/cache_files.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback_server.hpp"
#include "support/nginx_process.hpp"
#include "support/origin_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

using namespace velquor::proxy;
using vqtest::http_exchange;
using vqtest::loopback_reply;
using vqtest::loopback_request;
using vqtest::loopback_server;
using vqtest::make_reply;
using vqtest::parse_reply;

namespace {

const std::vector<std::string> DEFAULT_KEYS = {"token", "e",       "user",        "os",
                                               "hdnts", "vqproxy", "vqbandwidth", "vquseragent"};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(20)) {
    return vqtest::wait_until(done, within);
}

loopback_reply raw(const std::string& bytes) {
    loopback_reply r;
    r.bytes = bytes;
    return r;
}

std::string get(const std::string& target, const std::vector<std::string>& lines = {}) {
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    return text + "\r\n";
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A body whose every position tells where it is.
std::string pattern(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return body;
}

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// A player connection driven by hand: it sends a request and reads only when told.
class raw_player {
public:
    raw_player(unsigned short port, const std::string& request) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;  // a small receive window, so that a player that does not read stalls soon
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~raw_player() { ::close(fd_); }
    // Reads until the peer ends the connection (or, with a text to wait for,
    // until it has arrived); false at the deadline or when the text never comes.
    bool read_to_end(std::chrono::milliseconds within, std::string* out = nullptr, const std::string& until = "") {
        const auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[65536];
        for (;;) {
            if (!until.empty() && received_.find(until) != std::string::npos) return true;
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return until.empty();
            if (out) out->append(buffer, static_cast<std::size_t>(n));
            if (!until.empty()) received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    std::string received_;
};

class RelayTest : public ::testing::Test {
protected:
    void SetUp() override { start(2); }
    void TearDown() override {
        if (srv) srv->stop();
        hls_proxy::set_idle_timeout(hls_proxy::default_idle_timeout);
    }
    void start(std::size_t pool) {
        if (srv) srv->stop();
        config.interface = "127.0.0.1";
        config.port = "0";
        config.pool_size = pool;
        config.cache_path = folder.path();
        config.ignore_querys = DEFAULT_KEYS;
        srv = std::make_shared<server>(&config);
        srv->run();
        port = srv->local_port();
        ASSERT_NE(port, 0);
    }
    std::shared_ptr<hls_proxy> relay() { return std::dynamic_pointer_cast<hls_proxy>(srv->current_stream()); }
    std::string exchange(const std::string& request, int timeout_ms = 20000) {
        return http_exchange(port, request, timeout_ms);
    }

    vqtest::temp_folder folder{"vq-relay-"};
    config_t config;
    std::shared_ptr<server> srv;
    unsigned short port = 0;
};

}  // namespace

TEST_F(RelayTest, RequestsGoUpstreamAsSentWithTheRelaysCookiesAndUserAgent) {
    loopback_server upstream([](const loopback_request& r) {
        if (r.target.rfind("/live/ch1/index.m3u8", 0) == 0)
            return raw(make_reply(200, "#EXTM3U\n", {"Set-Cookie: a=1; path=/", "set-cookie: b=2; HttpOnly"}));
        return raw(make_reply(200, "ok " + r.target));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string first = "/live/ch1/index.m3u8?vqproxy=" + host + "&token=x&vquseragent=Agent%2F2";
    auto reply = parse_reply(exchange(get(first, {"User-Agent: Player/1", "Connection: keep-alive"})));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "#EXTM3U\n");
    auto session = relay();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->host(), host);
    EXPECT_EQ(session->cookies(), "a=1; b=2;");

    // A request without "vqproxy" joins the relay; the relay's cookies and user
    // agent replace the player's, whatever their letter case.
    reply = parse_reply(exchange(get("/live/ch1/seg1.ts", {"user-agent: Player/1", "cookie: mine=1"})));
    EXPECT_EQ(reply.body, "ok /live/ch1/seg1.ts");
    EXPECT_EQ(relay(), session);

    const auto seen = upstream.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, first);
    EXPECT_EQ(seen[0].headers.at("host"), host);
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Agent/2");
    EXPECT_EQ(seen[0].headers.at("connection"), "close");
    EXPECT_EQ(count(seen[0].head, "onnection:"), 1u);
    EXPECT_EQ(seen[0].headers.count("cookie"), 0u);
    EXPECT_EQ(seen[1].target, "/live/ch1/seg1.ts");
    EXPECT_EQ(seen[1].headers.at("cookie"), "a=1; b=2;");
    EXPECT_EQ(seen[1].headers.at("user-agent"), "Agent/2");
    EXPECT_EQ(count(seen[1].head, "ookie:"), 1u);
    EXPECT_EQ(count(seen[1].head, "ser-agent:") + count(seen[1].head, "ser-Agent:"), 1u);

    // Another host replaces the relay; the old one is released.
    loopback_server other([](const loopback_request&) { return raw(make_reply(200, "other")); });
    std::weak_ptr<hls_proxy> old = session;
    session.reset();
    reply = parse_reply(exchange(get("/x.ts?vqproxy=127.0.0.1:" + std::to_string(other.port()))));
    EXPECT_EQ(reply.body, "other");
    EXPECT_NE(relay().get(), nullptr);
    EXPECT_TRUE(eventually([&] { return old.expired(); }));
    EXPECT_EQ(upstream.request_count(), 2u);
}

TEST_F(RelayTest, UpstreamRepliesOfAnyStatusReachThePlayerAsTheyCame) {
    struct Case {
        int code;
        std::string bytes;
    } cases[] = {
        {404, "HTTP/1.1 404 Not Found\r\nX-Upstream: 404\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found"},
        {403, "HTTP/1.1 403 Forbidden\r\nX-Upstream: 403\r\nContent-Type: text/plain\r\n\r\nno entry"},
        {500, "HTTP/1.0 500 Internal Server Error\r\nX-Upstream: 500\r\n\r\nbroken"},
        {301, "HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:9/elsewhere\r\nContent-Length: 0\r\n\r\n"},
        {307, "HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 4\r\n\r\nmove"},
        {304, "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n"},
        {200, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        loopback_server upstream([&](const loopback_request&) { return raw(c.bytes); });
        const std::string bytes = exchange(get("/s/a.ts?vqproxy=127.0.0.1:" + std::to_string(upstream.port())));
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(upstream.request_count(), 1u);
    }
}

TEST_F(RelayTest, A302IsFollowedToItsLocationOtherRedirectsAreNot) {
    loopback_server target([](const loopback_request& r) { return raw(make_reply(200, "moved " + r.target)); });
    const std::string target_host = "127.0.0.1:" + std::to_string(target.port());
    loopback_server upstream([&](const loopback_request& r) {
        if (r.target.rfind("/abs", 0) == 0)
            return raw(make_reply(302, "", {"Location: http://" + target_host + "/other/x%20y.ts?k=1",
                                            "Set-Cookie: c=3; path=/"}));
        if (r.target.rfind("/rel", 0) == 0) return raw(make_reply(302, "", {"Location: /here/y.ts"}));
        if (r.target.rfind("/tls", 0) == 0)
            return raw(make_reply(302, "", {"Location: https://" + target_host + "/z"}));
        if (r.target.rfind("/loop", 0) == 0) return raw(make_reply(302, "", {"Location: /loop"}));
        return raw(make_reply(200, "here " + r.target));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());

    auto reply = parse_reply(exchange(get("/abs/a.ts?vqproxy=" + host)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "moved /other/x%20y.ts?k=1");
    ASSERT_EQ(target.request_count(), 1u);
    EXPECT_EQ(target.requests()[0].headers.at("host"), target_host);
    EXPECT_EQ(target.requests()[0].headers.at("cookie"), "c=3;");  // set by the 302 itself

    reply = parse_reply(exchange(get("/rel/a.ts")));
    EXPECT_EQ(reply.body, "here /here/y.ts");

    // A location the relay cannot fetch, and a redirect loop, reach the player.
    reply = parse_reply(exchange(get("/tls/a.ts")));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.headers["Location"], "https://" + target_host + "/z");
    const std::size_t before = upstream.request_count();
    reply = parse_reply(exchange(get("/loop")));
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(upstream.request_count() - before, http_wire::max_redirects + 1);
}

TEST_F(RelayTest, AnUpstreamThatCannotBeReachedGets502) {
    auto reply = parse_reply(exchange(get("/a.ts?vqproxy=127.0.0.1:" + std::to_string(closed_port()))));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 502);
    loopback_server garbage([](const loopback_request&) { return raw("SSH-2.0-nothing\r\n\r\n"); });
    reply = parse_reply(exchange(get("/a.ts?vqproxy=127.0.0.1:" + std::to_string(garbage.port()))));
    EXPECT_EQ(reply.status, 502);
}

TEST_F(RelayTest, LargeBodiesArriveWholeAndInOrder) {
    const std::string body = pattern(3 * 1024 * 1024 + 17);
    loopback_server upstream([&](const loopback_request& r) {
        loopback_reply out = raw(make_reply(200, body, {"Content-Type: video/MP2T"}));
        if (r.target.rfind("/paced", 0) == 0) {
            out.piece = 100000;
            out.pause = std::chrono::milliseconds(1);
        }
        return out;
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    for (const char* path : {"/fast/a.ts", "/paced/a.ts"}) {
        SCOPED_TRACE(path);
        auto reply = parse_reply(exchange(get(std::string(path) + "?vqproxy=" + host)));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), body.size());
        EXPECT_TRUE(reply.body == body);
    }
}

TEST_F(RelayTest, APlayerThatStopsReadingHoldsUpNoOtherRequest) {
    start(1);  // one pool thread: a blocked write would hold everything
    hls_proxy::set_idle_timeout(std::chrono::milliseconds(4000));
    const std::string big(48 * 1024 * 1024, 'x');
    loopback_server upstream([&](const loopback_request& r) {
        if (r.target.rfind("/big", 0) == 0) return raw(make_reply(200, big));
        return raw(make_reply(200, "small"));
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    raw_player stalled(port, get("/big.ts?vqproxy=" + host));
    ASSERT_TRUE(upstream.wait_for_requests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(eventually([&] { return relay() && relay()->pending() == 1; }));

    for (int i = 0; i < 3; ++i) {
        auto reply = parse_reply(exchange(get("/small.ts"), 3000));
        EXPECT_EQ(reply.body, "small");
    }
    // ... answered while the stalled one still waits for its player.
    EXPECT_EQ(relay()->pending(), 1u);

    // The stalled request makes no progress and is closed after the idle time-out.
    EXPECT_TRUE(eventually([&] { return relay()->pending() == 0; }, std::chrono::seconds(15)));
    EXPECT_TRUE(stalled.read_to_end(std::chrono::seconds(15)));
}

TEST_F(RelayTest, CachedAddressesAreAnsweredWithoutUpstream) {
    loopback_server upstream([](const loopback_request&) { return raw(make_reply(200, "from upstream")); });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string address = "http://" + host + "/c/seg.ts";
    std::filesystem::create_directories(folder.path() + "/chunks");
    const std::string file =
        hls_cache::file_path(folder.path(), hls_cache::CHUNKS, hls_cache::cache_file_name(&config, address));
    const std::string body = pattern(200000);
    ASSERT_TRUE(hls_cache::write_file(file, std::vector<char>(body.begin(), body.end())));

    auto reply = parse_reply(exchange(get("/c/seg.ts?vqproxy=" + host + "&token=abc")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers["Cache-Control"], "no-cache");
    EXPECT_EQ(reply.headers["Connection"], "close");
    EXPECT_EQ(reply.headers["Content-Length"], std::to_string(body.size()));
    EXPECT_TRUE(reply.body == body);
    EXPECT_EQ(upstream.request_count(), 0u);

    // A stored file that does not decrypt is a miss: the request goes upstream.
    std::string stored = vqtest::read_bytes(file);
    stored.resize(stored.size() - 5);
    vqtest::write_bytes(file, stored);
    reply = parse_reply(exchange(get("/c/seg.ts")));
    EXPECT_EQ(reply.body, "from upstream");
    EXPECT_EQ(upstream.request_count(), 1u);
}

TEST_F(RelayTest, AReplacedRelayClosesItsRequestsAndIsReleased) {
    loopback_server upstream([](const loopback_request&) {
        loopback_reply r = raw("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\npartial");
        r.hold = true;  // the rest never comes
        return r;
    });
    raw_player waiting(port, get("/hold.ts?vqproxy=127.0.0.1:" + std::to_string(upstream.port())));
    ASSERT_TRUE(waiting.read_to_end(std::chrono::seconds(10), nullptr, "partial"));
    std::weak_ptr<hls_proxy> old = relay();
    ASSERT_FALSE(old.expired());

    loopback_server other([](const loopback_request&) { return raw(make_reply(200, "other")); });
    auto reply = parse_reply(exchange(get("/x.ts?vqproxy=127.0.0.1:" + std::to_string(other.port()))));
    EXPECT_EQ(reply.body, "other");
    EXPECT_TRUE(waiting.read_to_end(std::chrono::seconds(10)));  // closed, though upstream still holds it
    EXPECT_TRUE(eventually([&] { return old.expired(); }));
}

TEST_F(RelayTest, NginxStreamPlaysThroughTheRelayWithCookiesAndUserAgent) {
    const std::string media = vqtest::hls_media_folder();
    vqtest::nginx_process nginx(media, "location = /master.m3u8 { add_header Set-Cookie \"vqsid=abc123; Path=/\"; }");
    const long direct = vqtest::ffprobe_count_frames(nginx.url("/master.m3u8"));
    EXPECT_EQ(direct, vqtest::hls_media_frames);
    const std::size_t direct_requests = nginx.access_log().size();

    const std::string link = "http://127.0.0.1:" + std::to_string(port) + "/master.m3u8?vqproxy=" +
                             nginx.host_port() + "&vquseragent=VQAgent%2F1.0";
    EXPECT_EQ(vqtest::ffprobe_count_frames(link), vqtest::hls_media_frames);

    const auto log = nginx.access_log();
    ASSERT_GT(log.size(), direct_requests + 2);
    EXPECT_EQ(log[direct_requests].uri, "/master.m3u8?vqproxy=" + nginx.host_port() + "&vquseragent=VQAgent%2F1.0");
    std::size_t segments = 0;
    for (std::size_t i = direct_requests; i < log.size(); ++i) {
        SCOPED_TRACE(log[i].uri);
        EXPECT_TRUE(log[i].status == 200 || log[i].status == 206);  // players ask for ranges
        EXPECT_EQ(log[i].user_agent, "VQAgent/1.0");
        if (i > direct_requests) {
            EXPECT_EQ(log[i].cookie, "vqsid=abc123;");  // the relay's, not the player's
        }
        if (log[i].uri.find("/seg") != std::string::npos) ++segments;
    }
    EXPECT_GE(segments, static_cast<std::size_t>(vqtest::hls_media_chunks));
}
