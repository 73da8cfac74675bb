// Test support: the ad server stand-in (tests/adserver/adserver.py) as a child process on an ephemeral loopback
// port, with its rules and its request log.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace vqtest {

class adserver_process {
public:
    // Returns once the server listens; throws std::runtime_error when it does not start in time.
    explicit adserver_process(int start_timeout_s = 30);
    ~adserver_process();
    adserver_process(const adserver_process&) = delete;
    adserver_process& operator=(const adserver_process&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& target) const;  // "http://127.0.0.1:<port>" + target

    // Adds a rule (see adserver.py); gives its id. Throws std::runtime_error when refused.
    int add_rule(const nlohmann::json& rule) const;
    // The requests from entry `since` on, oldest first.
    nlohmann::json log(std::size_t since = 0) const;
    // Polls until the log holds at least `count` entries from `since` on or the deadline passes.
    nlohmann::json wait_log(std::size_t count, double timeout_s = 10.0, std::size_t since = 0) const;
    void clear_log() const;
    void reset() const;

private:
    nlohmann::json control(const std::string& target) const;
    pid_t pid_ = -1;
    int port_ = 0;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
};

}  // namespace vqtest
