/*
 * Builds and reads HTTP response records. A fixed table of codes gives the status lines and stock
 * HTML bodies, and response_t holds status, headers, cookies and body, laid out by header_buffers
 * and to_buffers as scatter buffers for one write. Status lines are built once into a
 * function-local static and returned by reference, so buffers that point into them stay valid.
 * response_for_type gives the header skeleton for each request kind.
 */
#include "proxy/reply.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <string>

namespace velquor {
namespace proxy {

namespace {

struct status_entry {
    int code;
    const char* reason;
    bool stock_body;  // false: the stock body is the one of 500
};

const status_entry status_table[] = {
    {200, "OK", false},
    {201, "Created", true},
    {202, "Accepted", true},
    {204, "No Content", true},
    {206, "Partial Content", false},
    {300, "Multiple Choices", true},
    {301, "Moved Permanently", true},
    {302, "Moved Temporarily", true},
    {304, "Not Modified", true},
    {400, "Bad Request", true},
    {401, "Unauthorized", true},
    {403, "Forbidden", true},
    {404, "Not Found", true},
    {405, "Method Not Allowed", true},
    {500, "Internal Server Error", true},
    {501, "Not Implemented", true},
    {502, "Bad Gateway", true},
    {503, "Service Unavailable", true},
    {508, "Loop Detected", true},
};

const std::size_t status_count = sizeof status_table / sizeof status_table[0];
// Must stay the position of 500 in status_table, because unknown codes and codes without a stock
// body fall back to this entry.
const std::size_t internal_error_index = 14;  // 500

// Status lines, built once from the table when the program starts.
struct status_lines {
    std::string line[status_count];
    status_lines() {
        for (std::size_t i = 0; i < status_count; ++i)
            line[i] = "HTTP/1.1 " + std::to_string(status_table[i].code) + " " + status_table[i].reason + "\r\n";
    }
};

// A function-local static is built on the first call; lines_at_startup makes that first call
// happen during static initialisation.
const status_lines& lines() {
    static const status_lines instance;
    return instance;
}

// Built at start-up even when nothing asks for a line before main.
const status_lines& lines_at_startup = lines();

// Linear search over the 19 entries. For example, 418 is not in the table, gets index 14 and so
// reads "HTTP/1.1 500 Internal Server Error".
std::size_t status_index(int code) {
    for (std::size_t i = 0; i < status_count; ++i)
        if (status_table[i].code == code) return i;
    return internal_error_index;
}

// 200 returns early with no body. 206 has stock_body false and gets the 500 page, as does any
// unknown code: 418 gives "<h1>500 Internal Server Error</h1>".
std::string stock_body(int code) {
    if (code == 200) return std::string();
    std::size_t i = status_index(code);
    if (!status_table[i].stock_body) i = internal_error_index;
    const std::string reason = status_table[i].reason;
    return "<html><head><title>" + reason + "</title></head><body><h1>" + std::to_string(status_table[i].code) +
           " " + reason + "</h1></body></html>";
}

// These are arrays without a terminating NUL, so asio::buffer covers exactly the two bytes.
const char name_value_separator[] = {':', ' '};
const char crlf[] = {'\r', '\n'};

}  // namespace

const std::string& status_line(int code) {
    (void)lines_at_startup;
    return lines().line[status_index(code)];
}

std::shared_ptr<response_t> response_t::stock_reply(int code) {
    auto reply = std::make_shared<response_t>();
    reply->status = code;
    reply->set_header("Content-Type", "text/html");
    // The proxy closes the connection after each of its replies, and says so:
    // players that reuse connections would otherwise write into a closed one.
    reply->set_header("Connection", "close");
    // set_content appends, so the fresh reply's empty content becomes exactly the stock body and
    // its Content-Length matches.
    reply->set_content(stock_body(code));
    return reply;
}

void response_t::set_header(const std::string& name, const std::string& value) { headers[name] = value; }

void response_t::set_content(const std::string& text) { set_content(text.data(), text.size()); }

void response_t::set_content(const char* data, std::size_t size) {
    // Content-Length always reflects the whole content after appending: two calls with 3 and then
    // 4 bytes give "7".
    if (size > 0) content.insert(content.end(), data, data + size);
    set_content_length(content.size());
}

void response_t::set_content_length(std::size_t n) { headers["Content-Length"] = std::to_string(n); }

bool response_t::has_header(const std::string& name) const { return headers.find(name) != headers.end(); }

std::string response_t::header(const std::string& name, const std::string& default_value) const {
    auto it = headers.find(name);
    return it == headers.end() ? default_value : it->second;
}

std::vector<boost::asio::const_buffer> response_t::header_buffers() const {
    std::vector<boost::asio::const_buffer> buffers;
    // Reserves four buffers per header, plus the status line and the final CRLF, and leaves one
    // slot for the content buffer that to_buffers adds.
    buffers.reserve(headers.size() * 4 + 3);
    // The buffers reference the header strings by address, so changing headers before the write
    // ends would leave them dangling.
    buffers.push_back(boost::asio::buffer(status_line(status)));
    for (const auto& h : headers) {
        buffers.push_back(boost::asio::buffer(h.first));
        buffers.push_back(boost::asio::buffer(name_value_separator));
        buffers.push_back(boost::asio::buffer(h.second));
        buffers.push_back(boost::asio::buffer(crlf));
    }
    buffers.push_back(boost::asio::buffer(crlf));
    return buffers;
}

std::vector<boost::asio::const_buffer> response_t::to_buffers() const {
    std::vector<boost::asio::const_buffer> buffers = header_buffers();
    if (!content.empty()) buffers.push_back(boost::asio::buffer(content));
    return buffers;
}

bool response_t::parse_headers(const std::string& line) {
    // The search needs a colon followed by exactly one space, so "Name:value" is refused.
    if (line.size() < 2) return false;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return false;
    const std::string name = line.substr(0, colon);
    const std::string value = line.substr(colon + 2);
    if (boost::algorithm::iequals(name, "set-cookie") && !value.empty()) {
        const std::size_t semicolon = value.find(';');
        // For "id=7; Path=/" the cookie kept is "id=7;" with its semicolon, so cookie_string later
        // joins two cookies as "id=7; s=2;".
        cookies.push_back(semicolon == std::string::npos ? value : value.substr(0, semicolon + 1));
    }
    // The map key is case-exact, so "Set-Cookie" and "set-cookie" are stored as separate headers,
    // and a repeated name keeps only its last value.
    headers[name] = value;
    return true;
}

std::string response_t::attachment_file_name() const {
    static const std::string key = "filename=";
    const std::string disposition = header("Content-Disposition");
    // The search is case-sensitive and takes the first match. "attachment; filename=a.ts; size=9"
    // gives "a.ts", while "FILENAME=" is missed.
    const std::size_t at = disposition.find(key);
    if (at == std::string::npos) return std::string();
    const std::size_t begin = at + key.size();
    const std::size_t end = disposition.find(';', begin);
    return end == std::string::npos ? disposition.substr(begin) : disposition.substr(begin, end - begin);
}

std::string response_t::cookie_string() const {
    std::string out;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (i > 0) out += ' ';
        out += cookies[i];
    }
    return out;
}

void response_t::reset() {
    status = 0;
    headers.clear();
    cookies.clear();
    content.clear();
}

// Every skeleton carries Connection: close; any kind outside the switch gets the stock 400 page
// instead.
std::shared_ptr<response_t> response_for_type(request_kind kind) {
    const char* type = nullptr;
    const char* cache = nullptr;
    switch (kind) {
        case request_kind::status: type = "text/plain"; cache = "no-cache"; break;
        case request_kind::ts_play: type = "video/MP2T"; cache = "no-cache"; break;
        case request_kind::hls_play:
        // Both playlist kinds share a five-second cache lifetime; chunks get 604800 seconds, which
        // is seven days.
        case request_kind::chunk_playlist: type = "application/x-mpegURL"; cache = "max-age=5, public"; break;
        case request_kind::chunk: type = "video/MP2T"; cache = "max-age=604800, public"; break;
        case request_kind::relay: type = "text/html"; cache = "no-cache"; break;
        default: return response_t::stock_reply(400);
    }
    auto reply = std::make_shared<response_t>();
    reply->status = 200;
    reply->set_header("Content-Type", type);
    reply->set_header("Accept-Ranges", "bytes");
    reply->set_header("Cache-Control", cache);
    reply->set_header("Connection", "close");  // as for the stock replies
    return reply;
}

}  // namespace proxy
}  // namespace velquor
