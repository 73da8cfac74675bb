// What a connection holds goes with it: the daemon's resident memory comes
// back down once clients that sent half a long request header have left.
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;

// The sanitizers' allocators keep freed memory on purpose (quarantine, shadow):
// resident memory says nothing about ours there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// Resident memory of a process in KiB (VmRSS), -1 when it cannot be read.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6));
    return -1;
}

int connect_to(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Clients that each send part of a long header; their sockets, once the
// daemon has answered a status request made after them.
std::vector<int> half_sent_requests(int clients, std::size_t bytes) {
    const std::string part = "GET /vqstatus HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: " + std::string(bytes, 'a');
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = connect_to(8081);
        EXPECT_GE(fd, 0);
        std::size_t sent = 0;
        while (fd >= 0 && sent < part.size()) {
            const ssize_t n = ::send(fd, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        fds.push_back(fd);
    }
    EXPECT_EQ(vqtest::httpGet(8081, "/vqstatus", vqtest::patience(1s)).status, 200);
    return fds;
}

}  // namespace

// Each unfinished connection used to leave a good part of what it had read
// resident after it went: freed, but kept by the allocator below what later
// connections hold.
TEST(ConnectionMemory, HalfSentRequestsGiveTheirMemoryBackWhenTheyGo) {
    if (!kPlainAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
    vqtest::TempDir home("vq-memory-");
    vqtest::ChildProcess daemon({"sh", "-c", "exec '" + std::string(VQ_BINARY_DIR) + "/bin/vqproxy' 2>/dev/null"},
                                {{"HOME", home.str()}});
    ASSERT_TRUE(vqtest::waitFor([] { return vqtest::httpGet(8081, "/vqstatus", 1s).status == 200; }, 20s));
    for (int fd : half_sent_requests(2, 900 * 1024)) ::close(fd);  // warm up
    ASSERT_TRUE(vqtest::waitFor([] { return vqtest::httpGet(8081, "/vqstatus", 1s).status == 200; }, 5s));
    const long start = resident_kib(daemon.pid());

    // Of each eight clients one stays while the others go.
    const std::size_t header = 900 * 1024;
    std::vector<int> staying;
    for (int round = 0; round < 8; ++round) {
        const auto fds = half_sent_requests(8, header);
        for (std::size_t i = 0; i + 1 < fds.size(); ++i) ::close(fds[i]);
        staying.push_back(fds.back());
    }
    EXPECT_EQ(vqtest::httpGet(8081, "/vqstatus", vqtest::patience(1s)).status, 200);
    // What stays is what the staying clients hold (their header text, grown
    // as it came), and a little more.
    const long allowed = start + long(staying.size() * header * 3 / 2 / 1024) + 3 * 1024;
    EXPECT_TRUE(vqtest::waitFor([&] { return resident_kib(daemon.pid()) < allowed; }, 5s))
        << start << " KiB resident at the start, " << resident_kib(daemon.pid()) << " at the end, allowed "
        << allowed;
    for (int fd : staying) ::close(fd);
}
