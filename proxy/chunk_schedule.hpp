#pragma once
// The schedule of a chunk session: which chunk to ask for next, how far a live
// stream reaches (its live edge, moving with the live clock), the live window
// the player is offered, when a failed download is retried and when it is
// given up, and when the session itself gives up (the origin is gone) or goes
// quiet (its player is gone).
//
// A plain value: no sockets, no timers, no clock of its own. The time of every
// event and question is handed in, so tests drive it on a manual clock. Owned
// by its session and used on the session's thread only (under the session's
// lock while the sessions still take one).
#include "proxy/bandwidth.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velquor {
namespace proxy {

namespace schedule_limits {
// What a chunk holds of the programme until the stream's own chunks tell; the
// live edge moves on by one chunk per duration.
constexpr auto default_chunk_duration = std::chrono::seconds(10);
// Chunks queued (downloading or waiting for the player) at once.
constexpr std::size_t look_ahead = 3;
// Completed downloads the rate estimate is made over.
constexpr std::size_t rate_window = 3;
// Retries of one chunk's download before the chunk is given up; the count
// starts again at 0 for the next chunk.
constexpr std::uint64_t retries_per_chunk = 3;
// A failed download is retried this long after it started (the back-off), a
// stalled one after this long without a byte.
constexpr auto retry_backoff = std::chrono::milliseconds(5001);
constexpr auto stall_limit = std::chrono::milliseconds(30001);
// Chunks given up one after another with none delivered between them: the
// origin is gone and the session ends.
constexpr std::uint64_t lost_in_a_row_limit = 2;
// An HLS player that asked for nothing this long is gone: its session starts
// no more downloads until it asks again.
constexpr auto player_silence_limit = std::chrono::seconds(30);
// A second opening of the same stream this soon after the first joins its
// session instead of starting one of its own.
constexpr auto join_window = std::chrono::seconds(5);
}  // namespace schedule_limits

class chunk_schedule {
public:
    using time_point = rate_clock::time_point;

    // The upstream numbers of a live playlist, first..last, both included.
    struct window {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        bool operator==(const window& o) const { return first == o.first && last == o.last; }
    };
    enum class verdict { retry, give_up, end_session };

    // A programme runs from `first` to `last`; a live stream (vod false) from
    // `first` (0: the live position the origin names) on.
    chunk_schedule(bool vod, std::uint64_t first, std::uint64_t last, time_point now);

    // Events.
    // The live position: `number` is the origin's live chunk at `now`. The
    // first call anchors the live clock; later ones are ignored.
    void learned(std::uint64_t number, time_point now);
    // What one chunk holds of the programme, read from the stream's first chunk;
    // later ones are ignored. The live clock keeps its anchor and runs at this pace.
    void learned_duration(std::chrono::milliseconds duration);
    bool knows_duration() const { return duration_known_; }
    std::chrono::milliseconds chunk_duration() const { return duration_; }
    void player_asked(time_point now);
    // A chunk's download completed at `now`: the origin is alive.
    void chunk_done(time_point now);
    // A download failed (or stalled) after `retries` retries of its chunk, whose
    // first download started at `first_started`. `company`: other chunks were
    // asked of the origin beside it meanwhile, so that one of them could have
    // come. A chunk given up while none of those came ends the session: the
    // origin is gone, not one chunk. A chunk asked for alone (the first chunk of
    // a transport stream, a live start) proves nothing of the kind: it is given
    // up and the next one asked for, and two given up in a row end the session.
    verdict chunk_failed(std::uint64_t retries, time_point first_started, bool company);

    // Questions.
    bool vod() const { return vod_; }
    bool ended() const { return ended_; }
    std::uint64_t first() const { return first_; }
    // The newest chunk the origin has now; none before the live position is known
    // (and for a programme).
    std::optional<std::uint64_t> live_edge(time_point now) const;
    // When the live edge moves on next; none when it does not move.
    std::optional<time_point> edge_moves_at(time_point now) const;
    // Whether `number` may be asked of the origin now (0, the live start, may).
    bool may_fetch(std::uint64_t number, time_point now) const;
    // The number to download after `newest` while `queued` chunks are queued;
    // none when the queue is full, the edge or the end is reached, or the
    // session ended.
    std::optional<std::uint64_t> next_fetch(std::uint64_t newest, std::size_t queued, time_point now) const;
    // The live playlist: at most look_ahead chunks ending at the live edge, none
    // before the live start. None for a programme or before the position is known.
    std::optional<window> live_window(time_point now) const;
    bool player_silent(time_point now) const;
    // When a chunk's download is due for a retry: retry_backoff after it started
    // once it failed, stall_limit after its last byte (its start when none came)
    // while it runs; so a download that is slow but steady is never restarted.
    static time_point retry_at(time_point started, time_point last_byte, bool failed);
    // A new opening of the same stream at `now` may join this session.
    bool joinable(time_point now) const;

private:
    bool vod_;
    std::uint64_t first_;
    std::uint64_t last_;
    time_point created_;
    std::optional<std::uint64_t> anchor_number_;
    time_point anchor_time_{};
    time_point last_player_request_;
    std::chrono::milliseconds duration_ = schedule_limits::default_chunk_duration;
    bool duration_known_ = false;
    std::uint64_t lost_in_a_row_ = 0;
    time_point last_delivery_;
    bool ended_ = false;
};

}  // namespace proxy
}  // namespace velquor
