#include "support/adserver_process.hpp"

#include "support/origin_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifndef VQ_SOURCE_DIR
#error "VQ_SOURCE_DIR must name the source folder"
#endif

namespace vqtest {

adserver_process::adserver_process(int start_timeout_s) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    std::string script = std::string(VQ_SOURCE_DIR) + "/tests/adserver/adserver.py";
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        ::execlp("python3", "python3", script.c_str(), "--exit-on-stdin-eof", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    if (pid_ < 0) {
        ::close(stdin_fd_);
        ::close(stdout_fd_);
        throw std::runtime_error("fork failed");
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(start_timeout_s);
    while (port_ <= 0 && std::chrono::steady_clock::now() < deadline) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) {
            if (text.compare(0, 5, "PORT ") == 0) port_ = std::atoi(text.c_str() + 5);
            text.erase(0, nl + 1);
            continue;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (port_ <= 0) {
        this->~adserver_process();
        throw std::runtime_error("ad server stand-in did not start");
    }
}

adserver_process::~adserver_process() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdin_fd_ = stdout_fd_ = -1;
    if (pid_ > 0) {
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string adserver_process::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

nlohmann::json adserver_process::control(const std::string& target) const {
    auto reply = http_fetch(port_, target, 10.0);
    if (reply.status != 200) throw std::runtime_error("ad server refused " + target.substr(0, 200));
    return nlohmann::json::parse(reply.body);
}

int adserver_process::add_rule(const nlohmann::json& rule) const {
    // Posted, so that large bodies fit.
    std::string body = rule.dump();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = "POST /_rule HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    auto start = reply.find("\r\n\r\n");
    if (reply.size() < 12 || reply.compare(9, 3, "200") != 0 || start == std::string::npos)
        throw std::runtime_error("ad server refused a rule");
    return nlohmann::json::parse(reply.substr(start + 4)).at("id").get<int>();
}

nlohmann::json adserver_process::log(std::size_t since) const {
    return control("/_log?since=" + std::to_string(since));
}

nlohmann::json adserver_process::wait_log(std::size_t count, double timeout_s, std::size_t since) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(timeout_s * 1e6));
    for (;;) {
        auto entries = log(since);
        if (entries.size() >= count || std::chrono::steady_clock::now() >= deadline) return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void adserver_process::clear_log() const {
    control("/_log?clear=1");
}

void adserver_process::reset() const {
    control("/_reset");
}

}  // namespace vqtest
