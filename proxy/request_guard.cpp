/*
 * Decides whether a parsed request may be served: refusal_status checks the method, then Host,
 * Origin and Sec-Fetch-Site in that order, and returns the first refusal. Host and Origin text is
 * split by split_authority. The host is then tested with is_loopback_name, or for Host also by
 * address equality with local_address. Absent headers are not held against the request.
 */
#include "proxy/request_guard.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>

namespace velquor {
namespace proxy {

namespace {

// The map's keys keep the case they were sent in, so names are matched case-insensitively by a
// linear scan.
const std::string* header_value(const request_header_t& header, const char* name) {
    for (const auto& h : header.headers)
        if (boost::algorithm::iequals(h.first, name)) return &h.second;
    return nullptr;
}

// Splits "host[:port]" or "[v6]:port"; false when the text is not of that form.
bool split_authority(const std::string& text, std::string& host, std::string& port) {
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && rest[0] != ':') return false;
        port = rest.empty() ? std::string() : rest.substr(1);
        return true;
    }
    const std::size_t colon = text.find(':');
    // A second colon outside brackets is a bare IPv6 address and is refused; "[::1]:8090" gives
    // "::1" and "8090", and "localhost" gives an empty port.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
    host = text.substr(0, colon);
    port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    return !host.empty();
}

// Addresses are compared parsed, not as text; a side that does not parse as an address never
// matches.
bool same_address(const std::string& a, const std::string& b) {
    boost::system::error_code ea, eb;
    const auto x = boost::asio::ip::make_address(a, ea);
    const auto y = boost::asio::ip::make_address(b, eb);
    return !ea && !eb && x == y;
}

// The port is compared as text with own_port in decimal: with own_port 8090, "localhost:8090"
// passes and "localhost:08090" is refused.
bool host_allowed(const std::string& value, unsigned short own_port, const std::string& local_address) {
    std::string host, port;
    if (!split_authority(boost::algorithm::trim_copy(value), host, port)) return false;
    if (!is_loopback_name(host) && !same_address(host, local_address)) return false;
    // A Host without a port is a client's that left it out; a port given must be ours.
    return port.empty() || port == std::to_string(own_port);
}

// Only the host is checked: a loopback http or https origin passes with any port.
bool origin_allowed(const std::string& value) {
    const std::string origin = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(value));
    std::string rest;
    if (boost::algorithm::starts_with(origin, "http://"))
        rest = origin.substr(7);
    else if (boost::algorithm::starts_with(origin, "https://"))
        rest = origin.substr(8);
    else
        return false;  // "null" (a sandboxed or local page) and other schemes
    std::string host, port;
    return split_authority(rest, host, port) && is_loopback_name(host);
}

}  // namespace

bool is_loopback_name(const std::string& host) {
    std::string name = boost::algorithm::to_lower_copy(host);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name == "localhost") return true;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(name, ec);
    return !ec && address.is_loopback();
}

int refusal_status(const request_header_t& header, unsigned short own_port, const std::string& local_address) {
    // The method is compared case-sensitively and before any header, so a POST with a foreign Host
    // gets 405, not 403.
    if (header.method != "GET" && header.method != "HEAD") return 405;
    if (const std::string* host = header_value(header, "Host"))
        if (!host_allowed(*host, own_port, local_address)) return 403;
    if (const std::string* origin = header_value(header, "Origin"))
        if (!origin_allowed(*origin)) return 403;
    if (const std::string* site = header_value(header, "Sec-Fetch-Site"))
        if (boost::algorithm::iequals(boost::algorithm::trim_copy(*site), "cross-site")) return 403;
    return 0;
}

}  // namespace proxy
}  // namespace velquor
