/*
 * Starts the Python test origin as a child whose standard input and output are pipes, waits until
 * it announces its port, and then talks to it over HTTP on loopback. The constructor reads the
 * child's output until a "PORT <n>" line arrives. stop first closes the child's standard input,
 * which the --exit-on-stdin-eof option ties to the origin's exit, then reaps the child and closes
 * the output pipe. control, log, waitLog and live are GETs on the origin's control paths whose
 * bodies are parsed as JSON.
 */
#include "support/origin_process.hpp"

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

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

// Marks the descriptor -1 whether or not it was open, so a second stop finds nothing left to
// close.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

OriginProcess::OriginProcess(const std::vector<std::string>& args, int startTimeoutSeconds) {
    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps these ends out of other children; the dup2 inside the spawn gives the child
    // its own copies without that flag.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("pipe2 failed");
    }
    // The child's own options come after the fixed ones, so args are appended to this list.
    std::vector<std::string> argv = {"python3", std::string(VQ_SOURCE_DIR) + "/tests/origin/origin.py",
                                      "--exit-on-stdin-eof"};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
        pid_ = spawnWith(argv, in_pipe[0], out_pipe[1]);
    } catch (...) {
        // Every end is closed on failure because none has been handed over yet.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
        throw;
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The parent has already closed the child's ends, so read sees end of file once the origin
    // exits.
    stdinFd_ = in_pipe[1];
    stdoutFd_ = out_pipe[0];

    // The origin prints "PORT <n>" once it serves; media generation on a first run takes a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + patience(std::chrono::seconds(startTimeoutSeconds));
    std::string text;
    std::string why = "no \"PORT\" line in time";
    // Whole lines are taken from text first; a line that is not a usable "PORT" line is dropped
    // and the next one is tried.
    for (;;) {
        auto nl = text.find('\n');
        if (nl != std::string::npos) {
            std::string line = text.substr(0, nl);
            // atoi gives 0 for a non-number, so such a line does not end the wait; "PORT 40123"
            // sets 40123.
            if (line.compare(0, 5, "PORT ") == 0) port_ = std::atoi(line.c_str() + 5);
            if (port_ > 0) break;
            text.erase(0, nl + 1);
            continue;
        }
        pollfd p{stdoutFd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remaining time is clamped at 0, so after the deadline poll returns 0 at once and the
        // default reason stands.
        int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) break;
        char buffer[256];
        ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "the origin ended before it served";
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (port_ <= 0) {
        // The child is ended and reaped here because a throwing constructor never reaches the
        // destructor.
        stop();
        throw std::runtime_error("test origin did not start: " + why);
    }
}

OriginProcess::~OriginProcess() { stop(); }

void OriginProcess::stop() {
    closeFd(stdinFd_);  // the origin exits when its standard input ends
    if (pid_ > 0) {
        endChild(pid_, 2.0);
        pid_ = -1;
    }
    closeFd(stdoutFd_);
}

std::string OriginProcess::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::string OriginProcess::url(const std::string& target) const { return "http://" + hostPort() + target; }

nlohmann::json OriginProcess::control(const std::string& query) const {
    HttpReply reply = httpGet(port_, "/_control?" + query, patience(std::chrono::seconds(30)));
    if (reply.status != 200)
        throw std::runtime_error("origin control \"" + query + "\" refused (" + std::to_string(reply.status) +
                                 "): " + reply.body);
    // parse throws when the body is not JSON.
    return nlohmann::json::parse(reply.body);
}

nlohmann::json OriginProcess::log(std::size_t since) const {
    HttpReply reply = httpGet(port_, "/_log?since=" + std::to_string(since), patience(std::chrono::seconds(30)));
    if (reply.status != 200) throw std::runtime_error("origin log: status " + std::to_string(reply.status));
    return nlohmann::json::parse(reply.body);
}

nlohmann::json OriginProcess::waitLog(std::size_t count, double timeoutSeconds, std::size_t since) const {
    nlohmann::json entries;
    // Each poll replaces entries with the whole log from since onward, so a timeout still returns
    // the last read.
    waitFor([&] {
        entries = log(since);
        return entries.size() >= count;
    }, std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000)), std::chrono::milliseconds(20));
    return entries;
}

// at throws when the state has no "live" key.
unsigned long long OriginProcess::live() const { return control().at("live").get<unsigned long long>(); }

}  // namespace vqtest
