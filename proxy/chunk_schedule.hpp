#pragma once
// The schedule of a chunk session: which chunk to ask for next, how far a live
// stream reaches (its live edge, moving with the live clock), the live window
// the player is offered and the player's numbers for it, how long a chunk stays
// there for a player that is late, what one chunk lasts, when a failed download
// is retried and when it is given up, and when the session itself gives up (the
// origin is gone) or goes quiet (its player is gone).
//
// A plain value: no sockets, no timers, no clock of its own. The time of every
// event and question is handed in, so tests drive it on a manual clock. Owned
// by its session and used on the session's strand only.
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
// Chunks queued (downloading or waiting for the player) at once, and chunks in
// a live playlist: the live chunk and the two before it.
constexpr std::size_t look_ahead = 3;
// A live chunk that has left the playlist is still served this many chunk
// durations on (its own and the playlist's), for a player that read the
// playlist a moment before.
constexpr std::uint64_t kept_after_window = look_ahead + 1;
// The latest completed downloads the rate estimate keeps (with the earlier ones
// that ran beside them, see keep_rate_samples).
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
}  // namespace schedule_limits

class chunk_schedule {
public:
    using time_point = rate_clock::time_point;

    // Upstream numbers first..last, both included.
    struct window {
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        bool operator==(const window& o) const { return first == o.first && last == o.last; }
    };
    enum class verdict { retry, give_up, end_session };

    // A programme runs from `first` to `last`; a live stream (vod false) from
    // `first` (0: two chunks before the live chunk the origin names) on.
    chunk_schedule(bool vod, std::uint64_t first, std::uint64_t last, time_point now);

    // Events.
    // The live position: `number` is the origin's live chunk at `now`. The
    // first call anchors the live clock; later ones are ignored.
    void learned(std::uint64_t number, time_point now);
    // What one chunk holds of the programme, read from one of the stream's chunks;
    // later ones are ignored. The live clock keeps its anchor and runs at this pace.
    void learned_duration(std::chrono::milliseconds duration);
    // The origin refused a live chunk (it has no such chunk): one before the
    // live chunk it named is left out, the playlist starts after it. True when
    // it was such a chunk.
    bool refused(std::uint64_t number);
    // A chunk playlist was answered: the chunk length it gave is the one every
    // later playlist gives.
    void playlist_answered();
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
    // The newest chunk the origin has now; none before the live position is known
    // (and for a programme).
    std::optional<std::uint64_t> live_edge(time_point now) const;
    // When the live edge moves on next; none when it does not move.
    std::optional<time_point> edge_moves_at(time_point now) const;
    // The chunks before the live chunk that the live playlist starts with; none
    // before the position is known or when it starts at the live chunk.
    std::optional<window> before_live() const;
    // Whether `number` may be asked of the origin now (0, the live start, may).
    bool may_fetch(std::uint64_t number, time_point now) const;
    // The number to download after `newest` while `queued` chunks are queued;
    // none when the queue is full, the edge or the end is reached, or the
    // session ended.
    std::optional<std::uint64_t> next_fetch(std::uint64_t newest, std::size_t queued, time_point now) const;
    // Where the downloads of a live stream whose queue is empty go on after
    // `newest`: at the playlist's first chunk when it has left them behind.
    std::uint64_t resume_after(std::uint64_t newest, time_point now) const;
    // The live playlist: the live edge and the look_ahead - 1 chunks before it,
    // none before the stream's first chunk nor one the origin refused. None for
    // a programme or before the position is known.
    std::optional<window> live_window(time_point now) const;
    // Whether a player that asks for chunk `number` now is served it: a
    // programme's chunk; a live chunk up to the edge that the playlist lists or
    // left less than kept_after_window chunk durations ago.
    bool offered(std::uint64_t number, time_point now) const;
    // The player's numbers: a programme's chunks are 0, 1, ...; a live stream's
    // 1, 2, ... from the first chunk its playlists may list. Upstream number =
    // player number + player_base(); 0 until the live position is known.
    std::uint64_t player_base() const;
    // Whether a chunk playlist may be answered: the chunk length it gives is
    // settled (told by a chunk, or no longer to be waited for: a chunk came
    // without telling it, one was given up, or the session ended) and so is a
    // live stream's position.
    bool playlist_ready() const;
    // The chunk length the playlists give: the first answered one's, else what
    // one chunk holds as far as known.
    std::chrono::milliseconds listed_duration() const;
    bool playlist_answered_once() const { return listed_.has_value(); }
    bool knows_duration() const { return duration_known_; }
    std::chrono::milliseconds chunk_duration() const { return duration_; }
    bool player_silent(time_point now) const;
    // When a chunk's download is due for a retry: retry_backoff after it started
    // once it failed, stall_limit after its last byte (its start when none came)
    // while it runs; so a download that is slow but steady is never restarted.
    static time_point retry_at(time_point started, time_point last_byte, bool failed);

private:
    bool vod_;
    std::uint64_t first_;
    std::uint64_t last_;
    // The lowest chunk a live playlist may list (past any the origin refused).
    std::uint64_t lowest_;
    std::optional<std::uint64_t> anchor_number_;
    time_point anchor_time_{};
    time_point last_player_request_;
    std::chrono::milliseconds duration_ = schedule_limits::default_chunk_duration;
    bool duration_known_ = false;
    std::optional<std::chrono::milliseconds> listed_;
    bool delivered_ = false;
    bool lost_any_ = false;
    std::uint64_t lost_in_a_row_ = 0;
    time_point last_delivery_;
    bool ended_ = false;
};

}  // namespace proxy
}  // namespace velquor
