/*
 * Runs the proxy's blocking HTTP and HTTPS fetches (http_get, http_get_retry) against loopback
 * servers that replay scripted raw bytes, then checks the request as written on the wire, the
 * parsed status, body, headers and cookies, and the lines logged on stderr. Each case builds its
 * own LoopbackServer, makes one call and compares the server's record of requests and connections
 * with what it expects. The retry tests use the server's request count to tell whether a failure
 * led to another attempt, and the time-out tests also check that no thread outlives the call. The
 * HTTPS suite issues its certificates once and trusts its authority per test through the
 * environment.
 */
#include "proxy/http_client.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace vp = velquor::proxy;

namespace {

using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;
using vqtest::rawReply;

// Each search restarts one byte past the last hit, so overlapping matches count too; the tests use
// it to count log lines that share a prefix.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string body_of(const vp::response_t& r) { return std::string(r.content.begin(), r.content.end()); }

// A port on 127.0.0.1 that nothing listens on.
unsigned short closed_port() {
    // Port 0 lets the kernel pick a free port; the acceptor is closed on return, so the port is
    // left without a listener and connecting to it is refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

TEST(HttpClientTest, RequestAndWholeResponse) {
    LoopbackServer server([](const LoopbackRequest&) {
        // The body runs past its Content-Length: every byte is kept.
        return rawReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nSet-Cookie: a=1; path=/\r\nX-Thing: t\r\n\r\n"
                   "hello world");
    });
    vp::response_t r;
    // Content is filled first so the test shows the call replaces it: the result is "hello world"
    // with no "old" before it.
    r.content = {'o', 'l', 'd'};
    // The expected request line has the query as a=1&b=x%20y and no #frag, so the client sorts the
    // parameters and leaves the fragment out.
    const vp::url address(server.baseUrl() + "/dir/file.m3u8?b=x%20y&a=1#frag");
    // The third argument is sent as the Cookie header, as seen[0].head shows.
    ASSERT_EQ(vp::http_get(address, r, "c=1"), 200);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(body_of(r), "hello world");
    EXPECT_EQ(r.header("X-Thing"), "t");
    // Only the name=value part up to its semicolon is kept; the "path=/" attribute is dropped.
    EXPECT_EQ(r.cookies, std::vector<std::string>{"a=1;"});

    // A URL with no path goes out as target "/", and with no cookie argument no Cookie header is
    // sent.
    ASSERT_EQ(vp::http_get(vp::url(server.baseUrl()), r), 200);  // no path at all

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // The whole head is compared, so the header order matters; Host carries the port because it is
    // not 80.
    EXPECT_EQ(seen[0].head,
              "GET /dir/file.m3u8?a=1&b=x%20y HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
              "Connection: close\r\n"
              "Accept: */*\r\n"
              "Cache-Control: max-age=86400\r\n"
              "Cookie: c=1\r\n\r\n");
    EXPECT_EQ(seen[1].target, "/");
    EXPECT_EQ(seen[1].headers.count("cookie"), 0u);
}

TEST(HttpClientTest, StatusesAndBodies) {
    // requests counts the server's requests with three attempts: any reply with a status line,
    // even 404 or 500, is an answer and is not retried, and only the broken replies (status 0) use
    // all three.
    struct Case {
        const char* name;
        std::string bytes;
        bool abort;
        int status;
        std::string content;
        std::size_t requests;  // with three attempts
    } cases[] = {
        {"404 with a body, no retry", vqtest::makeReply(404, "no such thing"), false, 404, "no such thing", 1},
        {"302 is returned, not followed",
         vqtest::makeReply(302, "", {"Location: http://127.0.0.1:1/elsewhere"}), false, 302, "", 1},
        {"500", vqtest::makeReply(500, "oops"), false, 500, "oops", 1},
        {"chunked body is decoded",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nb;x=y\r\n, 2nd piece\r\n0\r\n\r\n", false,
         200, "hello, 2nd piece", 1},
        {"no headers at all", "HTTP/1.0 204 No Content\r\n\r\n", false, 204, "", 1},
        {"body cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true, 0, "", 3},
        {"chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
         false, 0, "", 3},
        {"not a status line", "SSH-2.0-something\r\n\r\n", false, 0, "", 3},
        {"closed before any byte", "", true, 0, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&c](const LoopbackRequest&) {
            LoopbackReply r = rawReply(c.bytes);
            r.abort = c.abort;
            return r;
        });
        vp::response_t r;
        testing::internal::CaptureStderr();
        const int status = vp::http_get_retry(vp::url(server.baseUrl() + "/x"), r, 3);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << log;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(body_of(r), c.content);
        EXPECT_EQ(server.requestCount(), c.requests);
        // Each failed attempt logs one exception line: three for a status-0 case and none for an
        // answer.
        EXPECT_EQ(count(log, "\n e HTTP sync client exception: "), c.status == 0 ? 3u : 0u) << log;
    }
}

TEST(HttpClientTest, RetriesUntilAnAnswer) {
    LoopbackServer server([](const LoopbackRequest& req) {
        LoopbackReply r = rawReply(req.index < 2 ? std::string() : vqtest::makeReply(200, "third time"));
        r.abort = req.index < 2;
        return r;
    });
    vp::response_t r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vp::http_get_retry(vp::url(server.baseUrl() + "/p.m3u8"), r, 3), 200);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(body_of(r), "third time");
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_NE(log.find("\n w Can't get request, retry 0 / 3"), std::string::npos) << log;
    EXPECT_NE(log.find("\n w Can't get request, retry 1 / 3"), std::string::npos);
    EXPECT_EQ(log.find("retry 2 / 3"), std::string::npos);

