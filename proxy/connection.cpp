/*
 * Reads a player's request header under a deadline and a shared memory budget, then hands the
 * socket to the road. The road gets header for a parsed request, refuse with 400 or 503, or close
 * on a read error or exception. Every byte read is charged to the budget, and settle returns the
 * charge once on every exit path, destruction included. The buffer starts small and grows fourfold
 * when a read fills it.
 */
#include "proxy/connection.hpp"

#include "proxy/log.hpp"

#include <algorithm>
#include <utility>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;

namespace {
constexpr const char* TAG = "SERVER";
}  // namespace

connection::connection(socket_ptr socket, std::shared_ptr<header_budget> budget, limits limit, connection_road road)
    : socket_(std::move(socket)),
      budget_(std::move(budget)),
      limit_(limit),
      road_(std::move(road)),
      buffer_(initial_buffer),
      deadline_(socket_->get_executor()) {}

connection::~connection() {
    settle();
    // long_header_gone fires only for connections whose header reached the long_header mark, and
    // never when that mark is 0.
    if (total_ >= limit_.long_header && limit_.long_header > 0 && road_.long_header_gone) road_.long_header_gone();
}

void connection::start() {
    std::weak_ptr<connection> weak = shared_from_this();
    deadline_.expires_after(limit_.timeout);
    deadline_.async_wait([weak](const boost::system::error_code& ec) {
        // handle_read cancels the timer, which arrives here as an error; the weak pointer keeps
        // the wait from holding the connection alive.
        if (ec) return;  // the header came (or the connection went) in time
        auto self = weak.lock();
        if (!self) return;
        log("\n[%s] Header time-out, closing", TAG);
        boost::system::error_code ignored;
        self->socket_->close(ignored);
    });
    read();
}

void connection::read() {
    auto self = shared_from_this();
    socket_->async_read_some(asio::buffer(buffer_), [self](const boost::system::error_code& ec, std::size_t n) {
        self->handle_read(ec, n);
    });
}

void connection::settle() {
    if (budget_ && charged_ > 0) budget_->release(charged_);
    charged_ = 0;
}

void connection::handle_read(const boost::system::error_code& ec, std::size_t bytes) {
    try {
        if (ec) {
            deadline_.cancel();
            settle();
            log_error(TAG, "handle_header_read", ec);
            road_.close(socket_);
            return;
        }
        total_ += bytes;
        // charged_ grows only after a successful charge, so settle releases only what the budget
        // accepted.
        if (budget_ && !budget_->charge(bytes)) {
            deadline_.cancel();
            settle();
            if (budget_->first_refusal())
                log("\n w [%s] Request headers in flight hold %zu bytes: refusing new ones", TAG, budget_->held());
            road_.refuse(socket_, 503);
            return;
        }
        charged_ += bytes;
        const char* begin = buffer_.data();
        const auto result = std::get<0>(request_parser::parse(header_, begin, begin + bytes));
        // A header still incomplete past max_header is refused as bad instead of being read
        // further.
        const bool too_long = result == request_parser::indeterminate && total_ > limit_.max_header;
        if (result == request_parser::indeterminate && !too_long) {
            // A read that filled the buffer: the header is long, read more at once.
            if (bytes == buffer_.size() && buffer_.size() < max_buffer)
                buffer_.resize(std::min(max_buffer, buffer_.size() * 4));
            read();
            return;
        }
        // Reached with a complete, bad or over-long header: the deadline and the charge end before
        // the road takes the socket.
        deadline_.cancel();
        settle();
        if (result == request_parser::bad || too_long) {
            log("\n[%s] Incorrect header: %s (%s)", TAG, header_.uri.c_str(), header_.method.c_str());
            road_.refuse(socket_, 400);
            return;
        }
        road_.header(socket_, header_);
    } catch (const std::exception& e) {
        settle();
        log_exception(TAG, "handle_header_read", e);
        road_.close(socket_);
    }
}

}  // namespace proxy
}  // namespace velquor
