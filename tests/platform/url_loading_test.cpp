// URL loading against the middleware stand-in on loopback, over HTTP and over
// HTTPS with the tests' own CA.
#include "platform/url_loading.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/standin_server.hpp"
#include "support/test_ca.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace velquor::platform;

namespace {

// The text as a gzip member.
std::string gzipText(const std::string& text) {
    // Zero-initialising the stream leaves zalloc, zfree and opaque null, which makes zlib use its
    // default allocator.
    z_stream z{};
    // A window size of 31 is 15 plus 16, and the added 16 makes zlib write a gzip header and
    // trailer instead of a zlib wrapper; memory level 9 is zlib's highest.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // The buffer is deflateBound plus 64 spare bytes, so the single Z_FINISH call below has room
    // to write the whole member in one pass.
    std::string out(deflateBound(&z, text.size()) + 64, '\0');
    // zlib's next_in is a non-const pointer, so const is cast away; deflate only reads the input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out counts the bytes actually written, and resizing to it drops the unused spare room.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct UrlLoading : vqtest::StandInTest {
    static void SetUpTestSuite() {
        const auto& ca = vqtest::TestCa::shared();
        startServer(ca.server());
    }
    UrlLoader loader{UrlLoaderOptions{"tester/1", "", nullptr}};
};

// The content type "text/html; charset=UTF-8" is expected to split into a bare MIME type and a
// lower-cased encoding name.
TEST_F(UrlLoading, FetchGivesStatusTypeAndBodyOfAnyStatus) {
    auto ok = loader.fetch(UrlRequest::get(
        server->httpUrl("/echo?type=text/html;%20charset=UTF-8&body=" + vqtest::escapeQuery("<b>\"hi\"</b>"))));
    // escapeQuery encodes the markup and quotes so the echo endpoint returns them byte for byte.
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->mimeType, "text/html");
    EXPECT_EQ(ok.response->textEncoding, "utf-8");
    EXPECT_EQ(ok.body, "<b>\"hi\"</b>");

    auto missing = loader.fetch(UrlRequest::get(server->httpUrl("/echo?status=404&body=gone")));
    // A 404 still counts as ok(): an error status comes back as a response with its body, not as a
    // url_error.
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.response->status, 404);
    EXPECT_EQ(missing.body, "gone");

    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back()["user_agent"], "tester/1");
}

TEST_F(UrlLoading, FetchFollowsRedirects) {
    auto r = loader.fetch(UrlRequest::get(server->httpUrl(
        "/redirect?to=" + vqtest::escapeQuery(server->httpUrl("/echo?body=landed")))));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.body, "landed");
    // response->url is the URL the body finally came from, not the one first asked for.
    EXPECT_EQ(r.response->url, server->httpUrl("/echo?body=landed"));
}

// At most five redirects, to http and https only; a public server may not send
// the client on to a loopback or private address (the servers here are told
// apart by port: the stand-in counts as public, the second server as private).
TEST_F(UrlLoading, RedirectsAreBounded) {
    // chain(n) wraps the landing URL in n redirect hops, innermost first: chain(0) is the echo
    // itself, and chain(2) redirects to a redirect to the echo.
    auto chain = [&](int hops) {
        std::string url = server->httpUrl("/echo?body=landed");
        for (int i = 0; i < hops; ++i) url = server->httpUrl("/redirect?to=" + vqtest::escapeQuery(url));
        return url;
    };
    EXPECT_TRUE(loader.fetch(UrlRequest::get(chain(5))).ok());
    // Five hops load, and a sixth hop turns the whole fetch into tooManyRedirects.
    auto six = loader.fetch(UrlRequest::get(chain(6)));
    ASSERT_FALSE(six.ok());
    EXPECT_EQ(six.error->code, url_error::tooManyRedirects);
    // A redirect to a file: URL must fail, since only http and https targets are followed.
    EXPECT_FALSE(loader.fetch(UrlRequest::get(server->httpUrl("/redirect?to=" +
                                                                vqtest::escapeQuery("file:///etc/passwd"))))
                     .ok());

    // A second loopback server, which the predicate below marks private by its port alone.
    vqtest::LoopbackServer inner([](const vqtest::LoopbackRequest&) {
        return vqtest::rawReply(vqtest::makeReply(200, "inner"));
    });
    const int innerPort = inner.port();
    UrlLoaderOptions options{"tester/1", "", nullptr};
    options.privateAddress = [innerPort](const std::string& address, int port) {
        return isPrivateAddress(address) && port == innerPort;
    };
    UrlLoader guarded(options);
    auto refused = guarded.fetch(UrlRequest::get(server->httpUrl("/redirect?to=" +
                                                                 vqtest::escapeQuery(inner.baseUrl() + "/"))));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->code, url_error::redirectRefused) << refused.error->description;
    // A private address may be asked directly, and a private server may redirect anywhere.
    EXPECT_EQ(guarded.fetch(UrlRequest::get(inner.baseUrl() + "/")).body, "inner");

}

