#pragma once
// The inactivity time-out of one fetch (see async_client), stage by stage:
// arm() starts the clock of a new stage, progress() moves it on within the
// stage, and a stage without progress for the time-out has expired. The timer
// looks at the last progress only when its wait ends, so progress costs no
// timer operation. Not locked: its owner calls every member under its own lock,
// on the thread of its I/O context.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <functional>

namespace velquor {
namespace proxy {

class inactivity_timer {
public:
    // Called when a wait ends, with the generation it was armed with; the owner
    // takes its lock and asks expired().
    using wake_fn = std::function<void(std::uint64_t generation, const boost::system::error_code& ec)>;

    inactivity_timer(boost::asio::io_context& io, std::chrono::milliseconds timeout);

    // Starts the clock of the stage (its name is kept for the time-out line).
    void arm(const char* stage, wake_fn wake);
    void progress(std::chrono::steady_clock::time_point now);
    // On a wake: true when the stage has gone without progress for the
    // time-out. False for a wait that was cancelled or belongs to an earlier
    // stage, and when progress moved the deadline on (the timer then waits
    // again, reporting to wake).
    bool expired(std::uint64_t generation, const boost::system::error_code& ec, wake_fn wake);
    // Ends the wait; its wake is stale.
    void stop();

    const char* stage() const { return stage_; }

private:
    boost::asio::steady_timer timer_;
    const std::chrono::milliseconds timeout_;
    const char* stage_ = "Resolve";
    std::uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace proxy
}  // namespace velquor
