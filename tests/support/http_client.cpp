/*
 * Provides a small HTTP/1.1 client over raw loopback TCP sockets for driving servers in tests.
 * LoopbackConnection owns one connected socket, gathers every received byte in received_, and
 * records whether the peer closed or reset. exchange() sends request pieces on it, reads until
 * close or the time limit, and hands the bytes to parseReply(), which splits out the status line,
 * the lower-cased headers and the body. httpGet and httpExchange are thin entries over exchange(),
 * and a failed connection shows up as connected false rather than an exception.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vqtest {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    // Leading space and tab are stripped, and trailing space, tab and CR. A line of only blanks
    // gives an empty string.
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the whole exchange of a connection into a reply.
HttpReply exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds limit) {
    HttpReply reply;
    std::string raw;
    try {
        LoopbackConnection connection(port);
        reply.connected = true;
        for (const auto& piece : pieces) {
            // A failed send stops sending but still reads, so an answer from a server that replies
            // and closes early is captured.
            if (!connection.send(piece)) break;
        }
        reply.timedOut = !connection.readToEnd(limit);
        reply.closed = connection.closed();
        reply.reset = connection.reset();
        raw = connection.received();
    } catch (const std::runtime_error&) {
        // A socket or connect failure throws from the LoopbackConnection constructor, leaving a
        // reply with connected false and every other field at its default.
        return reply;
    }
    // parseReply starts from a fresh reply, so the connection flags are copied onto it afterwards.
    HttpReply parsed = parseReply(raw);
    parsed.connected = reply.connected;
    parsed.timedOut = reply.timedOut;
    parsed.closed = reply.closed;
    parsed.reset = reply.reset;
    return parsed;
}

}  // namespace

bool HttpReply::hasHeader(const std::string& name) const { return headers.count(lower(name)) != 0; }

std::string HttpReply::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpReply parseReply(const std::string& raw) {
    HttpReply reply;
    reply.raw = raw;
    auto headEnd = raw.find("\r\n\r\n");
    reply.headersComplete = headEnd != std::string::npos;
    // Without the blank line, the whole input counts as head and body stays empty.
    reply.head = raw.substr(0, reply.headersComplete ? headEnd : raw.size());
    if (reply.headersComplete) reply.body = raw.substr(headEnd + 4);
    auto lineEnd = reply.head.find("\r\n");
    reply.statusLine = reply.head.substr(0, lineEnd);
    if (reply.statusLine.compare(0, 5, "HTTP/") == 0) {
        auto space = reply.statusLine.find(' ');
        // atoi reads the digits after the first space, so "HTTP/1.1 404 Not Found" gives 404. A
        // status line not starting with HTTP/ leaves status at its default.
        if (space != std::string::npos) reply.status = std::atoi(reply.statusLine.c_str() + space + 1);
    }
    while (lineEnd != std::string::npos) {
        auto start = lineEnd + 2;
        lineEnd = reply.head.find("\r\n", start);
        std::string line =
            reply.head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Names are trimmed and lower-cased so lookups ignore case. A repeated header keeps its
        // last value, and lines without a colon are skipped.
        reply.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return reply;
}

LoopbackConnection::LoopbackConnection(int port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd_);
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(err));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

LoopbackConnection::~LoopbackConnection() { ::close(fd_); }

bool LoopbackConnection::send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Loops over partial sends. MSG_NOSIGNAL makes a write to a closed peer return an error
        // instead of raising SIGPIPE.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns true after one recv, whether it brought data or end of stream, and false only on a
// timeout or a poll error. max limits that single read to what the caller still wants.
bool LoopbackConnection::readSome(std::chrono::steady_clock::time_point deadline, std::size_t max) {
    char buffer[65536];
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, max), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed_ = true;
            // A zero-byte read is an orderly close. A negative one also marks the connection
            // closed, and sets reset only when errno is ECONNRESET.
            reset_ = n < 0 && errno == ECONNRESET;
            return true;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
}

bool LoopbackConnection::readToEnd(std::chrono::milliseconds limit, const std::string& until) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // With a marker, success means seeing it, and a close without it gives false. With no
        // marker, success means the peer closed before the deadline.
        if (!until.empty() && received_.find(until) != std::string::npos) return true;
        if (closed_) return until.empty();
        if (!readSome(deadline, 65536)) return false;
    }
}

bool LoopbackConnection::readAtLeast(std::size_t n, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Only what is asked for: the rest stays in the socket, unread.
    while (received_.size() < n)
        if (closed_ || !readSome(deadline, n - received_.size())) return false;
    return true;
}

std::string httpExchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds limit) {
    return exchange(port, pieces, limit).raw;
}

std::string httpExchange(int port, const std::string& request, std::chrono::milliseconds limit) {
    return exchange(port, std::vector<std::string>{request}, limit).raw;
}

HttpReply httpGet(int port, const std::string& target, std::chrono::milliseconds limit,
                  const std::vector<std::string>& extraHeaderLines) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const auto& line : extraHeaderLines) request += line + "\r\n";
    request += "\r\n";
    // Connection: close asks the server to close after answering, which is what ends the read in
    // exchange().
    return exchange(port, {request}, limit);
}

bool portListening(int port) {
    // Only whether a connect succeeds is checked. The socket is closed at once, with nothing sent.
    int fd = connectLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace vqtest
