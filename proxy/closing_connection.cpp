/*
 * Implements the draining close. start shuts the sending side, then on a fresh strand arms a
 * deadline and starts the reads that drop bytes. close runs on whichever comes first: the timer, a
 * read error or end, or the byte limit. closed_ keeps it to one run. Each pending handler holds
 * the object, so it lives until the last handler returns.
 */
#include "proxy/closing_connection.hpp"

#include "proxy/log.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

void close_now(const socket_ptr& socket, const char* tag, const char* function) {
    error_code ec;
    socket->close(ec);
    if (ec) log("\n e [%s] Exception %s: %s", tag, function, ec.message().c_str());
}

}  // namespace

void close_socket(const socket_ptr& socket, const char* tag, const char* function) {
    if (!socket) return;
    try {
        // Default limits of two seconds and one megabyte; if setting up the drain throws, the
        // socket is closed at once instead.
        closing_connection::start(socket, closing_connection::limits(), tag, function);
    } catch (const std::exception& e) {
        log_exception(tag, function, e);
        close_now(socket, tag, function);
    }
}

closing_connection::closing_connection(const socket_ptr& socket, limits limit, const char* tag,
                                       const char* function)
    : socket_(socket),
      limit_(limit),
      tag_(tag),
      function_(function),
      strand_(asio::make_strand(socket->get_executor())),
      deadline_(strand_) {}

void closing_connection::start(const socket_ptr& socket, limits limit, const char* tag, const char* function) {
    error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    // A failed shutdown means the player is gone, so no drain object is created.
    if (ec) {
        close_now(socket, tag, function);
        return;
    }
    auto self = std::make_shared<closing_connection>(socket, limit, tag, function);
    asio::post(self->strand_, [self] {
        self->deadline_.expires_after(self->limit_.time);
        self->deadline_.async_wait([self](const error_code& wec) {
            // Only an expiry closes; the cancel issued by close delivers an error code and is
            // ignored.
            if (!wec) self->close();
        });
        self->read();
    });
}

void closing_connection::read() {
    auto self = shared_from_this();
    socket_->async_read_some(asio::buffer(dropped_),
                             asio::bind_executor(strand_, [self](const error_code& ec, std::size_t bytes) {
                                 self->handle_read(ec, bytes);
                             }));
}

// The player's end, an error or bytes past the limit close the socket; other
// bytes are dropped and the next read waits.
void closing_connection::handle_read(const error_code& ec, std::size_t bytes) {
    if (closed_) return;
    // Bytes of a failed read still count; with the 1 MiB limit, a read that brings total_ to
    // 1048580 closes the socket.
    total_ += bytes;
    if (ec || total_ > limit_.bytes) {
        close();
        return;
    }
    read();
}

void closing_connection::close() {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    close_now(socket_, tag_, function_);
}

}  // namespace proxy
}  // namespace velquor
