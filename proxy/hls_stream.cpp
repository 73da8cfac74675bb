#include "proxy/hls_stream.hpp"

#include "proxy/log.hpp"
#include "proxy/reply.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using namespace chunk_queue_rules;

namespace {
constexpr const char* TAG = "HLS";
// A player's request for a chunk that is not there yet, or for bytes of its
// chunk that have not arrived, is woken by the downloads' reports; it looks
// again after this at the latest.
constexpr auto player_wait = milliseconds(100);
// A pass that failed is tried again after this.
constexpr auto pass_retry = milliseconds(1000);
}  // namespace

hls_stream::hls_stream(asio::io_context& io, const request_header_t& request_, const config_t*,
                       io_source downloads_)
    : chunk_session(io, request_, std::move(downloads_)),
      schedule(request_.vod, request_.chunk, request_.end, rate_clock::now()) {}

hls_stream::~hls_stream() = default;

void hls_stream::start() {
    running = true;
    // The first supervision pass, which starts the first download, runs at once.
    wake();
}

void hls_stream::stop() {
    running = false;
    // The next pass releases the downloads; waiting player requests end now.
    wake();
    wake_waiters();
}



void hls_stream::handle_timer(const boost::system::error_code&) {
    try {
        auto now = rate_clock::now();

        // 1. Completion, refusals, statistics of sent chunks, buffer totals.
        std::uint64_t available_total = 0, announced_total = 0;
        for (auto& item : queue) {
            sweep(*item, now);
            refused(*item, now);
            if (item->chunk) {
                available_total += item->chunk->available();
                announced_total += item->chunk->announced_length();
            }
        }
        Status::instance().set_buffer(available_total >> 10, announced_total >> 10);

        // 2 and 3. Sent chunks leave the head of the queue, the next downloads start.
        if (queue.empty() && next_number == 0 && !schedule.ended()) {
            if (request.chunk != 0) next_number = request.chunk;
            queue.push_back(create_item(download_io(), request, bandwidth, next_number, download_progress()));
        }
        // The first download tells the live position.
        learn_position();
        advance(now);
        std::uint64_t rate = current_rate(samples, queue, now);
        Status::instance().set_average(rate);

        // 4. Failed and stalled downloads start again; the next pass runs at the
        //    earliest retry due.
        std::optional<rate_clock::time_point> next = retry_downloads(now);

        for (auto it = given_up_at.begin(); it != given_up_at.end();)
            it = now - it->second >= given_up_memory ? given_up_at.erase(it) : std::next(it);

        if (!running || schedule.ended()) {
            queue.clear();
            answer_playlists();
            chunk_session::schedule(std::nullopt);
            return;
        }
        answer_playlists();

        if (!heartbeat_time || now - *heartbeat_time >= heartbeat_period) {
            heartbeat_time = now;
            Status::instance().print_heartbeat(heartbeat(queue), schedule.player_base());
            Status::instance().print_average(available_total, announced_total, rate);
        }
        // The heartbeat goes on while a download runs; idle, nothing wakes the session.
        if (downloading(queue)) next = earlier(next, *heartbeat_time + heartbeat_period);
        // A live stream's window moves on with its clock while the player is there.
        if (!schedule.player_silent(now)) next = earlier(next, schedule.edge_moves_at(now));
        chunk_session::schedule(next);
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_timer", e);
        if (running) chunk_session::schedule(rate_clock::now() + pass_retry);
    }
}

// On the strand: failed and stalled downloads start again; past the
// limit each retry is reported. A chunk that names another number than the one
// asked for has failed too. Past the limit the chunk is given up: reported, and
// skipped. Gives the earliest retry due of the downloads that go on.
std::optional<rate_clock::time_point> hls_stream::retry_downloads(rate_clock::time_point now) {
    std::optional<rate_clock::time_point> next;
    for (auto& item : queue) {
        if (item->given_up) continue;
        bool failed = item->chunk->failed() || misnumbered(*item);
        if (retry_due(*item, failed, now)) {
            const auto verdict =
                schedule.chunk_failed(item->attempts, item->first_start.value_or(now), company(queue, *item));
            if (verdict == chunk_schedule::verdict::end_session) {
                report_limit(*item);
                give_up_session();
                return std::nullopt;
            }
            if (verdict == chunk_schedule::verdict::give_up) {
                report_limit(*item);
                if (item->number == 0) {
                    // The live start has no number to skip to: it is asked for
                    // again as a chunk of its own.
                    item->attempts = 0;
                    item->first_start.reset();
                    restart(download_io(), request, bandwidth, *item, download_progress());
                    next = earlier(next, retry_deadline(*item, false));
                    continue;
                }
                item->given_up = true;
                given_up_at[item->number] = now;
                continue;
            }
            restart(download_io(), request, bandwidth, *item, download_progress());
            ++item->attempts;
            failed = false;
        }
        next = earlier(next, retry_deadline(*item, failed));
    }
    return next;
}

