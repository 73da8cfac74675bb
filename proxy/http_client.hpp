#pragma once
// Blocking HTTP/1.1 GET over TCP or TLS for playlists, keys and prefetched
// chunks. Each call uses an I/O context, resolver and socket of its own and
// shares nothing with other calls; no thread outlives a call.
#include "proxy/http_wire.hpp"
#include "proxy/reply.hpp"
#include "proxy/url.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velquor {
namespace proxy {

// Resolution and connection must be done within the connect time-out; the whole
// fetch (connection, TLS handshake, request and the complete response) within
// the total time-out.
constexpr std::chrono::milliseconds http_connect_timeout{10000};
constexpr std::chrono::milliseconds http_total_timeout{30000};

// Fetches address ("http" or "https"; TLS verifies the server certificate
// against the system trust store and the host name). Returns the status code
// of the response (any status, 404 and 302 included: redirects are not
// followed) and fills response with status, headers, cookies and content. On a
// failure returns 0 after one error line and leaves response empty (status 0).
// A non-empty cookie is sent as the "Cookie" header. When cancel is given and
// becomes true (on any thread), the fetch ends within http_cancel_poll and
// fails like a time-out. A body longer than max_body (announced or received)
// fails the fetch; an announced one is not read.
int http_get(const url& address, response_t& response, const std::string& cookie = std::string(),
             std::chrono::milliseconds connect_timeout = http_connect_timeout,
             std::chrono::milliseconds total_timeout = http_total_timeout,
             const std::atomic<bool>* cancel = nullptr, std::uint64_t max_body = http_wire::max_body_size);

// How often a fetch looks at its cancel flag.
constexpr std::chrono::milliseconds http_cancel_poll{50};

// http_get up to attempts times, at once one after another, until one gives a
// status; 0 when every attempt failed (and when attempts is 0). A cancelled
// fetch is not tried again.
int http_get_retry(const url& address, response_t& response, std::size_t attempts,
                   const std::string& cookie = std::string(),
                   std::chrono::milliseconds connect_timeout = http_connect_timeout,
                   std::chrono::milliseconds total_timeout = http_total_timeout,
                   const std::atomic<bool>* cancel = nullptr,
                   std::uint64_t max_body = http_wire::max_body_size);

}  // namespace proxy
}  // namespace velquor
