#include "proxy/chunk_playlist.hpp"

#include "proxy/config.hpp"

#include <cstdio>

namespace velquor {
namespace proxy {

namespace {

// The head of a chunk playlist: its target duration is the chunk length in
// whole seconds, rounded up, so that no entry is longer.
std::string head(std::chrono::milliseconds duration) {
    const long long ms = static_cast<long long>(duration.count());
    return "#EXTM3U\n#EXT-X-TARGETDURATION:" + std::to_string((ms + 999) / 1000) + "\n";
}

// One entry: its length in seconds with two decimals (truncated) and its address.
std::string entry(std::uint64_t num, std::chrono::milliseconds duration) {
    const long long ms = static_cast<long long>(duration.count());
    char extinf[48];
    std::snprintf(extinf, sizeof extinf, "#EXTINF:%lld.%02lld,\n", ms / 1000, ms % 1000 / 10);
    return extinf + std::string(CHUNK_PATH + 1) + "?num=" + std::to_string(num) + "\n";
}

}  // namespace

std::string master_playlist_text(std::uint64_t bandwidth) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=" + std::to_string(bandwidth) + "000\n" +
           std::string(CHUNK_PLAYLIST_PATH + 1) + "\n\n";
}

std::string programme_playlist_text(std::uint64_t count, std::chrono::milliseconds duration) {
    std::string text = head(duration);
    for (std::uint64_t num = 0; num < count; ++num) text += entry(num, duration);
    return text + "#EXT-X-ENDLIST\n\n";
}

std::string live_playlist_text(std::uint64_t sequence, std::uint64_t count, std::chrono::milliseconds duration) {
    std::string text = head(duration) + "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(sequence) + "\n";
    for (std::uint64_t num = sequence; num < sequence + count; ++num) text += entry(num, duration);
    return text + "\n";
}

std::string chunk_playlist_text(const chunk_schedule& schedule, std::uint64_t count, chunk_schedule::time_point now) {
    const auto duration = schedule.listed_duration();
    if (schedule.vod()) return programme_playlist_text(count, duration);
    const auto window = schedule.live_window(now);
    if (!window) return live_playlist_text(1, 0, duration);
    return live_playlist_text(window->first - schedule.player_base(), window->last - window->first + 1, duration);
}

}  // namespace proxy
}  // namespace velquor