// On the strand: once the first download has its reply headers, its
// chunk number is the live position the session counts from. Runs in the
// supervision and when a player's request waits for it.
void hls_stream::learn_position() {
    if (next_number != 0 || queue.empty()) return;
    std::uint64_t learned = queue.front()->chunk->learned_number();
    if (learned == 0) return;
    next_number = learned;
    schedule.learned(learned, rate_clock::now());
    // The playlist starts before the live chunk: those chunks are fetched too,
    // ahead of it in the queue.
    if (const auto before = schedule.before_live()) {
        for (std::uint64_t number = before->last; number >= before->first && number != 0; --number)
            queue.insert(queue.begin(), create_item(download_io(), request, bandwidth, number, download_progress()));
        wake();  // the supervision watches the new downloads
    }
}

bool hls_stream::refused(ChunkQueueItem& item, rate_clock::time_point now) {
    if (item.given_up || !item.chunk->failed()) return false;
    const auto client = item.chunk->client();
    const int status = client ? client->status_code() : 0;
    if (request.vod || (status != 404 && status != 410) || !schedule.refused(item.number)) return false;
    log("\n w [%s] Chunk %llu is not at the origin: left out", TAG, static_cast<unsigned long long>(item.number));
    item.given_up = true;
    given_up_at[item.number] = now;
    return true;
}

void hls_stream::sweep(ChunkQueueItem& item, rate_clock::time_point now) {
    const bool was_completed = item.completed;
    sweep_completion(item, samples, now);
    if (!was_completed && item.completed) {
        schedule.chunk_done(now);
        learn_duration(schedule, item);
    }
}

namespace {
// The upstream number of the item's chunk: the one asked for, or the one the
// live start's download learned (0 until then).
std::uint64_t item_number(const ChunkQueueItem& item) {
    return item.number != 0 ? item.number : item.chunk->learned_number();
}
}  // namespace

void hls_stream::drop_expired(rate_clock::time_point now) {
    // Until the live position is known no chunk has expired.
    if (request.vod || !schedule.live_edge(now)) return;
    while (!queue.empty() && !queue.front()->serving) {
        auto& head = *queue.front();
        const std::uint64_t number = item_number(head);
        if (number == 0 || schedule.offered(number, now)) break;
        sweep(head, now);
        queue.erase(queue.begin());
    }
}

void hls_stream::pass_over(std::uint64_t upstream, rate_clock::time_point now) {
    for (auto it = queue.begin(); it != queue.end();) {
        auto& earlier = **it;
        const std::uint64_t number = item_number(earlier);
        if (number == 0 || number >= upstream) break;
        // Chunks given up before this one are behind the player now.
        if (earlier.given_up) earlier.consumed = true;
        if (request.vod || earlier.serving || earlier.consumed) {
            ++it;
            continue;
        }
        // A live player reads on from the chunk it asked for.
        sweep(earlier, now);
        it = queue.erase(it);
    }
    // A live player ahead of the downloads: they go on from its chunk.
    if (!request.vod && upstream > next_number + 1) {
        next_number = upstream - 1;
        if (advance(now)) wake();
    }
}

void hls_stream::seek(std::uint64_t upstream, rate_clock::time_point now) {
    log("\n i Seek to chunk %llu", static_cast<unsigned long long>(upstream));
    // Downloads that completed are rate samples before they go.
    for (auto& item : queue) sweep(*item, now);
    queue.clear();
    next_number = upstream;
    queue.push_back(create_item(download_io(), request, bandwidth, next_number, download_progress()));
    advance(now);
    wake();
}

void hls_stream::give_up_session() {
    log("\n w [%s] The origin is gone: the session ends", TAG);
    queue.clear();
}

void hls_stream::player_came(rate_clock::time_point now) {
    const bool was_silent = schedule.player_silent(now);
    schedule.player_asked(now);
    // A player back after a silence: the downloads go on.
    if (was_silent) wake();
}

