#pragma once
// The texts of the HLS session's playlists: the one-variant master playlist
// and the chunk playlist, a programme's whole or a live window. Plain functions
// of their inputs; any thread.
#include "proxy/chunk_schedule.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace velquor {
namespace proxy {

// The master playlist: one variant at `bandwidth` kbit/s (written as bit/s),
// whose chunk playlist is vqplaylist.m3u8.
std::string master_playlist_text(std::uint64_t bandwidth);

// A programme of `count` chunks, vqchunk.ts?num=0 to count - 1, each `duration`
// long, and its end.
std::string programme_playlist_text(std::uint64_t count, std::chrono::milliseconds duration);

// A live window of `count` chunks from player number `sequence` on (its media
// sequence), each `duration` long.
std::string live_playlist_text(std::uint64_t sequence, std::uint64_t count, std::chrono::milliseconds duration);

// The chunk playlist of a session with this schedule at `now`, in the chunk
// length the schedule lists: a programme of `count` chunks whole, or the live
// window in the player's numbers (empty before the live position is known).
std::string chunk_playlist_text(const chunk_schedule& schedule, std::uint64_t count, chunk_schedule::time_point now);

}  // namespace proxy
}  // namespace velquor
