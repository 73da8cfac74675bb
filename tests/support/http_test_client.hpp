#pragma once
// A blocking HTTP/1.x client for tests: sends raw request bytes to 127.0.0.1 and
// reads the reply until the server closes the connection.
#include <map>
#include <string>
#include <vector>

namespace vqtest {

struct http_reply {
    bool ok = false;  // a status line was read
    int status = 0;
    std::map<std::string, std::string> headers;  // names as sent
    std::string body;
    std::string raw;
};

// Sends the pieces one after the other (each with its own write) and reads
// everything the server sends until it closes or timeout_ms passes.
std::string http_exchange(unsigned short port, const std::vector<std::string>& pieces,
                          int timeout_ms = 10000);
std::string http_exchange(unsigned short port, const std::string& request, int timeout_ms = 10000);

http_reply parse_reply(const std::string& raw);

// GET target with "Connection: close".
http_reply http_get_local(unsigned short port, const std::string& target, int timeout_ms = 10000);

// Number of threads of this process (from /proc/self/task).
int thread_count();

}  // namespace vqtest
