#pragma once
// Where the relay (see hls_proxy) sends a request: an upstream named by a
// literal address needs no resolver, an upstream that is the proxy itself is
// refused (it would relay to itself without end), and an http Location moves
// the request to another server with the relay's cookies. Plain functions on
// values; any thread.
#include "proxy/url.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <map>
#include <optional>
#include <string>

namespace velquor {
namespace proxy {
namespace relay_route {

// The endpoint of a literal IPv4 or IPv6 address and its port ("80" when
// empty); nothing for a host name or a port that is not a number from 1 to 65535.
std::optional<boost::asio::ip::tcp::endpoint> literal_endpoint(const std::string& host, const std::string& port);

// Whether a relay to upstream reaches the proxy listening at own: own's port on
// own's address, on a loopback or unspecified address, or on own's IPv4
// address mapped to IPv6.
bool is_self(const boost::asio::ip::tcp::endpoint& own, const boost::asio::ip::tcp::endpoint& upstream);

// Where a request for http://host[:port]target goes after a redirect to
// location: without fragment, its path "/" at least. Nothing when the location
// is not an http one or names no host.
std::optional<url> redirect_target(const std::string& host, const std::string& port, const std::string& target,
                                   const std::string& location);

// Sets a header, replacing every earlier one of that name in any letter case.
void replace_header(std::map<std::string, std::string>& headers, const std::string& name, const std::string& value);

}  // namespace relay_route
}  // namespace proxy
}  // namespace velquor
