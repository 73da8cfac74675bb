// Test support: the stream origin (tests/origin/origin.py) as a child process, a small blocking HTTP client for
// loopback, and command helpers for ffprobe.
#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace vqtest {

// One HTTP/1.1 exchange as seen on the wire, read until the server closes, the connection breaks or the deadline
// passes. Unlike http_get_local it tells resets, time-outs and partial replies apart.
struct fetch_result {
    int status = 0;                              // 0 when no status line arrived
    std::string status_line;                     // without its line end
    std::map<std::string, std::string> headers;  // names in lower case; a repeated name keeps its last value
    std::string body;                            // every byte after the header block, as received
    bool headers_complete = false;               // the empty line after the headers arrived
    bool closed = false;                         // the server ended the connection (orderly or by reset)
    bool reset = false;                          // the connection was reset
    bool timed_out = false;                      // the deadline passed before the server ended the connection

    bool has_header(const std::string& lower_name) const;
    std::string header(const std::string& lower_name) const;  // empty when missing
};

// GET `target` (path and query) from 127.0.0.1:`port` with "Connection: close". `extra_header_lines` are whole
// lines without line ends, such as "X-Test: 1". Throws std::runtime_error when the connection cannot be made.
fetch_result http_fetch(int port, const std::string& target, double timeout_s = 30.0,
                      const std::vector<std::string>& extra_header_lines = {});

// The test origin, started on an ephemeral loopback port with `args` (origin.py's command line options, e.g.
// {"--disposition", "unquoted"} or {"--fault", "status=500&chunks=3"}). The constructor returns once the origin
// serves (its media made or found in the cache); it throws std::runtime_error when the origin does not start in
// time. The destructor ends the child and reaps it.
class origin_process {
public:
    explicit origin_process(const std::vector<std::string>& args = {}, int start_timeout_s = 300);
    ~origin_process();
    origin_process(const origin_process&) = delete;
    origin_process& operator=(const origin_process&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string host_port() const;                     // "127.0.0.1:<port>"
    std::string url(const std::string& target) const;  // "http://127.0.0.1:<port>" + target

    // GET /_control?<query>: applies settings, rules or actions and gives the origin's state (JSON object with
    // "port", "settings", "rules", "live" and "media"). Throws std::runtime_error on a refused query.
    nlohmann::json control(const std::string& query = "") const;
    // GET /_log?since=<since>: the requests received (JSON array of entries, oldest first).
    nlohmann::json log(std::size_t since = 0) const;
    // Polls the log until it holds at least `count` entries from `since` on, or the deadline passes; gives the
    // entries from `since` on as last read.
    nlohmann::json wait_log(std::size_t count, double timeout_s = 10.0, std::size_t since = 0) const;
    // The current live chunk number.
    unsigned long long live() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int stdin_fd_ = -1;   // write end of the child's standard input; closing it makes the child exit
    int stdout_fd_ = -1;  // read end of the child's standard output

    void stop();
};

// Runs argv (argv[0] looked up in PATH) with standard input from /dev/null, standard error inherited, and gives
// what it wrote on standard output. After `timeout_s` seconds the command is killed. `exit_status` receives the
// exit code, or -1 when the command was killed or could not be started.
std::string run_capture(const std::vector<std::string>& argv, int timeout_s, int* exit_status = nullptr);

// Video frames that ffprobe decodes from `url` (the first video stream), or -1 when it gives no count.
// `extra_args` go before the input, e.g. {"-read_intervals", "%+8"} to bound a live read.
long ffprobe_count_frames(const std::string& url, const std::vector<std::string>& extra_args = {},
                          int timeout_s = 120);

}  // namespace vqtest
