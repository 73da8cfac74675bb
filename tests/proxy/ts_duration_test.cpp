// A chunk's duration read from its own timestamps, on transport streams built
// here packet by packet.
#include "proxy/ts_duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using velquor::proxy::ts_duration;

// One transport packet that starts a PES packet of `stream_id` on `pid` with
// presentation time `pts` (90 kHz); with `adaptation`, an adaptation field first.
void add_pes(std::vector<unsigned char>& ts, unsigned pid, unsigned char stream_id, std::uint64_t pts,
             bool adaptation = false) {
    // Bytes not written below stay 0xff, so the rest of the packet after the PES header is filler.
    std::vector<unsigned char> p(188, 0xff);
    p[0] = 0x47;
    // 0x40 sets the payload-unit-start bit, marking the start of a PES packet; the top bits of the
    // 13-bit pid go in the low bits.
    p[1] = static_cast<unsigned char>(0x40 | (pid >> 8));
    p[2] = static_cast<unsigned char>(pid & 0xff);
    // 0x10 means payload only, 0x30 an adaptation field followed by payload.
    p[3] = adaptation ? 0x30 : 0x10;
    std::size_t at = 4;
    if (adaptation) {
        p[4] = 7;  // adaptation field length
        p[5] = 0x10;
        // Skips the length byte and the 7 bytes it counts, so the PES header begins at byte 12.
        at += 8;
    }
    // A PES header in the MPEG-2 systems layout: start code prefix, stream id, zero length, flags
    // announcing a PTS, a 5-byte header length, then the 33-bit pts spread over five bytes with
    // marker bits.
    const unsigned char pes[] = {0, 0, 1, stream_id, 0, 0, 0x80, 0x80, 5,
                                 static_cast<unsigned char>(0x21 | ((pts >> 29) & 0x0e)),
                                 static_cast<unsigned char>(pts >> 22),
                                 static_cast<unsigned char>(0x01 | ((pts >> 14) & 0xfe)),
                                 static_cast<unsigned char>(pts >> 7),
                                 static_cast<unsigned char>(0x01 | ((pts << 1) & 0xfe))};
    std::copy(std::begin(pes), std::end(pes), p.begin() + static_cast<long>(at));
    ts.insert(ts.end(), p.begin(), p.end());
}

// A packet that continues a PES packet (no start): it carries no timestamp.
void add_payload(std::vector<unsigned char>& ts, unsigned pid) {
    std::vector<unsigned char> p(188, 0);
    p[0] = 0x47;
    // Without 0x40 this packet continues a PES packet and must add nothing to the span.
    p[1] = static_cast<unsigned char>(pid >> 8);
    p[2] = static_cast<unsigned char>(pid & 0xff);
    p[3] = 0x10;
    ts.insert(ts.end(), p.begin(), p.end());
}

// Turns the optional duration into its count so rows compare as plain numbers in milliseconds.
std::optional<long long> duration_ms(const std::vector<unsigned char>& ts) {
    const auto d = ts_duration(ts.data(), ts.size());
    return d ? std::optional<long long>(d->count()) : std::nullopt;
}

TEST(TsDuration, SpanOfTheFirstVideoStreamPlusOneFrame) {
    const std::uint64_t start = 126000;  // the muxer's usual start offset, 1.4 s
    struct row {
        const char* what;
        std::vector<unsigned char> ts;
        std::optional<long long> expected;
    };
    std::vector<row> rows;
    {
        row r{"10 s of video at 25 frames per second, with audio", {}, 10000};
        for (int i = 0; i < 250; ++i) {
            // 3600 ticks of the 90 kHz clock is 40 ms: 250 frames span 249 × 3600 = 896400 ticks,
            // 9960 ms, and one more frame makes 10000. Every 50th packet has an adaptation field
            // that must be skipped.
            add_pes(r.ts, 0x100, 0xe0, start + 3600u * i, i % 50 == 0);
            add_payload(r.ts, 0x100);
            // This audio spans only about 5.3 s (248 × 1920 ticks), so the expected 10000 shows it
            // is ignored while video exists.
            if (i % 2 == 0) add_pes(r.ts, 0x101, 0xc0, start + 1920u * i);
        }
        rows.push_back(r);
    }
    {
        row r{"2 s of video in decoding order (B-frames), audio first", {}, 2000};
        add_pes(r.ts, 0x101, 0xc0, start);
        // Frames arrive out of presentation order: the smallest pts is start and the largest start
        // + 49 × 3600, giving 1960 ms plus one 40 ms frame, 2000; the first and last pts alone
        // would give 1960.
        const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
        for (int gop = 0; gop < 5; ++gop)
            for (int k : order) add_pes(r.ts, 0x100, 0xe0, start + 3600u * (gop * 10 + k));
        rows.push_back(r);
    }
    {
        row r{"audio only: 100 frames of 20 ms", {}, 2000};
        // With no video the audio is measured: 99 × 1800 ticks = 1980 ms, plus one 20 ms frame.
        for (int i = 0; i < 100; ++i) add_pes(r.ts, 0x101, 0xc0, start + 1800u * i);
        rows.push_back(r);
    }
    {
        // A single timestamp gives no span, so no duration.
        row r{"one timestamp", {}, std::nullopt};
        add_pes(r.ts, 0x100, 0xe0, start);
        add_payload(r.ts, 0x100);
        rows.push_back(r);
    }
    {
        row r{"a wrapped clock: a span of hours", {}, std::nullopt};
        add_pes(r.ts, 0x100, 0xe0, 10);
        // The two times lie 2^33 − 3610 ticks apart, about 26.5 hours; the expected nullopt shows
        // such a span yields no duration.
        add_pes(r.ts, 0x100, 0xe0, (std::uint64_t(1) << 33) - 3600);
        rows.push_back(r);
    }
    // Bytes of 'x' hold no 0x47 sync byte, so no packet is found.
    rows.push_back(row{"no transport stream", std::vector<unsigned char>(188 * 4, 'x'), std::nullopt});
    rows.push_back(row{"nothing", {}, std::nullopt});
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(duration_ms(r.ts), r.expected);
    }
}

}  // namespace
