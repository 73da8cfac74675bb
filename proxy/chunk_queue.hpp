#pragma once
// The queue entry shared by the HLS and transport-stream sessions: one upstream
// chunk with its download, its timing and what was sent of it.
#include "proxy/bandwidth.hpp"
#include "proxy/chunk_schedule.hpp"
#include "proxy/hls_chunk.hpp"
#include "proxy/status.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace velquor {
namespace proxy {

struct request_header_t;

struct ChunkQueueItem {
    // When the chunk's first download started (its retries keep it; a chunk
    // asked for again as a new one starts it again).
    std::optional<rate_clock::time_point> first_start;
    std::optional<rate_clock::time_point> start_time;
    std::optional<rate_clock::time_point> end_time;
    std::uint64_t bytes = 0;
    std::unique_ptr<hls_chunk> chunk;
    bool completed = false;
    bool consumed = false;
    // The player's requests writing this chunk now.
    unsigned serving = 0;
    // Past its retries: no more downloads; the player's request for it is
    // answered 404 and it leaves the queue.
    bool given_up = false;
    std::uint64_t number = 0;
    std::uint64_t attempts = 0;
    std::uint64_t max_attempts = schedule_limits::retries_per_chunk;

    rate_sample sample() const { return rate_sample{start_time, end_time, bytes}; }
    std::uint64_t duration_ms(rate_clock::time_point now) const { return sample().duration_ms(now); }
};

using chunk_item_ptr = std::shared_ptr<ChunkQueueItem>;
using chunk_queue = std::vector<chunk_item_ptr>;

// The rules both sessions share.
namespace chunk_queue_rules {

// Chunks go to the player in slices of at most this many bytes: one write
// each, as much as the socket takes at once.
constexpr std::size_t slice_size = std::size_t(1) << 20;
// Completion condition of a slice's write: every write offers the socket all
// that is left (asio's own conditions offer at most 64 KiB at a time).
struct whole_slice {
    std::size_t operator()(const boost::system::error_code& ec, std::size_t) const {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
};
constexpr auto heartbeat_period = std::chrono::microseconds(5001000);

// A new item for number with a fresh download. progress: see hls_chunk.
chunk_item_ptr create_item(boost::asio::io_context& io, const request_header_t& request,
                           std::uint64_t bandwidth, std::uint64_t number,
                           const progress_fn& progress = progress_fn());

// Replaces the item's download by a new one for its number and restarts its clock.
void restart(boost::asio::io_context& io, const request_header_t& request, std::uint64_t bandwidth,
             ChunkQueueItem& item, const progress_fn& progress = progress_fn());

// Rate samples kept at most: the last rate_window and the earlier ones that ran
// beside them (see keep_rate_samples).
constexpr std::size_t max_rate_samples = 16;

// What the item's completed chunk holds of the programme, from its timestamps.
std::optional<std::chrono::milliseconds> media_duration(ChunkQueueItem& item);
// The schedule learns the stream's chunk duration from its first completed chunk
// whose timestamps tell it.
void learn_duration(chunk_schedule& schedule, ChunkQueueItem& item);
// Marks a finished download complete and adds its sample (the last rate_window
// kept, with the earlier ones that overlap them).
void sweep_completion(ChunkQueueItem& item, std::vector<rate_sample>& samples, rate_clock::time_point now);

// The download rate in kbit/s: estimate_rate over the kept samples and the
// queue's downloads still running that started before a sample ended, each
// as its bytes so far from its start to now. Such a download shared the link
// with the sampled ones; left out, its share of their time would count as time
// without bytes. Without a sample the rate is 0, as before any download ended
// (a download's first moments alone say little).
std::uint64_t current_rate(const std::vector<rate_sample>& samples, const chunk_queue& queue,
                           rate_clock::time_point now);

// Takes the item at `at` out of the queue: a download that completed becomes a
// rate sample first (whether or not a pass saw it complete), then the item's
// statistics are counted. True when the sample was taken here.
bool leave(chunk_queue& queue, chunk_queue::iterator at, std::vector<rate_sample>& samples,
           rate_clock::time_point now);

// Statistics and the length warning for an item that leaves the queue.
void account_consumed(const ChunkQueueItem& item, rate_clock::time_point now);

// The bandwidth check before a new download: switches to the best band below the
// rate and warns when the rate is below the band in use.
void check_bandwidth(const std::vector<std::uint64_t>& bands, std::uint64_t rate, std::uint64_t& bandwidth);

// When the item's download is due for a retry if nothing happens meanwhile
// (chunk_schedule::retry_at); none once it is complete (or has no download).
std::optional<rate_clock::time_point> retry_deadline(const ChunkQueueItem& item, bool failed);
// Whether that time has come.
bool retry_due(const ChunkQueueItem& item, bool failed, rate_clock::time_point now);
// Whether the item's download runs (neither complete nor failed) and is due for
// a retry: it brought no byte for the stall limit.
bool stalled(const ChunkQueueItem& item, rate_clock::time_point now);

// Whether another chunk of the queue was asked of the origin while the item's
// downloads ran, so that it could have come meanwhile: one not given up whose
// download had not completed when the item's first one started.
bool company(const chunk_queue& queue, const ChunkQueueItem& item);

// Whether a download of the queue is under way (neither complete nor failed,
// nor given up).
bool downloading(const chunk_queue& queue);

// The earlier of two deadlines, either of which may be unset.
std::optional<rate_clock::time_point> earlier(std::optional<rate_clock::time_point> a,
                                              std::optional<rate_clock::time_point> b);

// The download brought a chunk other than the one asked for (a first live
// download, number 0, may bring any).
bool misnumbered(ChunkQueueItem& item);

// Reports an item whose retries passed its limit (status error 101).
void report_limit(const ChunkQueueItem& item);

// The heartbeat view of the queue.
std::vector<heartbeat_item> heartbeat(const chunk_queue& queue);

}  // namespace chunk_queue_rules
}  // namespace proxy
}  // namespace velquor
