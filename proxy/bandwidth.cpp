/*
 * Turns timed download samples into a bit rate, trims the sample list the estimate reads, picks a
 * bandwidth from an ascending list, and hashes text to MD5 hex. estimate_rate and
 * keep_rate_samples share one notion of overlap: open intervals, so a download that starts exactly
 * when another ends does not overlap it. Callers append a sample, call keep_rate_samples, then
 * estimate_rate over what is left. choose_bandwidth falls back on pick_bandwidth_below when a
 * limit is set.
 */
#include "proxy/bandwidth.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace velquor {
namespace proxy {

namespace {

// Only samples with both times can overlap or add to a rate.
bool timed(const rate_sample& s) { return s.start.has_value() && s.end.has_value(); }

// Strict comparisons: spans that only touch, such as [0,100] and [100,200] ms, are apart.
bool overlap(const rate_sample& a, const rate_sample& b) {
    return timed(a) && timed(b) && *b.start < *a.end && *a.start < *b.end;
}

}  // namespace

std::uint64_t rate_sample::duration_ms(rate_clock::time_point now) const {
    if (!start) return 0;
    const rate_clock::time_point stop = end ? *end : now;
    if (stop <= *start) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(stop - *start).count());
}

// Example: 1000 bytes over [0,100] ms and 1000 bytes over [50,150] ms merge into 2000 bytes over
// 150 ms, giving 16000 bits / 0.15 s = 106666 bit/s; with shift 10 that is 104 kbit/s.
std::uint64_t estimate_rate(const std::vector<rate_sample>& samples, unsigned shift) {
    if (samples.empty()) return 0;

    std::vector<rate_sample> work(samples);
    std::size_t i = 0;
    while (i < work.size()) {
        std::size_t j = i + 1;
        while (j < work.size() && !overlap(work[i], work[j])) ++j;
        // Sample i overlaps none after it, so it stays as it is.
        if (j == work.size()) {
            ++i;
            continue;
        }
        rate_sample merged;
        merged.start = std::min(*work[i].start, *work[j].start);
        merged.end = std::max(*work[i].end, *work[j].end);
        merged.bytes = work[i].bytes + work[j].bytes;
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(j));
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(i));
        // The merged span is wider and may now overlap samples already passed over, so the scan
        // restarts from the front. Merged samples always have both times.
        work.push_back(merged);
        if (work.size() < 2) break;
        i = 0;
    }

    std::uint64_t ms = 0;
    std::uint64_t bytes = 0;
    for (const rate_sample& s : work) {
        if (!timed(s)) continue;
        ms += s.duration_ms();
        bytes += s.bytes;
    }

    std::uint64_t rate = 0;
    // Bytes in no measurable time count as bytes in one millisecond: a fast
    // chunk is fast, not infinitely so.
    if (ms == 0 && bytes > 0) ms = 1;
    if (ms == 0) {
        rate = 0;
    } else {
        const float value = static_cast<float>(bytes) * 8.0f / (static_cast<float>(ms) / 1000.0f);
        // 2^64 as a float; anything at or above it does not fit.
        const float limit = 18446744073709551616.0f;
        if (!std::isfinite(value) || value >= limit)
            rate = std::numeric_limits<std::uint64_t>::max();
        else if (value > 0.0f)
            rate = static_cast<std::uint64_t>(value);
    }
    // Shifting a 64-bit value by 64 or more is undefined, so such a shift gives 0.
    return shift >= 64 ? 0 : rate >> shift;
}

// With no more samples than newest, the list stays as it is and is not cut to most either.
void keep_rate_samples(std::vector<rate_sample>& samples, std::size_t newest, std::size_t most) {
    if (samples.size() <= newest) return;
    std::vector<bool> kept(samples.size(), false);
    const std::size_t first_newest = samples.size() - newest;
    for (std::size_t i = first_newest; i < samples.size(); ++i) kept[i] = true;
    // Back from the newest: an older sample stays when it overlaps one that
    // stays (a chain of downloads side by side is one busy stretch of the link).
    for (std::size_t i = first_newest; i-- > 0;)
        for (std::size_t k = i + 1; k < samples.size() && !kept[i]; ++k) kept[i] = kept[k] && overlap(samples[i], samples[k]);
    std::vector<rate_sample> left;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (kept[i]) left.push_back(samples[i]);
    // Trims from the front, the oldest first.
    if (left.size() > most) left.erase(left.begin(), left.end() - static_cast<std::ptrdiff_t>(most));
    samples.swap(left);
}

// Example: bands {300, 800, 1500} with limit 1000 give 800; with limit 200 none fits and the
// first, 300, is kept. A single entry is returned whatever the limit.
std::uint64_t pick_bandwidth_below(const std::vector<std::uint64_t>& bands, std::uint64_t limit) {
    if (bands.empty()) return 0;
    if (bands.size() == 1) return bands.front();
    std::uint64_t kept = bands.front();
    for (std::uint64_t b : bands)
        if (limit == 0 || b <= limit) kept = std::max(kept, b);
    return kept;
}

std::uint64_t choose_bandwidth(const std::vector<std::uint64_t>& bands, std::uint64_t limit, int mode) {
    if (bands.empty()) return 0;
    if (mode == 0) return limit == 0 ? bands.back() : pick_bandwidth_below(bands, limit);
    if (mode == 1) return bands.back();
    return bands.front();
}

std::string md5_hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest is not available");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (unsigned int k = 0; k < size; ++k) {
        out.push_back(hex[digest[k] >> 4]);
        out.push_back(hex[digest[k] & 0x0f]);
    }
    return out;
}

}  // namespace proxy
}  // namespace velquor
