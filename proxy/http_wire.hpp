#pragma once
// HTTP/1.x wire pieces shared by the download clients and the relay: the status
// line, the header block and the request text. Plain functions on values; any
// thread.
#include "proxy/reply.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace velquor {
namespace proxy {
namespace http_wire {

// Redirects (302) followed at most for one request; one more ends it.
constexpr unsigned max_redirects = 5;
// An upstream status line and header block together, at most.
constexpr std::size_t max_head_size = 64 * 1024;
// An upstream body kept in memory (a chunk, a playlist, a key), at most.
constexpr std::uint64_t max_body_size = 64u << 20;

// "HTTP/x.y CODE [REASON]" (a trailing CRLF allowed): CODE, three digits from
// 100 to 999; 0 when the line is not a status line.
int parse_status_line(const std::string& line);

// Reads the header lines of block from pos on ("\r\n" ends each line; blanks
// around a line are dropped, empty lines passed over) into response.
void parse_header_lines(const std::string& block, std::size_t pos, response_t& response);

// The value of header name in any letter case, or nullptr.
const std::string* find_header(const response_t& response, const char* name);

// The Host header's value: the port is named unless it is default_port (or
// empty); an IPv6 address in brackets.
std::string host_value(const std::string& host, const std::string& port, const char* default_port = "80");

// A reply head (status line through the empty line, as it came) for a
// connection that ends with the reply: every "Connection" and "Keep-Alive"
// line (with the lines that continue it) goes, and "Connection: close" is put
// before the empty line; the other lines stay byte for byte.
std::string closing_head(const std::string& head);

// A request: "METHOD TARGET HTTP/major.minor", "Host: host_value",
// "Connection: close" ("keep-alive" when asked), then headers in order, less
// any "host" or "connection" among them, and the empty line.
std::string compose_request(const std::string& method, const std::string& target, int major, int minor,
                            const std::string& host_value, const std::map<std::string, std::string>& headers,
                            bool keep_alive = false);

}  // namespace http_wire
}  // namespace proxy
}  // namespace velquor
