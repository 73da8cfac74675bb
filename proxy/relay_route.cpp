/*
 * Decides where a relayed request goes. It turns a literal host and port into an endpoint without
 * a resolver, tells whether an upstream endpoint is the proxy's own listener, resolves a redirect
 * Location against the current request's URL, and replaces a header whatever its letter case. The
 * functions keep no state and work only on their arguments.
 */
#include "proxy/relay_route.hpp"

#include <boost/algorithm/string/predicate.hpp>

#include <cstdlib>

namespace velquor {
namespace proxy {
namespace relay_route {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<tcp::endpoint> literal_endpoint(const std::string& host, const std::string& port) {
    boost::system::error_code not_address;
    const auto address = asio::ip::make_address(host, not_address);
    if (not_address) return std::nullopt;
    // An empty port keeps 80. Otherwise strtoul must stop at the terminator, so "80x" is refused,
    // as are 0 and values such as 70000.
    unsigned long port_number = 80;
    if (!port.empty()) {
        char* end = nullptr;
        port_number = std::strtoul(port.c_str(), &end, 10);
        if (*end != '\0' || port_number == 0 || port_number > 65535) return std::nullopt;
    }
    return tcp::endpoint(address, static_cast<unsigned short>(port_number));
}

bool is_self(const tcp::endpoint& own, const tcp::endpoint& upstream) {
    const auto& address = upstream.address();
    if (upstream.port() != own.port()) return false;
    return address == own.address() || address.is_loopback() || address.is_unspecified() ||
           (address.is_v6() && address.to_v6().is_v4_mapped() &&
            address.to_v6().to_v4() == (own.address().is_v4() ? own.address().to_v4() : asio::ip::address_v4()));
}

std::optional<url> redirect_target(const std::string& host, const std::string& port, const std::string& target,
                                   const std::string& location) {
    const std::string current_port = port.empty() ? std::string() : ":" + port;
    // Rebuilds the current request as a URL so that resolve can take a relative location against
    // its host, port and target.
    url next("http://" + host + current_port + target);
    next.resolve(location);
    if (!next.scheme.empty() && next.scheme != "http") return std::nullopt;
    if (next.host.empty()) return std::nullopt;
    next.fragment.clear();
    if (next.path.empty()) next.path = "/";
    return next;
}

void replace_header(std::map<std::string, std::string>& headers, const std::string& name, const std::string& value) {
    for (auto it = headers.begin(); it != headers.end();) {
        if (boost::algorithm::iequals(it->first, name))
            it = headers.erase(it);
        else
            ++it;
    }
    headers[name] = value;
}

}  // namespace relay_route
}  // namespace proxy
}  // namespace velquor
