#include "proxy/http_stream.hpp"

#include "proxy/log.hpp"
#include "proxy/reply.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using namespace chunk_queue_rules;

namespace {
constexpr const char* TAG = "HLS";
// The downloads wake a waiting writer as their bytes arrive, and the supervision
// when it copies; the wait's own end is the last resort.
constexpr auto writer_wait = milliseconds(100);
// A pass that failed is tried again after this.
constexpr auto pass_retry = milliseconds(1000);
}  // namespace

http_stream::http_stream(asio::io_context& io, const socket_ptr& socket_, const request_header_t& request_,
                         const config_t*, io_source downloads_)
    : chunk_session(io, request_, std::move(downloads_)),
      socket(socket_),
      write_timer(strand),
      schedule(request_.vod, request_.chunk, request_.end, rate_clock::now()) {}

http_stream::~http_stream() {
    log("\n i Close connection %s", request.stream_path.c_str());
    running = false;
}

void http_stream::start() {
    heartbeat_time = rate_clock::now();
    auto reply = response_for_type(request.kind);
    // A programme's reply has an end: on HTTP/1.1 it comes in chunked framing,
    // so that players take its last byte for the end, not for a broken transfer.
    chunked = request.vod && (request.http_version_major > 1 ||
                              (request.http_version_major == 1 && request.http_version_minor >= 1));
    if (chunked) reply->set_header("Transfer-Encoding", "chunked");
    auto self = self_as<http_stream>();
    asio::async_write(*socket, reply->header_buffers(),
                      asio::bind_executor(strand, [self, reply](const boost::system::error_code& ec, std::size_t) {
                          self->handle_write(reply, ec);
                      }));
    wake();  // the first download starts at once
    // The reads start on the strand, where the writes go on.
    asio::post(strand, [self] { self->watch_player(); });
}

void http_stream::watch_player() {
    auto self = self_as<http_stream>();
    socket->async_read_some(asio::buffer(player_bytes),
                            asio::bind_executor(strand, [self](const boost::system::error_code& ec, std::size_t) {
        if (!ec) {
            // A player may send more; it is not looked at.
            if (self->running) self->watch_player();
            return;
        }
        if (!self->running) return;
        log("\n i [%s] Player gone: the session ends", TAG);
        // The writer sees the end at its next step and closes the connection.
        self->end_work();
    }));
}

void http_stream::stop() {
    running = false;
    wake();
    wake_writer()(client_event::bytes);
}



void http_stream::handle_write(const reply_ptr& reply, const boost::system::error_code& ec) {
    try {
        if (!ec && running) {
            if (buffered > 0) {
                write_slice(reply);
                return;
            }
            // Waiting from before the look on: bytes that arrive while it looks
            // wake the writer.
            writer_waiting = !end_reached;
            if (!end_reached && refill(rate_clock::now())) {
                writer_waiting = false;
                handle_write(reply, ec);
                return;
            }
            if (!end_reached) {
                // Nothing to send yet: wait until the supervision copies more (it
                // wakes the writer) or the wait has passed.
                write_timer.expires_after(writer_wait);
                auto self = self_as<http_stream>();
                write_timer.async_wait([self, reply](const boost::system::error_code& tec) {
                    self->handle_write_wait(reply, tec);
                });
                return;
            }
        }
        if (!ec && running && end_reached && chunked && !last_chunk_sent) {
            // The programme's end: the last chunk of the framing, then the close.
            last_chunk_sent = true;
            auto self = self_as<http_stream>();
            asio::async_write(*socket, asio::buffer("0\r\n\r\n", 5),
                              asio::bind_executor(strand, [self, reply](const boost::system::error_code& wec, std::size_t) {
                                  self->handle_write(reply, wec);
                              }));
            return;
        }
        if (ec) log_error(TAG, "handle_write", ec);
        end_work();
        finish();
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_write", e);
        running = false;
        finish();
    }
}

// On the strand: the next slice goes to the player, written straight from the
// chunk's memory, which the write keeps alive until it has ended.
void http_stream::write_slice(const reply_ptr& reply) {
    body_slice& front = pending.front();
    const std::size_t n = std::min(front.size, slice_size);
    std::vector<asio::const_buffer> slice;
    if (chunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
        frame_head = size_line;
        slice.push_back(asio::buffer(frame_head));
    }
    slice.push_back(asio::buffer(front.data, n));
    if (chunked) slice.push_back(asio::buffer("\r\n", 2));
    std::shared_ptr<const void> keep = front.keep;
    front.data += n;
    front.size -= n;
    if (front.size == 0) pending.pop_front();
    buffered -= n;
    Status::instance().set_buffer(buffered >> 10, max_buffer >> 10);
    auto self = self_as<http_stream>();
    asio::async_write(*socket, slice, whole_slice(),
                      asio::bind_executor(strand,
                                          [self, reply, keep](const boost::system::error_code& wec, std::size_t) {
                                              self->handle_write(reply, wec);
                                          }));
}

