/*
 * Implements the schedule as a live clock: the first learned live number and its time form an
 * anchor, and the edge moves on one chunk per duration_. The edge, the window, the offered chunks
 * and the fetch permission all follow from that anchor and lowest_. Failure bookkeeping
 * (lost_in_a_row_, last_delivery_, ended_) picks retry, give-up or session end. Every time is
 * passed in.
 */
#include "proxy/chunk_schedule.hpp"

#include <algorithm>

namespace velquor {
namespace proxy {

using namespace schedule_limits;

chunk_schedule::chunk_schedule(bool vod, std::uint64_t first, std::uint64_t last, time_point now)
    : vod_(vod), first_(first), last_(last), lowest_(first), last_player_request_(now),
      last_delivery_(now) {
    // A live stream that starts at a number of its own counts from there.
    if (!vod_ && first_ != 0) learned(first_, now);
}

void chunk_schedule::learned(std::uint64_t number, time_point now) {
    // Only the first nonzero number anchors the clock; a programme never does.
    if (vod_ || anchor_number_ || number == 0) return;
    anchor_number_ = number;
    anchor_time_ = now;
    // The live start: the playlist begins two chunks before the live chunk
    // (players start three chunks from a live playlist's end), never before
    // the stream's first chunk, 1.
    if (first_ == 0) first_ = lowest_ = number >= look_ahead ? number - (look_ahead - 1) : 1;
}

void chunk_schedule::learned_duration(std::chrono::milliseconds duration) {
    if (duration_known_ || duration <= std::chrono::milliseconds::zero()) return;
    duration_ = duration;
    duration_known_ = true;
}

bool chunk_schedule::refused(std::uint64_t number) {
    if (vod_ || !anchor_number_ || number == 0 || number >= *anchor_number_) return false;
    // lowest_ only rises. Example: anchor 10, lowest 8, refused 8 gives lowest 9, so the playlist
    // starts at 9.
    lowest_ = std::max(lowest_, number + 1);
    return true;
}

void chunk_schedule::playlist_answered() {
    // The length is frozen at the first answer, so a duration learned later leaves every
    // playlist's stated length unchanged.
    if (!listed_) listed_ = duration_;
}

void chunk_schedule::player_asked(time_point now) {
    if (now > last_player_request_) last_player_request_ = now;
}

void chunk_schedule::chunk_done(time_point now) {
    lost_in_a_row_ = 0;
    delivered_ = true;
    if (now > last_delivery_) last_delivery_ = now;
}

chunk_schedule::verdict chunk_schedule::chunk_failed(std::uint64_t retries, time_point first_started,
                                                     bool company) {
    if (ended_) return verdict::end_session;
    // Each chunk gets retries_per_chunk retries before it counts as lost.
    if (retries < retries_per_chunk) return verdict::retry;
    lost_any_ = true;
    // Every download of this chunk failed and none of the chunks downloaded
    // beside it came meanwhile.
    const bool origin_silent = company && last_delivery_ <= first_started;
    if (++lost_in_a_row_ >= lost_in_a_row_limit || origin_silent) {
        ended_ = true;
        return verdict::end_session;
    }
    return verdict::give_up;
}

std::optional<std::uint64_t> chunk_schedule::live_edge(time_point now) const {
    if (vod_ || !anchor_number_) return std::nullopt;
    if (now <= anchor_time_) return *anchor_number_;
    // Whole durations elapsed: anchor 10 at t0, 10 s chunks, now t0 + 25 s gives 12.
    return *anchor_number_ + static_cast<std::uint64_t>((now - anchor_time_) / duration_);
}

std::optional<chunk_schedule::time_point> chunk_schedule::edge_moves_at(time_point now) const {
    if (vod_ || !anchor_number_ || ended_) return std::nullopt;
    // At t0 + 25 s the edge is 12, steps is 3, and the edge moves at t0 + 30 s.
    const std::uint64_t steps = *live_edge(now) - *anchor_number_ + 1;
    return anchor_time_ + steps * std::chrono::duration_cast<rate_clock::duration>(duration_);
}

std::optional<chunk_schedule::window> chunk_schedule::before_live() const {
    if (vod_ || !anchor_number_ || lowest_ >= *anchor_number_) return std::nullopt;
    return window{lowest_, *anchor_number_ - 1};
}

bool chunk_schedule::may_fetch(std::uint64_t number, time_point now) const {
    if (ended_) return false;
    if (vod_) return number <= last_;
    if (number == 0) return true;
    const auto edge = live_edge(now);
    return edge && number <= *edge;
}

std::optional<std::uint64_t> chunk_schedule::next_fetch(std::uint64_t newest, std::size_t queued,
                                                        time_point now) const {
    // Newest 0 means no numbered chunk yet, so nothing follows it.
    if (newest == 0 || queued >= look_ahead) return std::nullopt;
    if (!may_fetch(newest + 1, now)) return std::nullopt;
    return newest + 1;
}

std::uint64_t chunk_schedule::resume_after(std::uint64_t newest, time_point now) const {
    const auto w = live_window(now);
    // Example: window 11..13, newest 7: this returns 10, so the next fetch is 11.
    if (!w || newest == 0 || newest + 1 >= w->first) return newest;
    return w->first - 1;
}

std::optional<chunk_schedule::window> chunk_schedule::live_window(time_point now) const {
    const auto edge = live_edge(now);
    if (!edge) return std::nullopt;
    window w;
    w.last = *edge;
    // Example: lowest 8, edge 12 gives 10..12; edge 9 gives 8..9, since a full window would start
    // below lowest.
    w.first = *edge >= lowest_ + look_ahead - 1 ? *edge - (look_ahead - 1) : std::min(lowest_, *edge);
    return w;
}

bool chunk_schedule::offered(std::uint64_t number, time_point now) const {
    if (vod_) return number >= first_ && number <= last_;
    const auto edge = live_edge(now);
    if (!edge || number < lowest_ || number > *edge) return false;
    // Kept look_ahead + kept_after_window (7) chunks back: edge 12 serves 6..12 when lowest is at
    // most 6.
    return *edge - number < look_ahead + kept_after_window;
}

std::uint64_t chunk_schedule::player_base() const {
    if (vod_) return first_;
    // first_ becomes player number 1.
    return first_ == 0 ? 0 : first_ - 1;
}

bool chunk_schedule::playlist_ready() const {
    if (lost_any_ || ended_) return true;
    // A loss or an end settles the length without waiting.
    return (duration_known_ || delivered_) && (vod_ || anchor_number_);
}

std::chrono::milliseconds chunk_schedule::listed_duration() const { return listed_ ? *listed_ : duration_; }

bool chunk_schedule::player_silent(time_point now) const {
    return now - last_player_request_ >= player_silence_limit;
}

chunk_schedule::time_point chunk_schedule::retry_at(time_point started, time_point last_byte, bool failed) {
    if (failed) return started + retry_backoff;
    // Example: started at 0, last byte at 20 s, still running: due at 50.001 s.
    return std::max(started, last_byte) + stall_limit;
}

}  // namespace proxy
}  // namespace velquor