    // With zero attempts no request is made and the status is 0; the count stays at 3.
    EXPECT_EQ(vp::http_get_retry(vp::url(server.baseUrl() + "/p.m3u8"), r, 0), 0);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST(HttpClientTest, RefusedConnectionAndUnknownScheme) {
    const unsigned short port = closed_port();
    vp::response_t r;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vp::http_get_retry(vp::url("http://127.0.0.1:" + std::to_string(port) + "/x"), r, 3), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "\n e HTTP sync client exception: "), 3u) << log;
    // Unlike the case that succeeds on the third try, a failing third attempt logs "retry 2 / 3"
    // too.
    for (const char* line : {"retry 0 / 3", "retry 1 / 3", "retry 2 / 3"}) EXPECT_NE(log.find(line), std::string::npos);

    LoopbackServer server([](const LoopbackRequest&) { return rawReply(vqtest::makeReply(200, "x")); });
    testing::internal::CaptureStderr();
    EXPECT_EQ(vp::http_get(vp::url("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"), r), 0);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\n e Not found type request for 'ftp'"), std::string::npos) << log;
    // The scheme is refused before any connect: the server sees no connection at all.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(HttpClientTest, StalledServerTimesOutAndLeavesNoThread) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no answer", ""},
        {"half a header", "HTTP/1.1 200 OK\r\nContent-"},
        {"half a body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&c](const LoopbackRequest&) {
            LoopbackReply r = rawReply(c.bytes);
            // The server sends the partial bytes and then stalls, so only the client's own
            // deadline can end the call.
            r.hold = true;
            return r;
        });
        const auto threads = vqtest::threadIds();
        vp::response_t r;
        testing::internal::CaptureStderr();
        // The fourth argument bounds the connect (ConnectTimeOut gives 300 ms there) and the fifth
        // the exchange after it; here the exchange gets 300 ms and each stalled case ends "timed
        // out".
        const int status = vp::http_get(vp::url(server.baseUrl() + "/x"), r, std::string(),
                                        std::chrono::milliseconds(2000), std::chrono::milliseconds(300));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(r.content.empty());
        EXPECT_NE(log.find("\n e HTTP sync client exception: "), std::string::npos) << log;
        EXPECT_NE(log.find("timed out"), std::string::npos) << log;
        // No thread started during the call may still be running once it has returned.
        EXPECT_TRUE(vqtest::threadsEndedSince(threads));
    }
}