// Handed to every download: a writer that waits for bytes looks again as soon as
// some have arrived, rather than at the end of its wait.
progress_fn http_stream::wake_writer() {
    std::weak_ptr<http_stream> weak = self_as<http_stream>();
    return [weak](client_event event) {
        // On the download's thread: the wake-up runs on the session's strand.
        auto self = weak.lock();
        if (!self) return;
        if (event == client_event::state) self->wake();
        if (!self->writer_waiting.load()) return;
        asio::post(self->strand, [self] {
            if (self->writer_waiting) self->write_timer.cancel();
        });
    };
}

void http_stream::handle_write_wait(const reply_ptr& reply, const boost::system::error_code& ec) {
    writer_waiting = false;
    // A cancelled wait is the supervision's wake-up call, not an error.
    handle_write(reply, ec == asio::error::operation_aborted ? boost::system::error_code() : ec);
}

void http_stream::end_work() {
    running = false;
    queue.clear();
    pending.clear();
    buffered = 0;
    write_timer.cancel();
    chunk_session::schedule(std::nullopt);
}

void http_stream::finish() {
    velquor::proxy::close_socket(socket, TAG, "handle_write");
}

void http_stream::handle_timer(const boost::system::error_code&) {
    try {
        auto now = rate_clock::now();
        // A session whose work has ended starts nothing more: no download, no pass.
        if (!running) {
            end_work();
            return;
        }

        advance(now);
        std::uint64_t rate = current_rate(samples, queue, now);
        Status::instance().set_average(rate);

        std::optional<rate_clock::time_point> next;
        if (!queue.empty()) {
            auto& head = *queue.front();
            bool failed = head.chunk->failed();
            if (failed || (buffered < max_buffer && stalled(head, now))) {
                retry_head(head, now);
            } else {
                copy_head(head);
                if (head.consumed && buffered == 0) refill(now);
            }
            // Only the head is retried: the next pass runs when its retry is due.
            // Stalls do not count while the buffer is full.
            // (A head copied in full leaves at the next advance: the one after it counts.)
            for (const auto& item : queue) {
                if (item->consumed || end_reached) continue;
                const bool head_failed = item->chunk->failed();
                if (head_failed || buffered < max_buffer) next = retry_deadline(*item, head_failed);
                break;
            }
        }

        if (!running) {
            end_work();
            return;
        }
        // The next chunk of a live stream is asked for once the origin has it.
        if (queue.size() < schedule_limits::look_ahead && (queue.empty() || first_copied))
            next = earlier(next, schedule.edge_moves_at(now));
        if (now - heartbeat_time >= heartbeat_period) {
            heartbeat_time = now;
            Status::instance().print_heartbeat(heartbeat(queue), first_number);
            Status::instance().print_average(buffered, max_buffer, rate);
        }
        // The heartbeat goes on while a download runs; idle, nothing wakes the session.
        if (downloading(queue)) next = earlier(next, heartbeat_time + heartbeat_period);
        chunk_session::schedule(next);
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_timer", e);
        if (running) chunk_session::schedule(rate_clock::now() + pass_retry);
    }
}

// On the strand: copied chunks leave the queue (each counted once) and
// the next downloads start: one until the first chunk has been copied, then up to
// three.
void http_stream::advance(rate_clock::time_point now) {
    if (!running) return;
    for (auto& item : queue) {
        const bool was_completed = item->completed;
        sweep_completion(*item, samples, now);
        if (!was_completed && item->completed) {
            schedule.chunk_done(now);
            learn_duration(schedule, *item);
        }
    }
    bool removed = false;
    for (auto it = queue.end(); it != queue.begin();) {
        --it;
        if (!(*it)->consumed) continue;
        const auto& item = **it;
        if (request.vod && item.number == request.end) {
            log("\n i [%llu] End chunk found", static_cast<unsigned long long>(item.number));
            end_reached = true;
        }
        const auto index = it - queue.begin();
        leave(queue, it, samples, now);  // every item was swept above
        it = queue.begin() + index;
        removed = true;
    }
    // A new head may be due for a retry: the supervision looks at it.
    if (removed) wake();
    // After the programme's last chunk nothing more goes to the player.
    if (end_reached) {
        queue.clear();
        return;
    }
    if (queue.empty() && next_number == 0 && !schedule.ended()) {
        if (request.chunk != 0) next_number = first_number = request.chunk;
        queue.push_back(create_item(download_io(), request, bandwidth, next_number, wake_writer()));
        wake();  // the supervision watches the new download
        return;
    }
    std::uint64_t rate = current_rate(samples, queue, now);
    // One download until the first chunk was copied, then up to three; never past
    // the live edge nor the programme's last chunk.
    while (queue.empty() || first_copied) {
        const auto number = schedule.next_fetch(next_number, queue.size(), now);
        if (!number) break;
        next_number = *number;
        check_bandwidth(request.bandwidths, rate, bandwidth);
        queue.push_back(create_item(download_io(), request, bandwidth, next_number, wake_writer()));
        wake();  // the supervision watches the new download
    }
}