// On the strand: sent chunks leave the head of the queue (each counted
// once, as it leaves) and the queue fills up to three downloads. Runs in the
// supervision and as soon as a chunk has been sent, so the next download does not
// wait for the supervision's next run. True when a download started.
bool hls_stream::advance(rate_clock::time_point now) {
    bool started = false;
    while (!queue.empty() && queue.front()->consumed) {
        const auto& head = *queue.front();
        if (request.vod && head.number == request.end) {
            log("\n i [%llu] End chunk found", static_cast<unsigned long long>(head.number));
        }
        // Its download is a rate sample before the chunk leaves.
        learn_duration(schedule, *queue.front());
        if (leave(queue, queue.begin(), samples, now)) schedule.chunk_done(now);
    }
    drop_expired(now);
    answer_playlists();
    // A player gone quiet gets no more downloads until it asks again.
    if (!running || schedule.player_silent(now)) return started;
    // A live player that fell behind the playlist reads on at its start.
    if (!request.vod && queue.empty()) next_number = schedule.resume_after(next_number, now);
    std::uint64_t rate = current_rate(samples, queue, now);
    // Up to three ahead, never past the live edge nor the programme's last chunk.
    while (const auto number = schedule.next_fetch(next_number, queue.size(), now)) {
        next_number = *number;
        check_bandwidth(request.bandwidths, rate, bandwidth);
        queue.push_back(create_item(download_io(), request, bandwidth, next_number, download_progress()));
        started = true;
    }
    return started;
}

void hls_stream::request_chunk(std::uint64_t num, const socket_ptr& accepted) {
    // The request joins the session's state on its strand; its waits and
    // writes end there too. Its connection moves there as well: its writes are
    // then tried, and their completions run, on the session's thread, not
    // handed between it and the thread that accepted it.
    const socket_ptr socket = move_socket(accepted, strand, TAG);
    if (!socket) return;
    auto wait_timer = std::make_shared<asio::steady_timer>(strand);
    auto self = self_as<hls_stream>();
    asio::post(strand, [self, num, wait_timer, socket] {
        self->player_came(rate_clock::now());
        self->handle_send_header(num, wait_timer, socket, boost::system::error_code());
    });
}

void hls_stream::wait(const timer_ptr& wait_timer, std::uint64_t num, const socket_ptr& socket,
                      std::uint64_t seen) {
    wait_timer->expires_after(player_wait);
    auto self = self_as<hls_stream>();
    wait_timer->async_wait([self, num, wait_timer, socket](const boost::system::error_code& ec) {
        // An early end of the wait is a download's report, not an error.
        self->handle_send_header(num, wait_timer, socket,
                                 ec == asio::error::operation_aborted ? boost::system::error_code() : ec);
    });
    wake_on_report(wait_timer, seen);
}

// The next report of a download ends the player request's wait (on the
// timer's own thread).
void hls_stream::wake_on_report(const timer_ptr& wait_timer, std::uint64_t seen) {
    std::weak_ptr<asio::steady_timer> weak = wait_timer;
    add_waiter([weak] {
        auto waiting = weak.lock();
        if (waiting) asio::post(waiting->get_executor(), [waiting] { waiting->cancel(); });
    }, seen);
}

void hls_stream::handle_send_header(std::uint64_t num, const timer_ptr& wait_timer, const socket_ptr& socket,
                                    const boost::system::error_code& ec) {
    try {
        if (ec || !running) {
            // A request still waiting when the session ends is closed with it.
            log("\n e [%s] Error %s: %d (%s)", TAG, "handle_send_header", ec.value(),
                ec ? ec.message().c_str() : "session stopped");
            close_socket(socket);
            return;
        }
        const std::uint64_t seen = reports_seen();
        if (schedule.ended()) {
            write_not_found(socket);
            return;
        }
        if (next_number == 0) {
            learn_position();
            if (next_number == 0) {
                wait(wait_timer, num, socket, seen);
                return;
            }
            // The following downloads start now rather than at the next supervision.
            if (advance(rate_clock::now())) wake();
        } else if (!request.vod && advance(rate_clock::now())) {
            // The live edge moved on a moment ago: its chunk's download starts now,
            // not at the supervision's next pass.
            wake();
        }
        const auto now = rate_clock::now();
        const std::uint64_t upstream = num + schedule.player_base();
        log("\n i Get chunk %llu", static_cast<unsigned long long>(upstream));
        // Not there yet at the origin (no chunk from the future), outside the
        // programme, or a live chunk the playlist left long ago: 404.
        if (!schedule.offered(upstream, now) || given_up_at.count(upstream) != 0) {
            // A chunk given up is behind the player now: it hears so at once.
            for (auto& item : queue)
                if (item->given_up && item->number == upstream) item->consumed = true;
            write_not_found(socket);
            return;
        }
        if (request.vod && !queue.empty() && (upstream < queue.front()->number || upstream > queue.back()->number)) {
            // The player moved within the programme to a chunk the queue does not
            // hold (a seek): the downloads start again from that chunk.
            seek(upstream, now);
            wait(wait_timer, num, socket, seen);
            return;
        }
        pass_over(upstream, now);
        if (queue.empty() || (queue.front()->chunk->learned_number() > upstream && !misnumbered(*queue.front()))) {
            write_not_found(socket);
            return;
        }
        if (!serve(upstream, wait_timer, socket)) wait(wait_timer, num, socket, seen);
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_send_header", e);
        close_socket(socket);
    }
}

