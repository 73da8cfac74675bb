/*
 * Times one fetch's stages lazily: progress() only records a time, and when a wait ends expired()
 * checks the clock against the last progress plus the time-out, waiting again for what remains
 * when progress came in between.
 */
#include "proxy/inactivity_timer.hpp"

#include <boost/asio/error.hpp>

#include <utility>

namespace velquor {
namespace proxy {

inactivity_timer::inactivity_timer(boost::asio::io_context& io, std::chrono::milliseconds timeout)
    : timer_(io), timeout_(timeout) {}

void inactivity_timer::arm(const char* stage, wake_fn wake) {
    stage_ = stage;
    // The wake carries this generation; a later arm() or stop() raises generation_, so expired()
    // then answers false for this wait.
    const std::uint64_t generation = ++generation_;
    last_progress_ = std::chrono::steady_clock::now();
    timer_.expires_at(last_progress_ + timeout_);
    timer_.async_wait(
        [wake = std::move(wake), generation](const boost::system::error_code& ec) { wake(generation, ec); });
}

void inactivity_timer::progress(std::chrono::steady_clock::time_point now) { last_progress_ = now; }

bool inactivity_timer::expired(std::uint64_t generation, const boost::system::error_code& ec, wake_fn wake) {
    if (ec == boost::asio::error::operation_aborted || generation != generation_) return false;
    const auto deadline = last_progress_ + timeout_;
    if (std::chrono::steady_clock::now() < deadline) {
        timer_.expires_at(deadline);
        timer_.async_wait(
            [wake = std::move(wake), generation](const boost::system::error_code& e) { wake(generation, e); });
        return false;
    }
    return true;
}

void inactivity_timer::stop() {
    ++generation_;
    timer_.cancel();
}

}  // namespace proxy
}  // namespace velquor
