#pragma once
// One accepted connection until its request header has been read: it owns the
// socket, the receive buffer, the parser's record and the header deadline. The
// buffer starts small and grows, up to one read's worth, only while a header
// keeps filling it; every byte read is charged to the server's header budget
// until the header is done. Its handlers run on the connection's strand (the
// socket's executor), so it takes no lock. A complete header hands the socket
// on (the road's dispatch); a bad, too long or over-budget one is answered
// with the road's refusal; the connection ends with its last handler.
#include "proxy/header_budget.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace velquor {
namespace proxy {

// Where a connection hands its outcome.
struct connection_road {
    // The header is complete: the socket and the parsed record go on.
    std::function<void(const socket_ptr&, request_header_t&)> header;
    // Answer with this status and close.
    std::function<void(const socket_ptr&, int)> refuse;
    // Close without an answer (the read failed).
    std::function<void(const socket_ptr&)> close;
    // A connection that read a long header went: its memory may go back.
    std::function<void()> long_header_gone;
};

class connection : public std::enable_shared_from_this<connection> {
public:
    // The first read's size; what an idle connection holds.
    static constexpr std::size_t initial_buffer = 1024;
    // The largest read.
    static constexpr std::size_t max_buffer = REQUEST_BUFFER_SIZE;

    struct limits {
        std::size_t max_header = 0;        // longer: refused with 400
        std::chrono::milliseconds timeout;  // not complete by then: closed
        std::size_t long_header = 0;       // reads of this many bytes or more count as long
    };

    connection(socket_ptr socket, std::shared_ptr<header_budget> budget, limits limit, connection_road road);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    // Arms the deadline and starts reading.
    void start();
    std::size_t buffer_size() const { return buffer_.size(); }

private:
    void read();
    void handle_read(const boost::system::error_code& ec, std::size_t bytes);
    // Gives back what this connection charged to the budget.
    void settle();

    socket_ptr socket_;
    std::shared_ptr<header_budget> budget_;
    limits limit_;
    connection_road road_;
    std::vector<char> buffer_;
    request_header_t header_;
    std::size_t total_ = 0;
    std::size_t charged_ = 0;
    boost::asio::steady_timer deadline_;
};

}  // namespace proxy
}  // namespace velquor
