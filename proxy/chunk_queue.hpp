#pragma once
// The queue entry shared by the HLS and transport-stream sessions: one upstream
// chunk with its download, its timing and what was sent of it.
#include "proxy/bandwidth.hpp"
#include "proxy/hls_chunk.hpp"
#include "proxy/status.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velquor {
namespace proxy {

struct request_header_t;

struct ChunkQueueItem {
    std::optional<rate_clock::time_point> start_time;
    std::optional<rate_clock::time_point> end_time;
    std::uint64_t bytes = 0;
    std::unique_ptr<hls_chunk> chunk;
    bool completed = false;
    bool consumed = false;
    bool serving = false;
    // Past its retries: no more downloads; the player's request for it is
    // answered 404 and it leaves the queue.
    bool given_up = false;
    std::uint64_t number = 0;
    std::uint64_t attempts = 0;
    std::uint64_t max_attempts = 3;
    std::uint64_t sent = 0;
    // The download's bytes at its last progress, and when that was (its start
    // before any byte came).
    std::uint64_t seen_bytes = 0;
    std::optional<rate_clock::time_point> progress_time;

    rate_sample sample() const { return rate_sample{start_time, end_time, bytes}; }
    std::uint64_t duration_ms(rate_clock::time_point now) const { return sample().duration_ms(now); }
    // Milliseconds since the download last brought bytes: received is what it
    // holds now; a count other than the last seen one is progress.
    std::uint64_t stalled_ms(std::uint64_t received, rate_clock::time_point now) {
        if (!progress_time || received != seen_bytes) {
            progress_time = received != seen_bytes || !start_time ? now : *start_time;
            seen_bytes = received;
        }
        return rate_sample{progress_time, std::nullopt, 0}.duration_ms(now);
    }
    // now - start_time in whole milliseconds; 0 while unset.
    std::uint64_t age_ms(rate_clock::time_point now) const {
        return rate_sample{start_time, std::nullopt, 0}.duration_ms(now);
    }
};

using chunk_item_ptr = std::shared_ptr<ChunkQueueItem>;
using chunk_queue = std::vector<chunk_item_ptr>;

// The rules both sessions share.
namespace chunk_queue_rules {

// Chunks go to the player in slices of at most this many bytes.
constexpr std::size_t slice_size = 64000;
// A failed download is retried this long after it started, a stalled one after
// this long without a byte (a steady slow download is never stalled).
constexpr std::uint64_t retry_failed_ms = 5001;
constexpr std::uint64_t retry_stalled_ms = 30001;
constexpr auto supervision_period = std::chrono::milliseconds(10);
constexpr auto heartbeat_period = std::chrono::microseconds(5001000);

// A new item for number with a fresh download. progress: see hls_chunk.
chunk_item_ptr create_item(boost::asio::io_context& io, const request_header_t& request,
                           std::uint64_t bandwidth, std::uint64_t number,
                           const std::function<void()>& progress = std::function<void()>());

// Replaces the item's download by a new one for its number and restarts its clock.
void restart(boost::asio::io_context& io, const request_header_t& request, std::uint64_t bandwidth,
             ChunkQueueItem& item, const std::function<void()>& progress = std::function<void()>());

// Marks a finished download complete and adds its sample (at most three kept).
void sweep_completion(ChunkQueueItem& item, std::vector<rate_sample>& samples, rate_clock::time_point now);

// Statistics and the length warning for an item that leaves the queue.
void account_consumed(const ChunkQueueItem& item, rate_clock::time_point now);

// The bandwidth check before a new download: switches to the best band below the
// rate and warns when the rate is below the band in use.
void check_bandwidth(const std::vector<std::uint64_t>& bands, std::uint64_t rate, std::uint64_t& bandwidth);

// Whether the item's download is not complete and has brought no byte for
// retry_stalled_ms.
bool stalled(ChunkQueueItem& item, rate_clock::time_point now);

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
