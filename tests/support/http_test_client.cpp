#include "support/http_test_client.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vqtest {

std::string http_exchange(unsigned short port, const std::vector<std::string>& pieces, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    // TCP_NODELAY makes each piece go out at once instead of being held back to merge with the
    // next, so the server sees the splits the caller chose.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    for (const auto& piece : pieces) {
        size_t off = 0;
        while (off < piece.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE;
            // a failed write ends only this piece, and the loop goes on to the next one.
            ssize_t n = ::send(fd, piece.data() + off, piece.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    }
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        // The time left is recomputed on each pass, so the whole read phase shares one deadline
        // instead of restarting it for every read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string http_exchange(unsigned short port, const std::string& request, int timeout_ms) {
    return http_exchange(port, std::vector<std::string>{request}, timeout_ms);
}

http_reply parse_reply(const std::string& raw) {
    http_reply reply;
    reply.raw = raw;
    auto end = raw.find("\r\n\r\n");
    // Without the "HTTP/" prefix or a complete header block, only raw is set and ok stays false.
    if (raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return reply;
    auto line_end = raw.find("\r\n");
    auto sp = raw.find(' ');
    // The status is the number after the first space, e.g. 200 from "HTTP/1.1 200 OK".
    reply.status = std::atoi(raw.c_str() + sp + 1);
    size_t pos = line_end + 2;
    while (pos < end) {
        auto eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        auto colon = line.find(": ");
        if (colon != std::string::npos) reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
        pos = eol + 2;
    }
    reply.body = raw.substr(end + 4);
    reply.ok = true;
    return reply;
}

http_reply http_get_local(unsigned short port, const std::string& target, int timeout_ms) {
    return parse_reply(http_exchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", timeout_ms));
}

int thread_count() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(dir);
    }
    return n;
}

}  // namespace vqtest
