// A relayed stream whose player pauses and plays on, seen from outside: the
// vqproxy daemon on 8081, nginx as the origin (sendfile, as a real file server
// sends), and a player connection driven by hand. The daemon's processor time
// comes from /proc.
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/nginx_process.hpp"
#include "support/proxy_daemon.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;

const std::string kDaemon = std::string(VQ_BINARY_DIR) + "/bin/vqproxy";

// A body whose every position tells where it is.
std::string pattern(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return body;
}

// The daemon's processor time over `span`, in clock ticks (1/100 s here).
long long ticks_over(const vqtest::DaemonProcess& daemon, std::chrono::milliseconds span) {
    const long long before = daemon.cpuTicks();
    std::this_thread::sleep_for(span);  // the span measured, not a wait for an event
    return daemon.cpuTicks() - before;
}

// The player reads the start of a 24 MB body, pauses for 10 s (the relay's
// buffers, its pipe among them, fill up and stay full), then reads at playback
// speed for 4 s, then takes the rest. While it pauses the relay waits for the
// player's socket and uses no processor time; reading slowly costs little;
// the body arrives whole.
TEST(RelayPlayer, APausedPlayerCostsNoProcessorTimeAndGetsTheWholeBodyAfter) {
    vqtest::TempDir root("vq-relay-player-");
    const std::string body = pattern(24u << 20);
    std::ofstream(root.str() + "/big.ts", std::ios::binary) << body;
    vqtest::NginxProcess origin(root.str());
    vqtest::DaemonProcess daemon(kDaemon, 0, testing::TempDir() + "vqrelayplayer");
    ASSERT_TRUE(daemon.serving()) << daemon.log();

    vqtest::LoopbackConnection player(daemon.port(), 64 * 1024);
    ASSERT_TRUE(player.send("GET /big.ts?vqproxy=" + origin.hostPort() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(player.readToEnd(vqtest::patience(20s), "\r\n\r\n")) << player.received();
    const std::size_t head = player.received().find("\r\n\r\n") + 4;
    ASSERT_NE(player.received().find("Content-Length: " + std::to_string(body.size())), std::string::npos)
        << player.received().substr(0, head);

    // Paused: at most 0.2 s of processor time in 10 s (a relay that spins
    // takes all 10).
    const long long paused = ticks_over(daemon, 10s);
    EXPECT_LE(paused, 20) << "ticks while the player paused";

    // Playing: 256 KiB every quarter second (8 Mbit/s) for 4 s.
    long long playing = 0;
    for (int i = 1; i <= 16; ++i) {
        ASSERT_TRUE(player.readAtLeast(head + i * 256u * 1024, vqtest::patience(10s)));
        playing += ticks_over(daemon, 250ms);
    }
    EXPECT_LE(playing, 40) << "ticks while the player read at playback speed";

    ASSERT_TRUE(player.readToEnd(vqtest::patience(60s)));
    EXPECT_TRUE(player.received().compare(head, std::string::npos, body) == 0)
        << player.received().size() - head << " body bytes of " << body.size();
}

}  // namespace
