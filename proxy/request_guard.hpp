#pragma once
// Who may use the loopback service. Players on this machine (and tools such as
// curl) send a Host naming the proxy's loopback address and port, or none; a
// web page in a browser on the same machine can reach the port too, but its
// requests carry the page's marks: a Host of the page's own name (DNS
// rebinding), an Origin of a foreign site, or "Sec-Fetch-Site: cross-site".
// Such requests, and methods other than GET and HEAD, are refused. Plain
// functions on values; any thread.
#include "proxy/request_parser.hpp"

#include <string>

namespace velquor {
namespace proxy {

// "localhost" (any letter case, a trailing dot allowed), an IPv4 address in
// 127.0.0.0/8 or "::1" (bracketed or not).
bool is_loopback_name(const std::string& host);

// The status a request header is refused with: 405 for a method other than GET
// and HEAD; 403 for a Host that names neither a loopback name nor local_address,
// or names another port than own_port, an Origin that is not an http(s) loopback origin, or
// "Sec-Fetch-Site: cross-site". 0 when it may be served. Header names in any
// letter case; a request without Host is a player's (HTTP/1.0).
int refusal_status(const request_header_t& header, unsigned short own_port, const std::string& local_address);

}  // namespace proxy
}  // namespace velquor