// The redirect rule's private set: every special-purpose block that is not
// globally reachable, at its edges, the reachable addresses inside them, and
// IPv4 addresses carried in IPv6.
TEST(PrivateAddresses, SpecialPurposeBlocksThatAreNotGloballyReachable) {
    // Each address paired with the verdict expected from isPrivateAddress.
    struct Case {
        const char* address;
        bool isPrivate;
    } cases[] = {
        // IPv4
        {"0.0.0.0", true}, {"0.255.255.255", true}, {"1.0.0.0", false}, {"8.8.8.8", false},
        {"10.1.2.3", true}, {"11.0.0.0", false}, {"100.63.255.255", false}, {"100.64.0.1", true},
        {"100.127.255.255", true}, {"100.128.0.0", false}, {"127.0.0.1", true}, {"127.8.9.1", true},
        {"169.254.1.1", true}, {"172.15.255.255", false}, {"172.16.0.1", true}, {"172.31.255.255", true},
        {"172.32.0.1", false}, {"192.0.0.1", true}, {"192.0.0.8", true}, {"192.0.0.9", false},
        {"192.0.0.10", false}, {"192.0.0.170", true}, {"192.0.0.255", true}, {"192.0.1.1", false},
        {"192.0.2.1", true}, {"192.88.99.1", false}, {"192.168.1.1", true}, {"198.17.255.255", false},
        {"198.18.0.1", true}, {"198.19.255.255", true}, {"198.20.0.0", false}, {"198.51.100.7", true},
        {"203.0.113.9", true}, {"203.0.114.0", false}, {"223.255.255.255", false}, {"240.0.0.1", true},
        {"255.255.255.255", true},
        // IPv6
        {"::", true}, {"::1", true}, {"fd00::1", true}, {"fc00::", true}, {"fe80::1", true}, {"febf::1", true},
        {"fec0::1", true}, {"ff02::1", false}, {"2606:4700::1", false}, {"100::1", true}, {"100:0:0:1::1", false},
        {"64:ff9b:1::1", true}, {"2001::1", true}, {"2001:1::1", false}, {"2001:1::3", false}, {"2001:1::4", true},
        {"2001:2::1", true}, {"2001:3::1", false}, {"2001:4:112::1", false}, {"2001:10::1", true},
        {"2001:20::1", false}, {"2001:30::1", false}, {"2001:1ff::1", true}, {"2001:200::1", false},
        {"2001:db8::1", true}, {"2001:db9::1", false}, {"3fff::1", true}, {"3fff:fff::1", true},
        {"3fff:1000::1", false}, {"5f00::1", true}, {"5eff::1", false},
        // IPv4 carried in IPv6
        {"::ffff:127.0.0.1", true}, {"::ffff:198.18.0.1", true}, {"::ffff:8.8.8.8", false},
        {"::10.0.0.1", true}, {"::8.8.8.8", false}, {"::ffff:0:10.0.0.1", true}, {"::ffff:0:8.8.8.8", false},
        {"64:ff9b::10.0.0.1", true}, {"64:ff9b::198.18.0.1", true}, {"64:ff9b::8.8.8.8", false},
        {"2002:a00:1::1", true}, {"2002:c612:1::1", true}, {"2002:808:808::1", false},
        // not an address
        {"not an address", true}, {"", true}, {"10.0.0.1.5", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isPrivateAddress(c.address), c.isPrivate) << c.address;
}

// The body limit counts what the client keeps: a small gzip answer that
// inflates past it fails, whatever its coded size.
TEST_F(UrlLoading, BodyLimitCountsInflatedBytes) {
    // 1 << 20 is 1048576 zero characters, which gzip must shrink below 16 << 10 = 16384 bytes for
    // the test to hold.
    std::string zeros(1u << 20, '0');
    auto packed = gzipText(zeros);
    ASSERT_LT(packed.size(), 16u << 10);
    vqtest::LoopbackServer bomb([packed](const vqtest::LoopbackRequest&) {
        return vqtest::rawReply(vqtest::makeReply(200, packed, {"Content-Encoding: gzip"}));
    });
    // With no cap the loader inflates the Content-Encoding: gzip body and returns the full
    // megabyte.
    auto whole = loader.fetch(UrlRequest::get(bomb.baseUrl() + "/"));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole.body, zeros);
    UrlRequest capped = UrlRequest::get(bomb.baseUrl() + "/");
    // A cap of 65536 bytes is several times the packed size but a sixteenth of the inflated size,
    // so the fetch fails with dataTooLarge and keeps no partial body.
    capped.maxBodyBytes = 64u << 10;
    auto refused = loader.fetch(capped);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error->code, url_error::dataTooLarge);
    EXPECT_TRUE(refused.body.empty());
    // A cap equal to the inflated size passes, so the limit includes its own value.
    capped.maxBodyBytes = zeros.size();
    EXPECT_TRUE(loader.fetch(capped).ok());
}

