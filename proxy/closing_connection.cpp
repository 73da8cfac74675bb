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

void close_socket(const socket_ptr& socket, const char* tag, const char* function) {
    if (!socket) return;
    try {
        closing_connection::start(socket, closing_connection::limits());
    } catch (const std::exception& e) {
        log_exception(tag, function, e);
        error_code ignored;
        socket->close(ignored);
    }
}

closing_connection::closing_connection(const socket_ptr& socket, limits limit)
    : socket_(socket), limit_(limit), strand_(asio::make_strand(socket->get_executor())), deadline_(strand_) {}

void closing_connection::start(const socket_ptr& socket, limits limit) {
    error_code ec;
    socket->shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
        socket->close(ec);
        return;
    }
    auto self = std::make_shared<closing_connection>(socket, limit);
    asio::post(self->strand_, [self] {
        self->deadline_.expires_after(self->limit_.time);
        self->deadline_.async_wait([self](const error_code& wec) {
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
    error_code ignored;
    socket_->close(ignored);
}

}  // namespace proxy
}  // namespace velquor
