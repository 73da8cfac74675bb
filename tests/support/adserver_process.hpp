// Test support: the ad server stand-in (tests/adserver/adserver.py) as a child process on an ephemeral loopback
// port, with its rules and its request log. Used from the test's thread.
#pragma once

#include "support/process.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace vqtest {

class AdServerProcess {
public:
    // Returns once the server listens; throws std::runtime_error when it does not start in time.
    explicit AdServerProcess(int startTimeoutSeconds = 30);

    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }
    std::string url(const std::string& target) const;  // "http://127.0.0.1:<port>" + target

    // Adds a rule (see adserver.py); gives its id. Throws std::runtime_error when refused.
    int addRule(const nlohmann::json& rule) const;
    // The requests from entry `since` on, oldest first.
    nlohmann::json log(std::size_t since = 0) const;
    // Polls until the log holds at least `count` entries from `since` on or the deadline passes.
    nlohmann::json waitLog(std::size_t count, double timeoutSeconds = 10.0, std::size_t since = 0) const;
    void clearLog() const;
    void reset() const;

private:
    nlohmann::json control(const std::string& target) const;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace vqtest
