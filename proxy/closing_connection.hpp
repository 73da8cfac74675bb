#pragma once
// A player's connection after its answer (or its end): the proxy closes it,
// without losing what the player has not read yet. A socket closed while it
// holds bytes the player sent and the proxy never read (requests a player sent
// ahead, beyond what the header's read took) is reset by the system, and the
// reset drops whatever of the answer had not reached the player, a large part
// of a chunk read slowly. So the sending side is shut down first (the player
// reads the answer to its end, then the end of the connection), then what the
// player still sends is read and dropped until it closes its side, `time` has
// passed or more than `bytes` came; then the socket is closed, with nothing
// unread (the system delivers the rest of the answer on its own) unless the
// player went past a limit.
//
// Nothing blocks and nothing polls: a read waits for the player's bytes. The
// handlers run on a strand of their own over the socket's executor, so it takes
// no lock; it ends with its last handler. Whoever hands the socket over starts
// nothing more on it.
#include "proxy/stream.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

namespace velquor {
namespace proxy {

class closing_connection : public std::enable_shared_from_this<closing_connection> {
public:
    struct limits {
        std::chrono::milliseconds time{2000};  // from the hand-over: closed then
        std::size_t bytes = 1024 * 1024;       // more dropped: closed at once
    };

    // Any thread, with the socket's last operation of its owner done (or
    // waiting only for it to end): shuts its sending side down now and closes
    // it as above. A socket that cannot be shut down (the player is gone) is
    // closed at once. A close that fails is logged with TAG and FUNCTION.
    static void start(const socket_ptr& socket, limits limit, const char* tag, const char* function);

    closing_connection(const socket_ptr& socket, limits limit, const char* tag, const char* function);
    closing_connection(const closing_connection&) = delete;
    closing_connection& operator=(const closing_connection&) = delete;

private:
    void read();
    void handle_read(const boost::system::error_code& ec, std::size_t bytes);
    void close();

    socket_ptr socket_;
    limits limit_;
    const char* tag_;
    const char* function_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::steady_timer deadline_;
    std::array<char, 4096> dropped_;
    std::size_t total_ = 0;
    bool closed_ = false;
};

}  // namespace proxy
}  // namespace velquor
