/*
 * Reads and writes HTTP/1.x text: the code of a status line, header lines passed to a response, a
 * header found by name in any case, the Host value, a reply head rewritten to close its
 * connection, and a request's text. The functions keep no state and none calls another.
 */
#include "proxy/http_wire.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace velquor {
namespace proxy {
namespace http_wire {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int parse_status_line(const std::string& line) {
    // The code is the three characters after the first run of spaces: "HTTP/1.1 200 OK" gives 200,
    // while "HTTP/1.1 2000" reads 200 and then fails on the fourth digit, giving 0.
    if (line.compare(0, 5, "HTTP/") != 0) return 0;
    std::size_t pos = line.find(' ');
    if (pos == std::string::npos) return 0;
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos + 3 > line.size()) return 0;
    int code = 0;
    for (std::size_t i = pos; i < pos + 3; ++i) {
        if (!is_digit(line[i])) return 0;
        code = code * 10 + (line[i] - '0');
    }
    if (pos + 3 < line.size()) {
        const char after = line[pos + 3];
        if (after != ' ' && after != '\r' && after != '\n' && after != '\t') return 0;
    }
    // A code below 100 also becomes 0, so 0 always means no status line.
    return code >= 100 ? code : 0;
}

void parse_header_lines(const std::string& block, std::size_t pos, response_t& response) {
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        const std::string line = boost::algorithm::trim_copy(block.substr(pos, end - pos));
        if (!line.empty()) response.parse_headers(line);
        // A last line without CRLF ends at the block's size, and pos then passes the size, which
        // ends the loop.
        pos = end + 2;
    }
}

const std::string* find_header(const response_t& response, const char* name) {
    // The exact name is tried first; the scan in any case returns the first variant the iteration
    // meets.
    const auto it = response.headers.find(name);
    if (it != response.headers.end()) return &it->second;
    for (const auto& h : response.headers)
        if (boost::algorithm::iequals(h.first, name)) return &h.second;
    return nullptr;
}

std::string host_value(const std::string& host, const std::string& port, const char* default_port) {
    // An IPv6 address is written in brackets.
    const std::string name = host.find(':') != std::string::npos && host[0] != '[' ? "[" + host + "]" : host;
    return port.empty() || port == default_port ? name : name + ":" + port;
}

std::string closing_head(const std::string& head) {
    const std::size_t end = head.rfind("\r\n\r\n");
    // Without an empty line the whole head is read as header lines.
    const std::size_t block = end == std::string::npos ? head.size() : end + 2;  // through the last line's CRLF
    std::string out;
    out.reserve(head.size() + 19);
    bool dropping = false;
    for (std::size_t pos = 0; pos < block;) {
        std::size_t next = head.find("\r\n", pos);
        next = next == std::string::npos || next >= block ? block : next + 2;
        const std::string line = head.substr(pos, next - pos);
        // The status line never continues another line; a line starting with space or tab keeps
        // the decision of the line before it.
        const bool continues = pos > 0 && (line[0] == ' ' || line[0] == '\t');
        if (!continues) {
            const std::string name = boost::algorithm::trim_copy(line.substr(0, line.find(':')));
            // The status line and lines without a colon are always kept.
            dropping = pos > 0 && line.find(':') != std::string::npos &&
                       (boost::algorithm::iequals(name, "connection") || boost::algorithm::iequals(name, "keep-alive"));
        }
        if (!dropping) out += line;
        pos = next;
    }
    return out + "Connection: close\r\n\r\n";
}

std::string compose_request(const std::string& method, const std::string& target, int major, int minor,
                            const std::string& host_value, const std::map<std::string, std::string>& headers,
                            bool keep_alive) {
    std::string text = method + " " + target + " HTTP/" + std::to_string(major) + "." + std::to_string(minor) + "\r\n";
    text += "Host: " + host_value + "\r\n";
    text += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& h : headers) {
        // Host and Connection were written above from the arguments, so either one in headers, in
        // any case, is skipped to keep each once.
        if (boost::algorithm::iequals(h.first, "host") || boost::algorithm::iequals(h.first, "connection")) continue;
        text += h.first + ": " + h.second + "\r\n";
    }
    text += "\r\n";
    return text;
}

}  // namespace http_wire
}  // namespace proxy
}  // namespace velquor
