#pragma once
// HTTP response record: the replies the proxy writes to the player and the
// upstream response headers the HTTP clients parse.
#include "proxy/request_kind.hpp"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

// Status line for a code ("HTTP/1.1 200 OK\r\n", ...); any code without a line
// of its own gets the line of 500. The texts are constants with static storage.
const std::string& status_line(int code);

struct response_t {
    int status = 0;
    // Ordered by name (byte-wise), so headers are written in ascending name order.
    std::map<std::string, std::string> headers;
    // Cookies taken from upstream "set-cookie" headers, in arrival order.
    std::vector<std::string> cookies;
    std::vector<char> content;

    // status = code, "Content-Type" = "text/html", the stock HTML body and its
    // "Content-Length" (200 has an empty body).
    static std::shared_ptr<response_t> stock_reply(int code);

    // headers[name] := value (replaces an earlier value).
    void set_header(const std::string& name, const std::string& value);
    // Appends to content, then "Content-Length" := size of the whole content.
    void set_content(const std::string& text);
    void set_content(const char* data, std::size_t size);
    // "Content-Length" := n in decimal.
    void set_content_length(std::size_t n);

    // Exact (case-sensitive) name match.
    bool has_header(const std::string& name) const;
    std::string header(const std::string& name, const std::string& default_value = std::string()) const;

    // Status line, headers ("name: value\r\n" in map order), "\r\n", then content
    // (no content buffer when it is empty). The buffers point into this record
    // and into constant texts: keep the record alive until the write has ended.
    std::vector<boost::asio::const_buffer> to_buffers() const;
    // The same without the content, for bodies written afterwards.
    std::vector<boost::asio::const_buffer> header_buffers() const;

    // One upstream header line without its line end. False (and no change) for a
    // line shorter than 2 characters or without ": ". A "set-cookie" line (any
    // letter case) also appends the value up to and including its first ";" to
    // cookies (the whole value when it has no ";"; an empty value adds nothing).
    bool parse_headers(const std::string& line);

    // Text after "filename=" in "Content-Disposition" up to the next ";" (or the
    // end); empty when absent. Quotes are kept as they stand.
    std::string attachment_file_name() const;

    // Cookies joined with one blank; empty when there are none.
    std::string cookie_string() const;

    // status := 0; headers, cookies and content emptied.
    void reset();
};

// Reply skeleton for a request kind: kind 0 (and any kind without a skeleton)
// gives the stock 400 reply; kinds 1-5 and 7 give status 200 with
// "Content-Type", "Accept-Ranges" and "Cache-Control" and no content.
std::shared_ptr<response_t> response_for_type(request_kind kind);

}  // namespace proxy
}  // namespace velquor
