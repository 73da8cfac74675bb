#pragma once
// The HLS session: a one-variant master playlist and a chunk playlist of its own,
// upstream chunks fetched ahead (at most three), renumbered for the player and
// written to it in slices.
//
// Its state lives on the session's strand: the supervision, the player's
// playlist and chunk requests, their waits and writes all run there, and the
// downloads post their reports to it; a chunk request's connection moves onto
// the strand with its request. make_master_playlist reads only what does not
// change and may be called from any thread.
#include "proxy/chunk_queue.hpp"
#include "proxy/chunk_schedule.hpp"
#include "proxy/chunk_session.hpp"
#include "proxy/config.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace velquor {
namespace proxy {

struct response_t;

class hls_stream : public chunk_session {
public:
    hls_stream(boost::asio::io_context& io, const request_header_t& request, const config_t* config,
               io_source downloads = io_source());
    ~hls_stream() override;
    hls_stream(const hls_stream&) = delete;
    hls_stream& operator=(const hls_stream&) = delete;

    void start() override;
    void stop() override;
    stream_type type() const override { return stream_type::hls; }

    std::shared_ptr<response_t> make_master_playlist() const;
    using reply_fn = std::function<void(std::shared_ptr<response_t>)>;
    // Any thread: the chunk playlist is made on the strand and handed to done
    // there, once the chunk length it gives is settled (the first answer waits
    // for the first chunk that tells it).
    void request_playlist(reply_fn done);
    // Any thread: takes over the socket; the request for chunk num is answered on
    // the strand and the socket closed.
    void request_chunk(std::uint64_t num, const socket_ptr& socket);

private:
    using timer_ptr = std::shared_ptr<boost::asio::steady_timer>;
    using reply_ptr = std::shared_ptr<response_t>;

    void handle_timer(const boost::system::error_code& ec) override;
    std::shared_ptr<response_t> make_chunk_playlist(rate_clock::time_point now);
    // On the strand: the playlist requests that wait are answered once the
    // chunk length is settled (and, for the first live playlist, once the
    // chunks before the live chunk have had their replies).
    void answer_playlists();
    bool before_live_replied();
    void handle_send_header(std::uint64_t num, const timer_ptr& timer, const socket_ptr& socket,
                            const boost::system::error_code& ec);
    // reply: the header, while it has not been written (null afterwards).
    // sent: the chunk's bytes this request has written so far.
    // waited: the waits in a row that found no new bytes (0 after a write).
    void handle_send_chunk(const reply_ptr& reply, const chunk_item_ptr& item, const timer_ptr& timer,
                           const socket_ptr& socket, std::uint64_t sent, const boost::system::error_code& ec,
                           unsigned waited = 0);
    // On the strand: the chunk's header and bytes go out when the queue holds
    // it with a length; false when the request has to wait for it.
    bool serve(std::uint64_t upstream, const timer_ptr& timer, const socket_ptr& socket);
    void write_not_found(const socket_ptr& socket);
    std::optional<rate_clock::time_point> retry_downloads(rate_clock::time_point now);
    void learn_position();
    bool advance(rate_clock::time_point now);
    // On the strand: a completed download becomes a rate sample (and
    // tells the schedule the origin is alive).
    void sweep(ChunkQueueItem& item, rate_clock::time_point now);
    // On the strand: live chunks no longer offered to the player leave the queue.
    void drop_expired(rate_clock::time_point now);
    // On the strand: the player asked for chunk `upstream`: chunks given up
    // before it are behind it; a live player's chunks before it that it passed
    // over leave the queue, and when it is ahead of the downloads they go on
    // from its chunk.
    void pass_over(std::uint64_t upstream, rate_clock::time_point now);
    // On the strand: a live chunk before the live chunk that the origin has
    // not (404, 410) is left out of the playlists and answered 404 at once.
    bool refused(ChunkQueueItem& item, rate_clock::time_point now);
    // On the strand: a programme's player moved to a chunk the queue does not
    // hold; the downloads start again there.
    void seek(std::uint64_t upstream, rate_clock::time_point now);
    // On the strand: the origin is gone; downloads end, requests hear 404.
    void give_up_session();
    // On the strand: a request of the player came.
    void player_came(rate_clock::time_point now);
    // The player's request waits for a download's report (player_wait at most).
    // seen: reports_seen() before the request looked at the downloads.
    void wait(const timer_ptr& timer, std::uint64_t num, const socket_ptr& socket, std::uint64_t seen);
    void wake_on_report(const timer_ptr& timer, std::uint64_t seen);
    void close_socket(const socket_ptr& socket);

    std::atomic<bool> running{false};
    chunk_queue queue;
    std::vector<rate_sample> samples;
    std::uint64_t next_number = 0;
    chunk_schedule schedule;
    std::optional<rate_clock::time_point> heartbeat_time;
    std::vector<reply_fn> waiting_playlists;
    // Chunks given up lately, by number: a player that asks for one again (ffmpeg
    // does, after the 404) hears 404 at once instead of starting its downloads over.
    std::map<std::uint64_t, rate_clock::time_point> given_up_at;
    static constexpr std::chrono::seconds given_up_memory{60};
};

}  // namespace proxy
}  // namespace velquor