bool hls_stream::serve(std::uint64_t upstream, const timer_ptr& wait_timer, const socket_ptr& socket) {
    for (auto& item : queue) {
        if (item->given_up || misnumbered(*item) || item->chunk->learned_number() != upstream) continue;
        std::uint64_t length = item->chunk->announced_length();
        if (length == 0) return false;
        auto reply = response_for_type(request_kind::chunk);
        reply->set_content_length(length);
        reply->set_header("Content-Disposition", "attachment; filename=\"" + std::to_string(upstream) + ".ts\"");
        // Each request counts its own bytes: a player that asks for the chunk
        // again while its first connection is still being written gets it whole.
        ++item->serving;
        // The header goes out with the chunk's first slice.
        handle_send_chunk(reply, item, wait_timer, socket, 0, boost::system::error_code());
        return true;
    }
    return false;
}

void hls_stream::write_not_found(const socket_ptr& socket) {
    // Status line and headers only, written without blocking the pool thread.
    auto reply = response_t::stock_reply(404);
    auto self = self_as<hls_stream>();
    asio::async_write(*socket, reply->header_buffers(),
                      asio::bind_executor(strand, [self, reply, socket](const boost::system::error_code&, std::size_t) {
                          self->close_socket(socket);
                      }));
}

void hls_stream::handle_send_chunk(const reply_ptr& reply, const chunk_item_ptr& item, const timer_ptr& wait_timer,
                                   const socket_ptr& socket, std::uint64_t sent, const boost::system::error_code& ec,
                                   unsigned waited) {
    try {
        const std::uint64_t seen = reports_seen();
        if (ec || !item || !item->chunk || !running) {
            if (ec) log_error(TAG, "handle_send_chunk", ec);
            if (item) --item->serving;
            close_socket(socket);
            return;
        }
        std::uint64_t available = item->chunk->available();
        body_slice slice;
        const bool some = available > sent && item->chunk->view(static_cast<std::size_t>(sent), slice_size, slice);
        const bool done = !some && item->chunk->complete() && available == sent;
        if (some || (done && reply)) {
            // Written straight from the chunk's bytes, which the slice keeps
            // unchanged until the write has ended, even if the download is replaced;
            // a header not written yet (reply) goes first in the same write.
            sent += slice.size;
            std::vector<asio::const_buffer> buffers;
            if (reply) buffers = reply->header_buffers();
            if (some) buffers.push_back(asio::buffer(slice.data, slice.size));
            auto self = self_as<hls_stream>();
            asio::async_write(*socket, buffers, whole_slice(),
                              asio::bind_executor(strand, [self, reply, item, wait_timer, socket, sent,
                                                           keep = std::move(slice.keep)](
                                                              const boost::system::error_code& wec, std::size_t) {
                                  self->handle_send_chunk(nullptr, item, wait_timer, socket, sent, wec);
                              }));
        } else if (done) {
            log("\n i Delete chunk");
            item->consumed = true;
            --item->serving;
            if (advance(rate_clock::now())) wake();
            close_socket(socket);
        } else {
            if (waited == 0) log("\n i Wait buffer");
            wait_timer->expires_after(player_wait);
            auto self = self_as<hls_stream>();
            wait_timer->async_wait([self, reply, item, wait_timer, socket, sent,
                                    waited](const boost::system::error_code& tec) {
                // An early end of the wait is a download's report, not an error.
                self->handle_send_chunk(reply, item, wait_timer, socket, sent,
                                        tec == asio::error::operation_aborted ? boost::system::error_code() : tec,
                                        waited + 1);
            });
            wake_on_report(wait_timer, seen);
        }
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_send_chunk", e);
        close_socket(socket);
    }
}

void hls_stream::close_socket(const socket_ptr& socket) {
    velquor::proxy::close_socket(socket, TAG, "close_socket");
}

}  // namespace proxy
}  // namespace velquor
