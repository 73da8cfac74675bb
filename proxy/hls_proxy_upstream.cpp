// The relay's upstream connections kept between requests, and its replies of
// its own (see hls_proxy.hpp).
#include "proxy/hls_proxy.hpp"

#include "proxy/log.hpp"
#include "proxy/relay_entry.hpp"
#include "proxy/relay_route.hpp"
#include "proxy/reply.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <unistd.h>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* TAG = "PROXY";

}  // namespace

bool hls_proxy::take_kept(const entry_ptr& e) {
    e->reused = false;
    if (!e->keep_alive || e->fresh_only || !upstreams) return false;
    const int fd = upstreams->take(e->upstream_key());
    if (fd < 0) return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    error_code ec;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        e->upstream.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    else
        ec = error_code(errno, boost::system::system_category());
    if (ec) {
        ::close(fd);
        return false;
    }
    e->reused = true;
    handle_connect(e, error_code());
    return true;
}

// A kept connection the upstream closed meanwhile fails the request before any
// byte of a reply: the request goes out once more, on a new connection.
bool hls_proxy::retry_fresh(const entry_ptr& e) {
    if (!e->reused || e->head.size() > 0) return false;
    log_debug("\n d [%s] Kept connection failed, again on a new one: %s", TAG, e->target.c_str());
    e->fresh_only = true;
    error_code ignored;
    e->upstream.close(ignored);
    resolve(e);
    return true;
}

void hls_proxy::keep_upstream(const entry_ptr& e) {
    if (!upstreams || !e->framing.reusable() || !e->upstream.is_open()) return;
    error_code ec;
    const int fd = e->upstream.release(ec);
    if (!ec && fd >= 0) upstreams->put(e->upstream_key(), fd);
}

// A relay to the proxy itself (its own port on a loopback address or on the
// address the player reached it at) would relay to itself without end: such
// a request is answered with 508. True when it was.
bool hls_proxy::refuse_self(const entry_ptr& e, const std::vector<tcp::endpoint>& upstream) {
    error_code ec;
    const tcp::endpoint own = e->socket->local_endpoint(ec);
    if (ec) return false;
    for (const auto& endpoint : upstream) {
        if (!relay_route::is_self(own, endpoint)) continue;
        log("\n e [%s] Relay to the proxy itself refused: %s", TAG, endpoint.address().to_string().c_str());
        reply_own(e, 508);
        return true;
    }
    return false;
}

// Answers with a reply of the relay's own (the upstream could not be reached
// or gave no usable reply), then closes.
void hls_proxy::reply_own(const entry_ptr& e, int code) {
    if (e->closed) return;
    error_code ignored;
    e->resolver.cancel();
    e->upstream.close(ignored);
    e->own = response_t::stock_reply(code);
    e->writing = true;
    auto self = shared_from_this();
    asio::async_write(*e->socket, e->own->to_buffers(),
                      asio::bind_executor(e->strand, [self, e](const error_code&, std::size_t) { self->finish(e); }));
}

}  // namespace proxy
}  // namespace velquor
