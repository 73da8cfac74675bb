// Requests a web page or a careless caller can send the loopback service: they
// are refused with a clear status and the service keeps answering its players.
#include "proxy/request_guard.hpp"
#include "proxy/server.hpp"
#include "support/http_client.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace velquor::proxy;
using vqtest::httpExchange;
using vqtest::httpGet;
using vqtest::parseReply;

namespace {

// A running server on an ephemeral loopback port.
std::shared_ptr<server> started_server(config_t& config,
                                       std::chrono::milliseconds header_timeout = server::default_header_timeout,
                                       std::size_t pool_size = 2) {
    config.interface = "127.0.0.1";
    config.port = "0";
    config.pool_size = pool_size;
    auto srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
    srv->set_header_timeout(header_timeout);
    srv->run();
    return srv;
}

class HostileRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        srv = started_server(config);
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
        return parseReply(httpExchange(port, request)).status;
    }
    // The status page answers at once: the service was not held up.
    void expect_status_answers() {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(httpGet(port, "/vqstatus", vqtest::patience(std::chrono::milliseconds(1000))).status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, vqtest::patience(std::chrono::seconds(1)));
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
    for (const std::string& host : {"127.0.0.1:" + own, "127.0.0.2:" + own, "localhost:" + own, "[::1]:" + own}) {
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

namespace {

// Descriptors of this process that listen on port.
std::vector<int> listeners_on(unsigned short port) {
    std::vector<int> found;
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        if (address.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port) == port) found.push_back(fd);
    }
    return found;
}

}  // namespace

TEST(ServerConnections, AHeaderThatNeverCompletesIsClosedAndTheListenerStaysWithTheProcess) {
    config_t config;
    auto srv = started_server(config, std::chrono::milliseconds(200));
    const unsigned short port = srv->local_port();

    // The partial header is held until the time-out closes the connection:
    // the exchange ends with nothing read, long before its own 10 s.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(httpExchange(port, std::vector<std::string>{"GET /vqstatus HTTP/1.1\r\nHost: 127"}), "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, vqtest::patience(std::chrono::seconds(5)));
    EXPECT_EQ(httpGet(port, "/vqstatus").status, 200);

    const auto listeners = listeners_on(port);
    ASSERT_FALSE(listeners.empty());
    for (int fd : listeners) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    srv->stop();
}

// With every descriptor taken, a waiting connection is neither accepted nor
// spun on: one line for the episode, and it is served once descriptors are free.
TEST(ServerConnections, OutOfDescriptorsTheAcceptWaitsAndLogsOnce) {
    config_t config;
    auto srv = started_server(config);
    const unsigned short port = srv->local_port();

    // The log goes to a pipe read here while every other descriptor is taken.
    int log_pipe[2];
    ASSERT_EQ(::pipe2(log_pipe, O_NONBLOCK), 0);
    std::fflush(stderr);
    const int saved_stderr = ::dup(2);
    ::dup2(log_pipe[1], 2);
    std::string logged;
    const auto read_log = [&] {
        char text[4096];
        for (ssize_t n; (n = ::read(log_pipe[0], text, sizeof text)) > 0;) logged.append(text, static_cast<std::size_t>(n));
        return logged.find("handle_accept") != std::string::npos;
    };

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);  // every descriptor in use
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /vqstatus HTTP/1.1\r\n\r\n";
    EXPECT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(vqtest::waitFor(read_log, std::chrono::seconds(5)));
    for (int fd : taken) ::close(fd);

    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(n));
    ::close(client);
    read_log();
    std::fflush(stderr);
    ::dup2(saved_stderr, 2);
    ::close(saved_stderr);
    ::close(log_pipe[0]);
    ::close(log_pipe[1]);
    EXPECT_EQ(parseReply(reply).status, 200);
    std::size_t lines = 0;
    for (std::size_t at = logged.find("handle_accept"); at != std::string::npos; at = logged.find("handle_accept", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << logged;
    srv->stop();
}

// A key server that does not answer holds up only the encrypted play request
// waiting for it: the status and other requests are answered meanwhile.
TEST(ServerConnections, AStalledKeyFetchHoldsUpNoOtherRequest) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    set_aes_key_fetcher([released, &asked](const url&) {
        ++asked;
        released.wait();
        return std::string("short");
    });
    config_t config;
    auto srv = started_server(config, server::default_header_timeout, 1);  // one I/O thread: the key fetch must not hold it
    const unsigned short port = srv->local_port();

    auto play = std::async(std::launch::async, [port] {
        return httpGet(port, "/vqplay?url=http%3A%2F%2F127.0.0.1%3A9%2Fs%2Fch.ts%3Fbands%3D500%26enc%3Daes");
    });
    ASSERT_TRUE(vqtest::waitFor([&] { return asked.load() == 1; }));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(httpGet(port, "/vqstatus", vqtest::patience(std::chrono::milliseconds(2000))).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, vqtest::patience(std::chrono::seconds(1)));

    release.set_value();
    EXPECT_EQ(play.get().status, 400);  // the key that came is too short
    srv->stop();
    set_aes_key_fetcher(nullptr);
}

// Long unfinished headers hold the server's header budget: a connection whose
// next read would pass it is answered 503 and closed, with one log line for the
// episode; once those connections are gone the budget is whole again and
// requests are served. Short requests pass beside the long ones meanwhile.
TEST(ServerConnections, HeadersInFlightAreHeldWithinTheBudget) {
    config_t config;
    config.interface = "127.0.0.1";
    config.port = "0";
    config.pool_size = 2;
    auto srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
    const std::size_t budget = 256 * 1024;
    srv->set_header_budget(budget);
    srv->run();
    const int port = srv->local_port();
    const std::string start = "GET /vqstatus HTTP/1.1\r\nX-Long: ";
    const std::string piece(60000, 'a');
    {
        std::vector<std::unique_ptr<vqtest::LoopbackConnection>> senders;
        int refused = 0;
        for (int i = 0; i < 8 && refused == 0; ++i) {
            auto c = std::make_unique<vqtest::LoopbackConnection>(port);
            ASSERT_TRUE(c->send(start + piece));  // 60 kB held by each, header not done
            // The server has read it when the budget counts it, or refused it.
            ASSERT_TRUE(vqtest::waitFor([&] {
                return srv->header_memory_held().held() >= (i + 1) * piece.size() || c->readToEnd(std::chrono::milliseconds(50));
            }, std::chrono::seconds(5)));
            if (c->closed()) {
                // The answer, unless the close reset the connection first (the
                // rest of the header was never read).
                if (!c->reset()) {
                    EXPECT_NE(c->received().find(" 503 "), std::string::npos) << c->received();
                }
                ++refused;
            }
            EXPECT_LE(srv->header_memory_held().held(), budget);
            senders.push_back(std::move(c));
        }
        EXPECT_EQ(refused, 1) << "the fifth 60 kB header passes 256 KiB";
        // A short request fits beside what is held.
        EXPECT_EQ(httpGet(port, "/vqstatus").status, 200);
    }
    // The senders went: what they held is given back.
    EXPECT_TRUE(vqtest::waitFor([&] { return srv->header_memory_held().held() == 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(httpGet(port, "/vqstatus").status, 200);
    srv->stop();
}
