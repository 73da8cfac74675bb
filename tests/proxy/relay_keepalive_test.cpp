// The relay keeps its upstream connections between requests to the same host:
// against the test origin (one connection for a run of requests, a new one
// where a reply could not be reused) and against a peer that closes a kept
// connection when the next request comes (the request goes out again).
#include "proxy/hls_proxy.hpp"
#include "proxy/server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/origin_process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace velquor::proxy;
using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;

namespace {

class RelayKeepAliveTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.interface = "127.0.0.1";
        config.port = "0";
        config.pool_size = 2;
        config.cache_path = folder.path();
        srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
        srv->run();
        port = srv->local_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (srv) srv->stop();
    }
    vqtest::HttpReply fetch(const std::string& target, const std::string& method = "GET") {
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return vqtest::parseReply(vqtest::httpExchange(port, request, vqtest::patience(std::chrono::seconds(20))));
    }

    vqtest::TempDir folder{"vq-relay-keep-"};
    config_t config;
    std::shared_ptr<server> srv;
    unsigned short port = 0;
};

// The connections (client address and port) the origin saw, in the order of its log.
std::vector<std::string> peers(const nlohmann::json& log) {
    std::vector<std::string> out;
    for (const auto& entry : log) out.push_back(entry.at("peer").get<std::string>());
    return out;
}

}  // namespace

TEST_F(RelayKeepAliveTest, RequestsToTheOriginShareOneConnectionUntilAReplyCannotBeReused) {
    vqtest::OriginProcess origin;
    const std::string host = origin.hostPort();
    const std::string chunk = "/live/ch1.ts?bandwidth=800&chunk=";
    for (int n = 1; n <= 3; ++n) {
        auto reply = fetch(chunk + std::to_string(n) + "&vqproxy=" + host);
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-Length"));
    }
    EXPECT_EQ(fetch("/live/ch1.m3u8?vqproxy=" + host).status, 200);
    auto seen = peers(origin.waitLog(4));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u) << origin.log().dump();

    // A reply without a length ends with its connection; the next request
    // opens a new one, which the one after it shares again.
    origin.control("no_length=1&chunks=4&times=1");
    for (int n = 4; n <= 6; ++n) {
        auto reply = fetch(chunk + std::to_string(n) + "&vqproxy=" + host);
        ASSERT_EQ(reply.status, 200);
        ASSERT_GT(reply.body.size(), 188u);
        EXPECT_EQ(reply.body[188], 0x47);  // transport-stream packets, the whole chunk
        if (n != 4) {
            EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-Length"));
        }
    }
    seen = peers(origin.waitLog(7));
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[4], seen[0]);
    EXPECT_NE(seen[5], seen[4]);
    EXPECT_EQ(seen[6], seen[5]);
}

TEST_F(RelayKeepAliveTest, AKeptConnectionClosedBeforeAnyReplyByteIsTriedOnceMoreOnANewOne) {
    LoopbackServer upstream([](const LoopbackRequest& r) {
        LoopbackReply out = vqtest::rawReply("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nreply " +
                                             std::to_string(r.index % 10));
        out.keep = true;
        if (r.index == 1) {  // the kept connection closes at the next request
            out = vqtest::rawReply("");
            out.abort = true;
        }
        return out;
    });
    const std::string host = "127.0.0.1:" + std::to_string(upstream.port());
    auto first = fetch("/a.ts?vqproxy=" + host);
    EXPECT_EQ(first.body, "reply 0");
    auto second = fetch("/b.ts?vqproxy=" + host);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "reply 2");
    EXPECT_EQ(upstream.requestCount(), 3u);
    EXPECT_EQ(upstream.connectionCount(), 2u);
    auto third = fetch("/c.ts?vqproxy=" + host);
    EXPECT_EQ(third.body, "reply 3");
    EXPECT_EQ(upstream.connectionCount(), 2u);  // the new one was kept in turn
}
