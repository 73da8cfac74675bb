/*
 * Shared supervision plumbing for the chunked sessions. Both wake and schedule end in handle_timer
 * on the strand: wake merges requests through pass_posted, and schedule keeps a single timer wait
 * per deadline. Each download report bumps the report count, wakes the supervision on a state
 * change and releases every queued waiter. add_waiter compares the count a waiter took with the
 * current one, so a report landing between its look and its registration still wakes it.
 */
#include "proxy/chunk_session.hpp"

#include "proxy/bandwidth.hpp"
#include "proxy/status.hpp"

#include <boost/asio/post.hpp>

#include <utility>

namespace velquor {
namespace proxy {

chunk_session::chunk_session(boost::asio::io_context& io, const request_header_t& request_, io_source downloads_)
    : request(request_), io_service(io), downloads(std::move(downloads_)),
      strand(boost::asio::make_strand(io)),
      timer(strand) {
    bandwidth = choose_bandwidth(request.bandwidths, Status::instance().get_average(), static_cast<int>(request.first));
    Status::instance().set_current_bandwidth(bandwidth);
    Status::instance().set_bandwidths(request.bandwidths);
}

chunk_session::~chunk_session() = default;

void chunk_session::wake() {
    // exchange returns the old flag, so only the caller that flips it from false posts; ten wakes
    // before the pass runs give one pass.
    if (pass_posted.exchange(true)) return;
    auto self = shared_from_this();
    boost::asio::post(strand, [self] {
        // The flag is cleared before the pass, so a wake arriving during handle_timer posts
        // another pass rather than being lost.
        self->pass_posted = false;
        self->handle_timer(boost::system::error_code());
    });
}

void chunk_session::schedule(std::optional<rate_clock::time_point> deadline) {
    if (!deadline) {
        // Only cancel when a wait is armed; the cancelled handler sees operation_aborted and
        // returns without a pass.
        if (armed_at) timer.cancel();
        armed_at.reset();
        return;
    }
    // A wait already armed for this deadline stays.
    if (armed_at && *armed_at == *deadline && *deadline > rate_clock::now()) return;
    armed_at = deadline;
    timer.expires_at(*deadline);
    auto self = shared_from_this();
    timer.async_wait([self](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) return;  // re-armed or no longer wanted
        self->handle_timer(ec);
    });
}

boost::asio::io_context& chunk_session::download_io() {
    if (!downloads) return io_service;
    boost::asio::io_context& next = downloads();
    // downloads hands out contexts in turn, so when it names the session's own context, a second
    // call takes the next one.
    return &next == &io_service ? downloads() : next;
}

progress_fn chunk_session::download_progress() {
    std::weak_ptr<chunk_session> weak = shared_from_this();
    return [weak](client_event event) {
        auto self = weak.lock();
        if (!self) return;
        ++self->reports;
        if (event == client_event::state) self->wake();
        self->wake_waiters();
    };
}

void chunk_session::add_waiter(std::function<void()> wake_one, std::uint64_t seen) {
    {
        std::lock_guard<std::mutex> guard(waiters_mutex);
        waiters.push_back(wake_one);
    }
    if (reports != seen) wake_one();  // a report came while the waiter looked
}

void chunk_session::wake_waiters() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> guard(waiters_mutex);
        due.swap(waiters);
    }
    for (auto& wake_one : due) wake_one();
}

}  // namespace proxy
}  // namespace velquor
