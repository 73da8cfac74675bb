#include "proxy/bandwidth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vp = velquor::proxy;

namespace {

const vp::rate_clock::time_point t0 = vp::rate_clock::now();

vp::rate_sample sample(int start_ms, int end_ms, std::uint64_t bytes) {
    vp::rate_sample s;
    if (start_ms >= 0) s.start = t0 + std::chrono::milliseconds(start_ms);
    if (end_ms >= 0) s.end = t0 + std::chrono::milliseconds(end_ms);
    s.bytes = bytes;
    return s;
}

TEST(BandwidthTest, EstimateRate) {
    struct Case {
        const char* name;
        std::vector<vp::rate_sample> samples;
        unsigned shift;
        std::uint64_t expected;
    } cases[] = {
        {"no sample", {}, 10, 0},
        {"overlapping merge", {sample(0, 1000, 125000), sample(500, 1500, 125000)}, 0, 1333333},
        {"overlapping merge, kbit/s", {sample(0, 1000, 125000), sample(500, 1500, 125000)}, 10, 1302},
        {"apart", {sample(0, 1000, 125000), sample(2000, 3000, 125000)}, 10, 976},
        {"single", {sample(0, 1000, 128000)}, 0, 1024000},
        {"single, kbit/s", {sample(0, 1000, 128000)}, 10, 1000},
        // A chain of overlaps becomes one span: 3 x 100000 bytes over 3 s.
        {"chain", {sample(0, 1000, 100000), sample(900, 2000, 100000), sample(1900, 3000, 100000)}, 0, 800000},
        // Samples still running or never started do not count.
        {"unfinished left out", {sample(0, 1000, 128000), sample(500, -1, 999999), sample(-1, -1, 5)}, 10, 1000},
        {"bytes in no time count as in 1 ms", {sample(100, 100, 10)}, 0, 80000},
        {"bytes in no time, shifted", {sample(100, 100, 10)}, 10, 78},
        {"nothing in no time", {sample(100, 100, 0)}, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vp::estimate_rate(c.samples, c.shift), c.expected);
    }
}

// Starts of the samples, for comparing kept lists.
std::vector<long long> starts(const std::vector<vp::rate_sample>& samples) {
    std::vector<long long> out;
    for (const auto& s : samples)
        out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*s.start - t0).count());
    return out;
}

TEST(BandwidthTest, KeepRateSamples) {
    struct Case {
        const char* name;
        std::vector<vp::rate_sample> samples;  // in the order their downloads completed
        std::size_t most;
        std::vector<long long> kept_starts;
    } cases[] = {
        {"three or fewer stay", {sample(0, 100, 1), sample(200, 300, 1)}, 16, {0, 200}},
        {"an older one apart goes", {sample(0, 100, 1), sample(200, 300, 1), sample(400, 500, 1), sample(600, 700, 1)},
         16, {200, 400, 600}},
        {"an older one beside a newest stays",
         {sample(0, 250, 1), sample(200, 300, 1), sample(400, 500, 1), sample(600, 700, 1)}, 16, {0, 200, 400, 600}},
        // 0-250 overlaps 100-350 only, which overlaps the newest: one busy stretch.
        {"a chain stays",
         {sample(0, 250, 1), sample(100, 350, 1), sample(300, 500, 1), sample(600, 700, 1), sample(800, 900, 1)},
         16, {0, 100, 300, 600, 800}},
        {"at most `most`, the oldest go",
         {sample(0, 250, 1), sample(100, 350, 1), sample(300, 500, 1), sample(600, 700, 1), sample(800, 900, 1)},
         4, {100, 300, 600, 800}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        vp::keep_rate_samples(c.samples, 3, c.most);
        EXPECT_EQ(starts(c.samples), c.kept_starts);
    }
}

// Downloads side by side share a link of 100 bytes/ms (800,000 bit/s, 781
// kbit/s): each starts as the one before it ends, so two run at once, each
// of 200,000 bytes. A: 0-3000, B: 1000-5000, C: 3000-7000, D: 5000-9000, and
// E runs since 7000 with 100,000 bytes at 9000. The last three samples alone
// span 1000-9000 with the bytes of B, C and D: A's share of 1000-3000 and
// E's of 7000-9000 read as time without bytes.
TEST(BandwidthTest, DownloadsSideBySideReadTheLinksRate) {
    std::vector<vp::rate_sample> samples;
    for (int start : {0, 1000, 3000, 5000}) {
        samples.push_back(sample(start, start == 0 ? 3000 : start + 4000, 200000));
        vp::keep_rate_samples(samples, 3, 16);
    }
    const std::vector<vp::rate_sample> last_three(samples.end() - 3, samples.end());
    EXPECT_EQ(vp::estimate_rate(last_three, 10), 585u);

    std::vector<vp::rate_sample> with_running = samples;
    with_running.push_back(sample(7000, 9000, 100000));
    EXPECT_EQ(vp::estimate_rate(with_running, 10), 781u);
}

TEST(BandwidthTest, SampleDuration) {
    EXPECT_EQ(sample(250, 1999, 0).duration_ms(), 1749u);
    EXPECT_EQ(sample(-1, 1000, 0).duration_ms(), 0u);
    EXPECT_EQ(sample(0, -1, 0).duration_ms(t0 + std::chrono::microseconds(2500999)), 2500u);
    EXPECT_EQ(sample(1000, 0, 0).duration_ms(), 0u);  // an end before the start
}

TEST(BandwidthTest, PickAndChoose) {
    const std::vector<std::uint64_t> bands{500, 1500, 3000};
    struct Case {
        std::vector<std::uint64_t> bands;
        std::uint64_t limit;
        int mode;
        std::uint64_t pick, choose;
    } cases[] = {
        {bands, 2000, 0, 1500, 1500},
        {bands, 100, 0, 500, 500},  // nothing fits: the lowest
        {bands, 0, 0, 3000, 3000},
        {bands, 3000, 0, 3000, 3000},
        {bands, 2000, 1, 1500, 3000},
        {bands, 2000, 2, 1500, 500},
        {bands, 0, 2, 3000, 500},
        {bands, 2000, 7, 1500, 500},
        {{800}, 100, 0, 800, 800},
        {{}, 100, 0, 0, 0},
        {{}, 0, 1, 0, 0},
        // Unsorted: the first entry wins when it is larger than the best fit.
        {{2500, 500, 1500}, 2000, 0, 2500, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " mode " << c.mode << " size " << c.bands.size());
        EXPECT_EQ(vp::pick_bandwidth_below(c.bands, c.limit), c.pick);
        EXPECT_EQ(vp::choose_bandwidth(c.bands, c.limit, c.mode), c.choose);
    }
}

TEST(BandwidthTest, Md5Hex) {
    EXPECT_EQ(vp::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(vp::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(vp::md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