TEST_F(UrlLoading, FailuresCarryTheirCodes) {
    // A port that was just free: nobody listens there.
    int freePort;
    {
        vqtest::StandInServer gone;
        freePort = gone.httpPort();
    }
    // The listener may not close at once, so waitFor polls until nothing answers on the port.
    ASSERT_TRUE(vqtest::waitFor([&] { return !vqtest::portListening(freePort); }));
    struct Case {
        std::string url;
        double timeout;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(freePort) + "/", 5, url_error::cannotConnectToHost},
        {server->httpUrl("/slow?seconds=5"), 0.3, url_error::timedOut},
        {"ftp://127.0.0.1/x", 5, url_error::unsupportedUrl},
        {"not an address", 5, url_error::badUrl},
    };
    for (const auto& c : cases) {
        // The second argument of UrlRequest::get is the timeout in seconds; 0.3 against the
        // five-second /slow endpoint forces timedOut.
        auto r = loader.fetch(UrlRequest::get(c.url, c.timeout));
        ASSERT_FALSE(r.ok()) << c.url;
        EXPECT_EQ(r.error->code, c.code) << c.url << ": " << r.error->description;
        // A failed fetch carries no body, whatever the failure was.
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(UrlLoading, HttpsVerifiesTheChainAndTheHostName) {
    const auto& ca = vqtest::TestCa::shared();
    {
        // Without the tests' CA the server is not trusted.
        auto r = loader.fetch(UrlRequest::get(server->httpsUrl("/echo?body=secret")));
        // Without SSL_CERT_FILE pointing at the tests' CA, the chain does not verify.
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error->code, url_error::serverCertificateUntrusted);
    }
    // The same loader then trusts the server, so the trust file is taken from the environment when
    // a fetch runs, not when the loader is built.
    vqtest::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
    auto r = loader.fetch(UrlRequest::get(server->httpsUrl("/echo?body=secret")));
    ASSERT_TRUE(r.ok()) << r.error->description;
    EXPECT_EQ(r.body, "secret");
    EXPECT_TRUE(server->requests().back()["tls"].get<bool>());

    // This server uses the CA's wrong identity; with the CA trusted, this fetch is expected to
    // fail on the host name.
    vqtest::StandInServer wrongHost(ca.wrong());
    auto wrong = loader.fetch(UrlRequest::get(wrongHost.httpsUrl("/echo?body=x")));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error->code, url_error::serverCertificateUntrusted);
}

TEST_F(UrlLoading, ConnectionEventsArriveOnTheRunLoopInOrder) {
    const auto& ca = vqtest::TestCa::shared();
    vqtest::ScopedEnv trust("SSL_CERT_FILE", ca.caFile());
    // A manual clock keeps loop time from moving on its own, and binding the loop makes this
    // thread the one that callbacks are delivered on.
    auto loop = RunLoop::create(std::make_shared<ManualClock>());
    loop->bindToCurrentThread();
    std::vector<std::string> events;
    std::string body;
    bool done = false;
    ConnectionEvents e;
    e.onServerTrusted = [&](const std::string& host) { events.push_back("trusted " + host); };
    e.onResponse = [&](const UrlResponse& r) { events.push_back("response " + std::to_string(r.status)); };
    // The body may arrive in several onData calls, so the chunks are appended.
    e.onData = [&](const std::string& d) { body += d; };
    e.onFinished = [&] {
        events.push_back("finished");
        done = true;
    };
    // onFailed also ends the wait, so a failure shows up as a wrong event list instead of running
    // out the ten seconds of patience.
    e.onFailed = [&](const UrlError&) { done = true; };
    auto c = loader.start(UrlRequest::get(server->httpsUrl("/echo?body=payload")), e, loop);
    // runUntil runs the loop until done is set or the patience limit passes, and returns false on
    // timeout.
    ASSERT_TRUE(loop->runUntil([&] { return done; }, vqtest::patience(std::chrono::seconds(10))));
    EXPECT_EQ(events, (std::vector<std::string>{"trusted 127.0.0.1", "response 200", "finished"}));
    EXPECT_EQ(body, "payload");
}

TEST_F(UrlLoading, CancelledConnectionDeliversNothingMore) {
    // This loop is never bound and is not run until after cancel, so nothing can be delivered
    // before it.
    auto loop = RunLoop::create(std::make_shared<ManualClock>());
    int events = 0;
    ConnectionEvents e;
    e.onResponse = [&](const UrlResponse&) { ++events; };
    e.onFinished = [&] { ++events; };
    e.onFailed = [&](const UrlError&) { ++events; };
    auto c = loader.start(UrlRequest::get(server->httpUrl("/slow?seconds=0.2")), e, loop);
    // The 0.2-second /slow endpoint keeps the response from arriving before cancel is called.
    c->cancel();
    // done() is polled until the connection's work has stopped.
    ASSERT_TRUE(vqtest::waitFor([&] { return c->done(); }));
    // Running whatever is still queued and still counting zero events shows that nothing was left
    // to deliver after cancel.
    loop->runPending();
    EXPECT_EQ(events, 0);
}

}  // namespace