TEST(HttpClientTest, ConnectTimeOut) {
    // A listener that never accepts, with a queue of one that a first
    // connection fills: the kernel drops the next connection's SYN.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(io);
    const boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
    listener.open(any.protocol());
    listener.bind(any);
    listener.listen(0);
    boost::asio::ip::tcp::socket filler(io);
    filler.connect(listener.local_endpoint());

    vp::response_t r;
    testing::internal::CaptureStderr();
    // The connect gets 300 ms and the exchange 60 s, so the failure must come from the connect
    // deadline, as the "connect: timed out" text shows.
    const int status = vp::http_get(vp::url("http://127.0.0.1:" + std::to_string(listener.local_endpoint().port())),
                                    r, std::string(), std::chrono::milliseconds(300), std::chrono::seconds(60));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.find("\n e HTTP sync client exception: connect: timed out"), std::string::npos) << log;
}

class HttpsClientTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The suite owns pki through a raw pointer, which TearDownTestSuite deletes and clears.
        pki = new vqtest::TestCa();
        good = pki->issue("good", "DNS:localhost,IP:127.0.0.1");
        wrong_name = pki->issue("wrong-name", "DNS:other.example");
        untrusted = pki->issueUntrusted("untrusted", "DNS:localhost,IP:127.0.0.1");
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    static vqtest::TestCa* pki;
    static vqtest::TlsFiles good, wrong_name, untrusted;
};

vqtest::TestCa* HttpsClientTest::pki = nullptr;
vqtest::TlsFiles HttpsClientTest::good;
vqtest::TlsFiles HttpsClientTest::wrong_name;
vqtest::TlsFiles HttpsClientTest::untrusted;

TEST_F(HttpsClientTest, VerifiesCertificateAndHostName) {
    // The client trusts the test authority through SSL_CERT_FILE, which OpenSSL's default verify
    // paths read; ScopedEnv sets it for this test only.
    const vqtest::ScopedEnv trust("SSL_CERT_FILE", pki->caFile());
    // serverName is empty for the cases by address: SNI is sent only for a host name such as
    // localhost.
    struct Case {
        const char* name;
        const vqtest::TlsFiles* files;
        std::string host;
        bool abort;
        int status;
        std::string serverName;  // what the server heard as SNI
        std::string log_part;
    } cases[] = {
        {"trusted, by address", &good, "127.0.0.1", false, 200, "", ""},
        {"trusted, by name", &good, "localhost", false, 200, "localhost", ""},
        {"another host's certificate", &wrong_name, "127.0.0.1", false, 0, "",
         "certificate does not match host name '127.0.0.1'"},
        {"unknown authority", &untrusted, "127.0.0.1", false, 0, "", "certificate verify failed"},
        {"closed without the TLS end", &good, "127.0.0.1", true, 0, "", "read body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(
            [&c](const LoopbackRequest&) {
                LoopbackReply r = rawReply(vqtest::makeReply(200, "secret playlist"));
                r.abort = c.abort;
                return r;
            },
            *c.files);
        vp::response_t r;
        testing::internal::CaptureStderr();
        const int status =
            vp::http_get(vp::url("https://" + c.host + ":" + std::to_string(server.port()) + "/p.m3u8"), r);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << log;
        if (c.status == 200) {
            EXPECT_EQ(body_of(r), "secret playlist");
            ASSERT_EQ(server.requestCount(), 1u);
            EXPECT_EQ(server.requests()[0].serverName, c.serverName);
            // Over HTTPS too, Host keeps the host as written in the URL, with its port.
            EXPECT_EQ(server.requests()[0].headers.at("host"), c.host + ":" + std::to_string(server.port()));
        } else {
            EXPECT_TRUE(r.content.empty());
            // Every refusal logs one HTTPS exception line; a close without the TLS end fails while
            // the body is read.
            EXPECT_NE(log.find("\n e HTTPS sync client exception: "), std::string::npos) << log;
            EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
        }
    }
}

}  // namespace
