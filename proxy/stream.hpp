#pragma once
// A streaming session that the server keeps as its current stream.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>

namespace velquor {
namespace proxy {

using socket_ptr = std::shared_ptr<boost::asio::ip::tcp::socket>;

// Where a session's downloads run: each call may name another I/O context, so
// that the downloads ahead proceed side by side on the pool's threads. Empty:
// on the session's own context.
using io_source = std::function<boost::asio::io_context&()>;

// The kinds of session; the numbers are those the log knows.
enum class stream_type : int { hls = 0, ts = 1, proxy = 3 };

class stream {
public:
    virtual ~stream() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual stream_type type() const = 0;
};

// Ends a player's connection after its answer (or at its end): the sending side
// now, the socket once the player closed its side or a short while passed,
// with what the player still sent read and dropped meanwhile (see
// closing_connection). The caller starts nothing more on the socket. Failures
// are logged with TAG and FUNCTION, the socket is closed all the same.
void close_socket(const socket_ptr& socket, const char* tag, const char* function);

// Any thread, while nothing waits on the socket: the same connection as a
// socket of executor (the given socket where it cannot move; null when it was
// lost on the way, failures logged with TAG).
socket_ptr move_socket(const socket_ptr& socket, const boost::asio::any_io_executor& executor, const char* tag);

}  // namespace proxy
}  // namespace velquor
