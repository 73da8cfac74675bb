#pragma once
// Download rate estimate, bandwidth choice and the MD5 digest shared by the
// streaming sessions and the prefetch cache. Bandwidths and rates are kbit/s.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

using rate_clock = std::chrono::steady_clock;

// One download: when it started, when it ended (either may be unset) and the
// bytes it brought.
struct rate_sample {
    std::optional<rate_clock::time_point> start;
    std::optional<rate_clock::time_point> end;
    std::uint64_t bytes = 0;

    // Whole milliseconds, truncated: end - start; now - start while the end is
    // unset; 0 while the start is unset (and 0 for an end before the start).
    std::uint64_t duration_ms(rate_clock::time_point now = rate_clock::now()) const;
};

// Rate over the samples in bit/s, shifted right by shift (10 gives kbit/s).
// Overlapping samples are merged first so parallel downloads are not counted
// twice; samples without both times do not count. No sample (or no time with
// no bytes) gives 0; bytes in no measurable time count as bytes in one millisecond.
std::uint64_t estimate_rate(const std::vector<rate_sample>& samples, unsigned shift);

// Keeps the samples the estimate needs after a new one was appended (samples
// in the order their downloads completed): the newest `newest` and every older
// one whose span overlaps a kept one, at most `most` in all (the oldest go
// first). Downloads that run side by side share the link: a sample's span
// holds time the link spent on the others, so the estimate must count their
// bytes too, or it reads low by their share. A sample that overlaps no kept
// one never will (later downloads start later), so it goes for good.
void keep_rate_samples(std::vector<rate_sample>& samples, std::size_t newest, std::size_t most);

// The highest entry not above limit (every entry when limit is 0), or the first
// entry when none is; 0 for an empty list. The list is expected ascending.
std::uint64_t pick_bandwidth_below(const std::vector<std::uint64_t>& bands, std::uint64_t limit);

// Starting bandwidth by the "first" mode: 0 by limit (the highest when limit is
// 0), 1 the highest, 2 (or any other) the lowest. 0 for an empty list.
std::uint64_t choose_bandwidth(const std::vector<std::uint64_t>& bands, std::uint64_t limit, int mode);

// MD5 digest of the bytes as 32 lower-case hex digits.
std::string md5_hex(const std::string& text);

}  // namespace proxy
}  // namespace velquor
