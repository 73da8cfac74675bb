#include "support/origin_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#ifndef VQ_SOURCE_DIR
#error "VQ_SOURCE_DIR must name the source folder"
#endif

extern char** environ;

namespace vqtest {
namespace {

using clock_type = std::chrono::steady_clock;

int ms_left(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000 * 1000));
}

clock_type::time_point deadline_in(double seconds) {
    return clock_type::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reaps `pid`, waiting at most until `deadline`; true when it was reaped (or is not our child any more).
bool reap_until(pid_t pid, clock_type::time_point deadline, int* status) {
    for (;;) {
        pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;
        if (clock_type::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void end_child(pid_t pid, int* status) {
    if (pid <= 0) return;
    if (reap_until(pid, clock_type::now(), status)) return;
    ::kill(pid, SIGTERM);
    if (reap_until(pid, deadline_in(5.0), status)) return;
    ::kill(pid, SIGKILL);
    reap_until(pid, deadline_in(30.0), status);
}

// Spawns argv with stdin and stdout bound to the given descriptors (-1: /dev/null for stdin, inherit stdout).
pid_t spawn(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd) {
    if (argv.empty()) throw std::invalid_argument("spawn: empty argv");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);

    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

}  // namespace

// ----------------------------------------------------------------------------------------------------------------

bool fetch_result::has_header(const std::string& lower_name) const { return headers.count(lower_name) != 0; }

std::string fetch_result::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

fetch_result http_fetch(int port, const std::string& target, double timeout_s,
                        const std::vector<std::string>& extra_header_lines) {
    auto deadline = deadline_in(timeout_s);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(err));
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const auto& line : extra_header_lines) request += line + "\r\n";
    request += "\r\n";
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw std::runtime_error(std::string("send: ") + std::strerror(err));
        }
        sent += static_cast<std::size_t>(n);
    }

    fetch_result result;
    std::string raw;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            result.timed_out = true;
            break;
        }
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.closed = true;
            result.reset = errno == ECONNRESET;
            break;
        }
        if (n == 0) {
            result.closed = true;
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    auto head_end = raw.find("\r\n\r\n");
    result.headers_complete = head_end != std::string::npos;
    std::string head = raw.substr(0, result.headers_complete ? head_end : raw.size());
    if (result.headers_complete) result.body = raw.substr(head_end + 4);
    auto line_end = head.find("\r\n");
    result.status_line = head.substr(0, line_end);
    if (result.status_line.compare(0, 5, "HTTP/") == 0) {
        auto space = result.status_line.find(' ');
        if (space != std::string::npos) result.status = std::atoi(result.status_line.c_str() + space + 1);
    }
    while (line_end != std::string::npos) {
        auto start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        result.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return result;
}

// ----------------------------------------------------------------------------------------------------------------

origin_process::origin_process(const std::vector<std::string>& args, int start_timeout_s) {
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    std::vector<std::string> argv = {"python3", std::string(VQ_SOURCE_DIR) + "/tests/origin/origin.py",
                                      "--exit-on-stdin-eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        pid_ = spawn(argv, in_pipe[0], out_pipe[1]);
    } catch (...) {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];

    // The origin prints "PORT <n>" once it serves; media generation on a first run takes a few seconds.
    auto deadline = deadline_in(start_timeout_s);
    std::string text;
    std::string why = "no \"PORT\" line in time";
    for (;;) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) {
            std::string line = text.substr(0, nl);
            if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
            if (port_ > 0) break;
            text.erase(0, nl + 1);
            continue;
        }
        pollfd p{stdout_fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;
        char buffer[256];
        ssize_t n = ::read(stdout_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "the origin ended before it served";
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("test origin did not start: " + why);
    }
}

origin_process::~origin_process() { stop(); }

void origin_process::stop() {
    close_fd(stdin_fd_);  // the origin exits when its standard input ends
    if (pid_ > 0) {
        int status = 0;
        if (!reap_until(pid_, deadline_in(2.0), &status)) end_child(pid_, &status);
        pid_ = -1;
    }
    close_fd(stdout_fd_);
}

std::string origin_process::host_port() const { return "127.0.0.1:" + std::to_string(port_); }

std::string origin_process::url(const std::string& target) const { return "http://" + host_port() + target; }

nlohmann::json origin_process::control(const std::string& query) const {
    fetch_result reply = http_fetch(port_, "/_control?" + query, 30.0);
    if (reply.status != 200)
        throw std::runtime_error("origin control \"" + query + "\" refused (" + std::to_string(reply.status) +
                                 "): " + reply.body);
    return nlohmann::json::parse(reply.body);
}

nlohmann::json origin_process::log(std::size_t since) const {
    fetch_result reply = http_fetch(port_, "/_log?since=" + std::to_string(since), 30.0);
    if (reply.status != 200) throw std::runtime_error("origin log: status " + std::to_string(reply.status));
    return nlohmann::json::parse(reply.body);
}

nlohmann::json origin_process::wait_log(std::size_t count, double timeout_s, std::size_t since) const {
    auto deadline = deadline_in(timeout_s);
    for (;;) {
        nlohmann::json entries = log(since);
        if (entries.size() >= count || clock_type::now() >= deadline) return entries;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

unsigned long long origin_process::live() const { return control().at("live").get<unsigned long long>(); }

// ----------------------------------------------------------------------------------------------------------------

std::string run_capture(const std::vector<std::string>& argv, int timeout_s, int* exit_status) {
    if (exit_status) *exit_status = -1;
    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid;
    try {
        pid = spawn(argv, -1, out_pipe[1]);
    } catch (...) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        throw;
    }
    ::close(out_pipe[1]);

    auto deadline = deadline_in(timeout_s);
    std::string out;
    bool killed = false;
    char buffer[65536];
    for (;;) {
        pollfd p{out_pipe[0], POLLIN, 0};
        int ready = ::poll(&p, 1, ms_left(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
    int status = 0;
    if (!reap_until(pid, deadline_in(killed ? 30.0 : 10.0), &status)) end_child(pid, &status);
    if (exit_status && !killed && WIFEXITED(status)) *exit_status = WEXITSTATUS(status);
    return out;
}

long ffprobe_count_frames(const std::string& url, const std::vector<std::string>& extra_args, int timeout_s) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    for (const char* a : {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                          "default=nw=1:nk=1"})
        argv.emplace_back(a);
    argv.push_back(url);
    std::string out = run_capture(argv, timeout_s);
    // An MPEG-TS input lists its stream under the program and again on its own: the first number counts.
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto nl = out.find('\n', pos);
        std::string line = trim(out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::stol(line);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return -1;
}

}  // namespace vqtest
