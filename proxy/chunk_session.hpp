#pragma once
// What the HLS and the transport-stream sessions share: the play request, the
// start bandwidth chosen from it, the supervision and where downloads run.
// The supervision runs on the session's strand and the downloads on the
// contexts downloads names; both sessions keep their state on the strand and
// take no lock of their own.
//
// Nothing polls: a supervision pass runs when a download reports a new state
// (headers, end, failure), when something asks for one (wake), and at the one
// deadline the last pass named (a retry, a stall limit, the heartbeat while a
// download runs). Player requests that wait for bytes are woken by the
// downloads' reports. An idle or paused session has no timer armed.
#include "proxy/async_client.hpp"
#include "proxy/bandwidth.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velquor {
namespace proxy {

class chunk_session : public stream, public std::enable_shared_from_this<chunk_session> {
public:
    ~chunk_session() override;
    chunk_session(const chunk_session&) = delete;
    chunk_session& operator=(const chunk_session&) = delete;

    // Any thread: the I/O context of the session's strand.
    boost::asio::io_context& context() { return io_service; }

protected:
    // Chooses the start bandwidth from the request's bands and the measured
    // rate, and shows both in the status.
    chunk_session(boost::asio::io_context& io, const request_header_t& request, io_source downloads);

    // Any thread: a supervision pass (handle_timer) runs soon on the session's
    // strand; passes asked for while one is pending run once.
    void wake();
    // On the strand, at the end of a pass: the next pass runs at deadline
    // unless something wakes the session earlier; none: no timer is armed.
    void schedule(std::optional<rate_clock::time_point> deadline);
    virtual void handle_timer(const boost::system::error_code& ec) = 0;

    // Handed to every download: a new state wakes the supervision, and every
    // report wakes the player requests that wait (on the download's thread,
    // without the session's lock).
    progress_fn download_progress();
    // Any thread: the count of the downloads' reports so far. A waiter takes
    // it before it looks at the downloads.
    std::uint64_t reports_seen() const { return reports; }
    // Any thread: wake is called once, at the next report of any download or
    // at wake_waiters; at once when a report came after `seen` (the waiter
    // looked before it).
    void add_waiter(std::function<void()> wake, std::uint64_t seen);
    void wake_waiters();

    // Where the next download runs: the pool's contexts in turn, passing over
    // the session's own (whose thread answers the player) where there are others.
    boost::asio::io_context& download_io();
    template <class T>
    std::shared_ptr<T> self_as() {
        return std::static_pointer_cast<T>(shared_from_this());
    }

    const request_header_t request;
    boost::asio::io_context& io_service;
    const io_source downloads;
    // The session's passes and timers run here, one at a time; a session that
    // keeps all of its state on it needs no lock.
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    boost::asio::steady_timer timer;
    std::uint64_t bandwidth = 0;

private:
    std::atomic<bool> pass_posted{false};
    std::atomic<std::uint64_t> reports{0};
    std::optional<rate_clock::time_point> armed_at;  // on the strand
    std::mutex waiters_mutex;
    std::vector<std::function<void()>> waiters;
};

}  // namespace proxy
}  // namespace velquor
