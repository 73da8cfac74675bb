// The control functions with the real server on port 8081.
#include "proxy/control.hpp"
#include "proxy/status.hpp"
#include "proxy/vqproxy.h"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

using namespace velquor::proxy;

namespace {

std::string ignore_querys() {
    char* out = nullptr;
    getIgnoreQuerys(&out);
    std::string text = out ? out : "<null>";
    delete[] out;
    return text;
}

const char* const DEFAULTS_JSON =
    "[\n    \"token\",\n    \"e\",\n    \"user\",\n    \"os\",\n    \"hdnts\",\n    \"vqproxy\",\n"
    "    \"vqbandwidth\",\n    \"vquseragent\"\n]\n";

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = testing::TempDir() + "vqhome-" + std::to_string(::getpid());
        ::setenv("HOME", home.c_str(), 1);
        // Sanitizer runtimes start a helper thread with the first thread made:
        // start it now so that thread counts below see only the proxy's.
        std::thread([] {}).join();
    }
    void TearDown() override { stopProxy(); }
    std::string home;
};

}  // namespace

TEST_F(ControlTest, StartServesLoopbackPortAndStopReleasesEverything) {
    stopProxy();  // nothing to stop: no effect
    EXPECT_EQ(ignore_querys(), "[]\n");
    const auto threads_before = vqtest::threadIds();

    startProxy();
    auto srv = proxy_server();
    ASSERT_TRUE(srv);
    EXPECT_EQ(srv->local_address(), "127.0.0.1");
    EXPECT_EQ(srv->local_port(), 8081);
    EXPECT_EQ(proxy_config().cache_path, home + "/tmp/vqp");
    EXPECT_EQ(ignore_querys(), DEFAULTS_JSON);
    EXPECT_EQ(vqtest::httpGet(8081, "/vqstatus").status, 200);

    // A second activation keeps the running server: one server on the port, no
    // extra pool threads, no false start error; the default keys come twice.
    size_t errors = Status::instance().error_count();
    const auto threads_running = vqtest::threadIds();
    startProxy();
    EXPECT_EQ(proxy_server(), srv);
    EXPECT_TRUE(vqtest::threadsSince(threads_running).empty());
    EXPECT_EQ(Status::instance().error_count(), errors);
    EXPECT_EQ(vqtest::httpGet(8081, "/vqstatus").status, 200);
    EXPECT_EQ(proxy_config().ignore_querys.size(), 16u);

    std::weak_ptr<server> weak = srv;
    srv.reset();
    stopProxy();
    EXPECT_FALSE(proxy_server());
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(vqtest::threadsEndedSince(threads_before));
    EXPECT_FALSE(vqtest::httpGet(8081, "/vqstatus", std::chrono::milliseconds(500)).ok());
}

TEST_F(ControlTest, StartFailureIsRecordedAndLeavesNoThreads) {
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    const auto threads_before = vqtest::threadIds();
    size_t errors = Status::instance().error_count();
    testing::internal::CaptureStderr();
    startProxy();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\n e [MAIN] Exception startProxy: "), std::string::npos) << log;
    EXPECT_FALSE(proxy_server());
    EXPECT_TRUE(vqtest::threadsEndedSince(threads_before));
    ASSERT_EQ(Status::instance().error_count(), errors + 1);
    auto error = Status::instance().get_errors().back();
    EXPECT_EQ(error.code, 103u);
    EXPECT_FALSE(error.extra.get<std::string>("message", "").empty());

    // Once the port is free, the next activation serves it.
    ::close(blocker);
    startProxy();
    ASSERT_TRUE(proxy_server());
    EXPECT_EQ(vqtest::httpGet(8081, "/vqstatus").status, 200);
}

TEST_F(ControlTest, IgnoreQuerysAreReplacedOnlyByValidJson) {
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"[\"a\", \"b\"]", "[\n    \"a\",\n    \"b\"\n]\n"},
        {"[]", "[]\n"},
        {"not json", "[]\n"},  // unchanged
        {"[\"x\"", "[]\n"},    // unchanged
        {"[\"k\"]", "[\n    \"k\"\n]\n"},
        {"[\"a\\\"b\", \"c/d\"]", "[\n    \"a\\\"b\",\n    \"c\\/d\"\n]\n"},  // escaped as the writer does
        {"{\"m\": \"v\", \"n\": [1]}", "[\n    \"v\",\n    \"\"\n]\n"},  // member values; nested is empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        setIgnoreQuerys(c.input);
        EXPECT_EQ(ignore_querys(), c.expected);
    }
    setIgnoreQuerys(nullptr);
    getIgnoreQuerys(nullptr);
}