// On the strand, when the writer has nothing to send: moves on through
// chunks that have arrived in full. True when bytes wait for the writer.
bool http_stream::refill(rate_clock::time_point now) {
    for (int round = 0; round < 8 && buffered == 0 && !end_reached; ++round) {
        advance(now);
        if (queue.empty() || queue.front()->chunk->failed()) break;
        copy_head(*queue.front());
        if (!queue.front()->consumed) break;
    }
    return buffered > 0;
}

void http_stream::copy_head(ChunkQueueItem& head) {
    hls_chunk& chunk = *head.chunk;
    std::uint64_t learned = chunk.learned_number();
    std::uint64_t available = chunk.available();
    if (learned == 0 || available == 0) return;
    if (next_number == 0) {
        next_number = first_number = learned;
        schedule.learned(learned, rate_clock::now());
    }
    // The chunk's bytes stay where the download put them: the writer gets views
    // of them, a few slices ahead of the writer.
    bool added = false;
    while (copy_offset < available && buffered < view_ahead) {
        body_slice slice;
        const std::uint64_t wanted = std::min(available - copy_offset, view_ahead - buffered);
        if (!chunk.view(static_cast<std::size_t>(copy_offset), static_cast<std::size_t>(wanted), slice) ||
            slice.size == 0)
            break;
        copy_offset += slice.size;
        buffered += slice.size;
        pending.push_back(std::move(slice));
        added = true;
    }
    if (added) {
        Status::instance().set_buffer(buffered >> 10, max_buffer >> 10);
        if (writer_waiting) write_timer.cancel();
    }
    if (chunk.complete() && copy_offset >= chunk.available()) {
        copy_offset = 0;
        head.consumed = true;
        first_copied = true;
    }
}

void http_stream::retry_head(ChunkQueueItem& head, rate_clock::time_point now) {
    if (!retry_due(head, true, now)) return;
    const bool was_stalled = buffered < max_buffer && stalled(head, now);
    switch (schedule.chunk_failed(head.attempts, head.first_start.value_or(now), company(queue, head))) {
    case chunk_schedule::verdict::end_session:
        // Chunks lost one after another: the origin is gone, the response ends
        // once the player has what was buffered.
        report_limit(head);
        log("\n w [%s] The origin is gone: the response ends", TAG);
        end_reached = true;
        queue.clear();
        if (writer_waiting) write_timer.cancel();
        return;
    case chunk_schedule::verdict::give_up:
        report_limit(head);
        if (head.number != 0) {
            // This number is given up; the next one goes to the player from its
            // beginning, and a programme past its last chunk has ended.
            copy_offset = 0;
            const bool last = request.vod && head.number >= request.end;
            queue.erase(queue.begin());
            if (last) {
                end_reached = true;
                queue.clear();
                if (writer_waiting) write_timer.cancel();
            }
            wake();
            return;
        }
        // The live start has no number to move on to: it is asked for again as
        // a chunk of its own.
        head.attempts = 0;
        head.first_start.reset();
        break;
    case chunk_schedule::verdict::retry:
        break;
    }
    if (was_stalled) {
        log("\n w Warning: recreate chunk %llu, timeout (%zu > %d)", static_cast<unsigned long long>(head.number),
            static_cast<size_t>(head.duration_ms(now)), 30000);
    }
    restart(download_io(), request, bandwidth, head, wake_writer());
    ++head.attempts;
    // The player already has the first copy_offset bytes of this chunk: the new
    // download of the same number is copied from there on, so that no byte
    // reaches it twice. A first live download (number 0) may bring another
    // chunk: that one starts from its beginning.
    if (head.number == 0) copy_offset = 0;
}

}  // namespace proxy
}  // namespace velquor
