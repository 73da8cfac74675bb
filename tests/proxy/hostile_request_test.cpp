// Requests a web page or a careless caller can send the loopback service: they
// are refused with a clear status and the service keeps answering its players.
#include "proxy/request_guard.hpp"
#include "proxy/server.hpp"
#include "support/http_test_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace velquor::proxy;
using vqtest::http_exchange;
using vqtest::http_get_local;
using vqtest::parse_reply;

namespace {

class HostileRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.interface = "127.0.0.1";
        config.port = "0";
        config.pool_size = 2;
        srv = std::make_shared<server>(&config);
        srv->run();
        port = srv->local_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (srv) srv->stop();
    }
    int status_of(const std::string& method, const std::string& target, const std::vector<std::string>& lines) {
        std::string request = method + " " + target + " HTTP/1.1\r\n";
        for (const auto& line : lines) request += line + "\r\n";
        request += "Connection: close\r\n\r\n";
        return parse_reply(http_exchange(port, request)).status;
    }
    // The status page answers at once: the service was not held up.
    void expect_status_answers() {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(http_get_local(port, "/vqstatus", 1000).status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
    }
    config_t config;
    std::shared_ptr<server> srv;
    unsigned short port = 0;
};

}  // namespace

TEST_F(HostileRequestTest, ForeignHostsOriginsCrossSiteMarksAndOtherMethodsAreRefused) {
    const std::string own = std::to_string(port);
    struct Case {
        const char* method;
        std::vector<std::string> lines;
        int status;
    };
    const Case cases[] = {
        {"GET", {"Host: 127.0.0.1:" + own}, 200},
        {"GET", {"Host: localhost:" + own}, 200},
        {"GET", {"Host: [::1]:" + own}, 200},
        {"GET", {"Host: 127.0.0.1"}, 200},
        {"GET", {}, 200},  // HTTP/1.0 style: no Host at all
        {"HEAD", {"Host: 127.0.0.1:" + own}, 200},
        {"GET", {"Host: 127.0.0.1:" + own, "Origin: http://localhost:3000", "Sec-Fetch-Site: same-site"}, 200},
        {"GET", {"Host: rebound.example:" + own}, 403},  // DNS rebinding
        {"GET", {"Host: 127.0.0.1:1"}, 403},
        {"GET", {"Host: 127.0.0.1:" + own, "Origin: http://page.example"}, 403},
        {"GET", {"Host: 127.0.0.1:" + own, "Origin: null"}, 403},
        {"GET", {"Host: 127.0.0.1:" + own, "sec-fetch-site: cross-site"}, 403},
        {"OPTIONS", {"Host: 127.0.0.1:" + own}, 405},
        {"POST", {"Host: 127.0.0.1:" + own, "Content-Length: 0"}, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.lines.empty() ? "" : " " + c.lines.back()));
        EXPECT_EQ(status_of(c.method, "/vqstatus", c.lines), c.status);
    }
    // Refused before anything else happens: a relay is not even started.
    EXPECT_EQ(status_of("GET", "/x.ts?vqproxy=127.0.0.1:9", {"Host: rebound.example:" + own}), 403);
    EXPECT_FALSE(srv->current_stream());
}

TEST_F(HostileRequestTest, ARelayToTheProxyItselfIsALoopDetectedNotALoop) {
    const std::string own = std::to_string(port);
    for (const std::string& host : {"127.0.0.1:" + own, "127.0.0.2:" + own, "localhost:" + own}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(status_of("GET", "/live/index.m3u8?vqproxy=" + host, {"Host: 127.0.0.1:" + own}), 508);
        expect_status_answers();
    }
}

TEST_F(HostileRequestTest, ProgrammesThatEndBeforeTheyBeginOrNeverEndAre400) {
    const std::string stream = "http%3A%2F%2F127.0.0.1%3A9%2Fs%2Fch.m3u8%3Fbands%3D500";
    for (const char* range : {"%26chunk%3D20%26end%3D10", "%26chunk%3D1%26end%3D18446744073709551615"}) {
        SCOPED_TRACE(range);
        EXPECT_EQ(status_of("GET", "/vqplay.m3u8?url=" + stream + std::string(range), {}), 400);
        expect_status_answers();
    }
}
