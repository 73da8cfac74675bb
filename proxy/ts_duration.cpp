/*
 * Walks a transport-stream chunk in 188-byte steps and takes the presentation timestamp from each
 * packet that starts a PES packet. It keeps only the timestamps of one chosen stream and turns
 * their spread into milliseconds. pes_in reads one packet; ts_duration picks the stream, sorts the
 * times and drops duplicates, then adds the smallest gap as the length of one frame.
 */
#include "proxy/ts_duration.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velquor {
namespace proxy {

namespace {

constexpr std::size_t packet_size = 188;
constexpr unsigned char sync_byte = 0x47;
// PES timestamps count a 90 kHz clock, so 90 ticks make one millisecond.
constexpr std::uint64_t ticks_per_ms = 90;

struct pes_start {
    unsigned pid = 0;
    bool video = false;
    std::optional<std::uint64_t> pts;
};

// The start of a PES packet in one transport packet, when it has one.
std::optional<pes_start> pes_in(const unsigned char* p) {
    if (p[0] != sync_byte || !(p[1] & 0x40)) return std::nullopt;  // no payload unit starts here
    const unsigned control = (p[3] >> 4) & 3;
    if (!(control & 1)) return std::nullopt;  // no payload
    std::size_t at = 4;
    // The adaptation field's length byte p[4] counts the bytes after it, so the payload begins 1 +
    // p[4] bytes past the 4-byte header.
    if (control & 2) at += 1 + p[4];
    // 14 bytes are needed to reach pes[13], the last byte of the timestamp.
    if (at + 14 > packet_size) return std::nullopt;
    const unsigned char* pes = p + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return std::nullopt;
    pes_start start;
    start.pid = ((p[1] & 0x1fu) << 8) | p[2];
    start.video = pes[3] >= 0xe0 && pes[3] <= 0xef;
    if ((pes[7] & 0x80) && (pes[9] & 0x01)) {
        // The 33-bit timestamp spreads over five bytes with marker bits between its parts; the
        // shifts drop those markers.
        start.pts = (std::uint64_t(pes[9] >> 1 & 7) << 30) | (std::uint64_t(pes[10]) << 22) |
                    (std::uint64_t(pes[11] >> 1) << 15) | (std::uint64_t(pes[12]) << 7) | (pes[13] >> 1);
    }
    return start;
}

}  // namespace

std::optional<std::chrono::milliseconds> ts_duration(const unsigned char* bytes, std::size_t size) {
    std::optional<unsigned> pid;
    bool pid_is_video = false;
    std::vector<std::uint64_t> times;
    // A partial packet at the end is never read.
    for (std::size_t at = 0; at + packet_size <= size; at += packet_size) {
        const auto start = pes_in(bytes + at);
        if (!start || !start->pts) continue;
        // The first video stream wins over a stream seen before it.
        if (!pid || (start->video && !pid_is_video)) {
            // Times already kept from the replaced stream must not mix with the new stream's
            // times.
            if (pid && *pid != start->pid) times.clear();
            pid = start->pid;
            pid_is_video = start->video;
        }
        if (start->pid == *pid) times.push_back(*start->pts);
    }
    if (times.size() < 2) return std::nullopt;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    if (times.size() < 2) return std::nullopt;
    std::uint64_t frame = times.back() - times.front();
    // The smallest gap between distinct times stands for one frame: times 0, 3600 and 7200 give a
    // frame of 3600 and a span of (7200 + 3600) / 90 = 120 ms.
    for (std::size_t i = 1; i < times.size(); ++i) frame = std::min(frame, times[i] - times[i - 1]);
    const std::uint64_t span = (times.back() - times.front() + frame) / ticks_per_ms;
    if (span < 100 || span > 600000) return std::nullopt;
    return std::chrono::milliseconds(span);
}

}  // namespace proxy
}  // namespace velquor
