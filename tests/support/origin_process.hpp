// The stream origin (tests/origin/origin.py) as a child process; used on the test's thread.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vqtest {

// The test origin, started on an ephemeral loopback port with `args` (origin.py's command line options, e.g.
// {"--disposition", "unquoted"} or {"--fault", "status=500&chunks=3"}). The constructor returns once the origin
// serves (its media made or found in the cache); it throws std::runtime_error when the origin does not start in
// time. The destructor ends the child and reaps it.
class OriginProcess {
public:
    explicit OriginProcess(const std::vector<std::string>& args = {}, int startTimeoutSeconds = 300);
    ~OriginProcess();
    OriginProcess(const OriginProcess&) = delete;
    OriginProcess& operator=(const OriginProcess&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string hostPort() const;                     // "127.0.0.1:<port>"
    std::string url(const std::string& target) const;  // "http://127.0.0.1:<port>" + target

    // GET /_control?<query>: applies settings, rules or actions and gives the origin's state (JSON object with
    // "port", "settings", "rules", "live" and "media"). Throws std::runtime_error on a refused query.
    nlohmann::json control(const std::string& query = "") const;
    // GET /_log?since=<since>: the requests received (JSON array of entries, oldest first).
    nlohmann::json log(std::size_t since = 0) const;
    // Polls the log until it holds at least `count` entries from `since` on, or the deadline passes; gives the
    // entries from `since` on as last read.
    nlohmann::json waitLog(std::size_t count, double timeoutSeconds = 10.0, std::size_t since = 0) const;
    // The current live chunk number.
    unsigned long long live() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stdinFd_ = -1;   // write end of the child's standard input; closing it makes the child exit
    int stdoutFd_ = -1;  // read end of the child's standard output

    void stop();
};

}  // namespace vqtest
