#pragma once
// The transport-stream session: one continuous HTTP response into which the
// upstream chunks are written one after another, straight from the downloads'
// memory: the session keeps views of the chunks' bytes (which keep
// those bytes alive) for the writer, a few slices ahead of it, and copies none of them.
//
// Its state lives on the session's strand: the supervision, the writer, the
// player's reads and the downloads' wake-ups all run there, one at a time, so
// it takes no lock. Constructed, started and stopped on the server's thread.
#include "proxy/chunk_queue.hpp"
#include "proxy/chunk_schedule.hpp"
#include "proxy/chunk_session.hpp"
#include "proxy/client_body.hpp"
#include "proxy/config.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace velquor {
namespace proxy {

struct response_t;

class http_stream : public chunk_session {
public:
    static constexpr std::uint64_t max_buffer = 1ULL << 25;  // 32 MiB
    // Chunk bytes taken for the writer ahead of it, at most: a chunk whose last
    // bytes wait for the writer stays in memory whole, and a head not yet
    // taken in full holds the next download back (so a slow player holds
    // about three chunks, not a buffer beside them).
    // A slice is written at once, so this is also the largest write.
    static constexpr std::uint64_t view_ahead = 256000;

    http_stream(boost::asio::io_context& io, const socket_ptr& socket, const request_header_t& request,
                const config_t* config, io_source downloads = io_source());
    ~http_stream() override;
    http_stream(const http_stream&) = delete;
    http_stream& operator=(const http_stream&) = delete;

    void start() override;
    void stop() override;
    stream_type type() const override { return stream_type::ts; }

private:
    using reply_ptr = std::shared_ptr<response_t>;

    void handle_timer(const boost::system::error_code& ec) override;
    void handle_write(const reply_ptr& reply, const boost::system::error_code& ec);
    void write_slice(const reply_ptr& reply);
    void handle_write_wait(const reply_ptr& reply, const boost::system::error_code& ec);
    void advance(rate_clock::time_point now);
    bool refill(rate_clock::time_point now);
    void copy_head(ChunkQueueItem& head);
    void retry_head(ChunkQueueItem& head, rate_clock::time_point now);
    void finish();
    // On the strand: the session's work ends (its player is gone, it
    // was replaced, or its origin is): no download, no pass, and the writer
    // closes the response.
    void end_work();
    // Reads the player's side of the connection: its end (the player left) ends
    // the session's work at once, whatever the writer is doing.
    void watch_player();
    std::array<char, 256> player_bytes{};

    chunk_queue queue;
    std::vector<rate_sample> samples;
    socket_ptr socket;
    bool first_copied = false;
    boost::asio::steady_timer write_timer;
    // Written under the lock; the downloads read it without the lock.
    std::atomic<bool> writer_waiting{false};
    std::uint64_t next_number = 0;
    // Bytes of the head chunk already taken into pending.
    std::uint64_t copy_offset = 0;
    bool end_reached = false;
    // HTTP/1.1 programme: the reply is in chunked framing; frame_head is the size
    // line of the write in flight.
    bool chunked = false;
    bool last_chunk_sent = false;
    std::string frame_head;
    // Handed to every download: its reports wake a waiting writer, and a new
    // state wakes the supervision.
    progress_fn wake_writer();
    std::uint64_t first_number = 0;
    // Chunk bytes for the writer, oldest first, each keeping its memory alive;
    // buffered is their size in all.
    std::deque<body_slice> pending;
    std::uint64_t buffered = 0;
    std::atomic<bool> running{true};
    rate_clock::time_point heartbeat_time;
    chunk_schedule schedule;
};

}  // namespace proxy
}  // namespace velquor
