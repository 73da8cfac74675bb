// The daemon makes no wake-ups while nothing happens: fresh, after a relayed
// request, and with a current HLS or transport-stream session whose player has
// paused. The daemon runs on a port of its own (--port); its threads' context
// switches, read from /proc, count every wake-up whatever its cause.
#include "proxy/url.hpp"
#include "support/http_client.hpp"
#include "support/nginx_process.hpp"
#include "support/origin_process.hpp"
#include "support/proxy_daemon.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;
using velquor::proxy::percent_encode;

// Context switches of every thread of a process.
long long context_switches(pid_t pid) {
    long long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    ::closedir(dir);
    return total;
}

// The daemon on a port of its own, and how often it wakes.
class daemon_on_port : public vqtest::DaemonProcess {
public:
    daemon_on_port()
        : vqtest::DaemonProcess(std::string(VQ_BINARY_DIR) + "/bin/vqproxy", vqtest::freePort(),
                                testing::TempDir() + "vqidle") {}

    // Whether the daemon comes to rest: some span of `span` in which it wakes at
    // most `most` times, within `limit` (a session still at work wakes often).
    bool quiet(std::chrono::milliseconds span, long long most, std::chrono::seconds limit, long long& seen) const {
        const auto deadline = std::chrono::steady_clock::now() + vqtest::patience(limit);
        seen = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            const long long before = context_switches(pid());
            std::this_thread::sleep_for(span);  // the span measured, not a wait for an event
            seen = context_switches(pid()) - before;
            if (seen <= most) return true;
        }
        return false;
    }
};

class IdleDaemonTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { origin_ = std::make_unique<vqtest::OriginProcess>(); }
    static void TearDownTestSuite() { origin_.reset(); }
    void SetUp() override {
#ifdef __SANITIZE_THREAD__
        GTEST_SKIP() << "ThreadSanitizer's runtime wakes a thread of its own in the daemon ten times a second";
#endif
    }

    // At most one wake-up a second, over two seconds.
    void expect_quiet(const daemon_on_port& daemon, const char* state) {
        long long seen = 0;
        EXPECT_TRUE(daemon.quiet(2s, 2, 20s, seen)) << state << ": " << seen << " wake-ups in 2 s";
    }

    std::string stream(const std::string& first, const std::string& last) const {
        return percent_encode(origin_->url("/vod/ch1.m3u8?bands=400&chunk=" + first + "&end=" + last));
    }

    static std::unique_ptr<vqtest::OriginProcess> origin_;
};
std::unique_ptr<vqtest::OriginProcess> IdleDaemonTest::origin_;

TEST_F(IdleDaemonTest, FreshAndAfterARelayedRequestTheDaemonSleeps) {
    daemon_on_port daemon;
    ASSERT_TRUE(daemon.serving()) << daemon.log();
    expect_quiet(daemon, "fresh");
    const auto relayed = vqtest::httpGet(
        daemon.port(), "/vod/ch1.m3u8?bands=400&chunk=1&end=2&vqproxy=" + origin_->hostPort(), vqtest::patience(10s));
    ASSERT_EQ(relayed.status, 200) << relayed.raw;
    expect_quiet(daemon, "after a relay");
}

TEST_F(IdleDaemonTest, PausedPlayersLeaveTheSessionsAsleep) {
    daemon_on_port daemon;
    ASSERT_TRUE(daemon.serving()) << daemon.log();

    // HLS: the player took its first chunk and pauses; the downloads ahead end.
    const auto master = vqtest::httpGet(daemon.port(), "/vqplay.m3u8?url=" + stream("1", "6"), vqtest::patience(10s));
    ASSERT_EQ(master.status, 200);
    ASSERT_EQ(vqtest::httpGet(daemon.port(), "/vqplaylist.m3u8", vqtest::patience(10s)).status, 200);
    const auto chunk = vqtest::httpGet(daemon.port(), "/vqchunk.ts?num=0", vqtest::patience(30s));
    ASSERT_EQ(chunk.status, 200);
    ASSERT_EQ(chunk.body.size(), std::stoul(chunk.header("content-length")));
    expect_quiet(daemon, "HLS paused");

    // Transport stream: the player reads the start of the reply and stops
    // reading, its connection open; the session fills what it may and waits.
    vqtest::LoopbackConnection player(daemon.port(), 64 * 1024);
    ASSERT_TRUE(player.send("GET /vqplay?url=" + stream("1", "3") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(player.readToEnd(vqtest::patience(10s), "\r\n\r\n")) << player.received();
    expect_quiet(daemon, "TS paused");
}

}  // namespace
