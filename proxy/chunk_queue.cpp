/*
 * Implements the queue rules shared by both sessions: building and restarting an item's download,
 * deciding when it is due for a retry or stalled, turning completed downloads into rate samples
 * and a current rate, and reporting statistics, warnings and the heartbeat view. The functions
 * keep no state of their own; they act on the items, queue and sample vector handed in, plus the
 * global Status and log. A completion enters the samples through sweep_completion, and leave calls
 * it too before erasing an item, so one that no sweep saw is still counted once.
 */
#include "proxy/chunk_queue.hpp"

#include "proxy/async_client.hpp"
#include "proxy/log.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/ts_duration.hpp"

#include <boost/property_tree/ptree.hpp>

namespace velquor {
namespace proxy {
namespace chunk_queue_rules {

chunk_item_ptr create_item(boost::asio::io_context& io, const request_header_t& request,
                           std::uint64_t bandwidth, std::uint64_t number,
                           const progress_fn& progress) {
    // The number must be set before restart, which builds the download for item.number.
    auto item = std::make_shared<ChunkQueueItem>();
    item->number = number;
    restart(io, request, bandwidth, *item, progress);
    return item;
}

void restart(boost::asio::io_context& io, const request_header_t& request, std::uint64_t bandwidth,
             ChunkQueueItem& item, const progress_fn& progress) {
    // The old download is destroyed before the new one is built, so this item never holds two at
    // once.
    item.chunk.reset();
    item.chunk =
        std::make_unique<hls_chunk>(io, request.stream_url.host_port(), request, bandwidth, item.number, progress);
    item.start_time = rate_clock::now();
    // Only the first start is kept across retries; company() compares other items' end times
    // against it.
    if (!item.first_start) item.first_start = item.start_time;
    item.completed = false;
    // Clearing end_time along with completed makes sample() and company() see a running download
    // again.
    item.end_time.reset();
}

namespace {
// With no client the result is the zero time point, so retry_at's max picks the start time and a
// download that never sent a byte counts its stall from its start.
rate_clock::time_point last_byte(const ChunkQueueItem& item) {
    const auto client = item.chunk ? item.chunk->client() : nullptr;
    return client ? client->last_body_time() : rate_clock::time_point();
}
}  // namespace

std::optional<rate_clock::time_point> retry_deadline(const ChunkQueueItem& item, bool failed) {
    if (!item.chunk || !item.start_time) return std::nullopt;
    // A failed download still gets its back-off deadline even if it had completed; only a running
    // one loses its deadline on completion.
    if (!failed && (item.completed || item.chunk->complete())) return std::nullopt;
    return chunk_schedule::retry_at(*item.start_time, last_byte(item), failed);
}

bool retry_due(const ChunkQueueItem& item, bool failed, rate_clock::time_point now) {
    const auto due = retry_deadline(item, failed);
    return due && now >= *due;
}

bool stalled(const ChunkQueueItem& item, rate_clock::time_point now) {
    // Failed downloads are left to the back-off deadline, which retry_due(item, true, ...) checks.
    if (!item.chunk || item.chunk->failed()) return false;
    return retry_due(item, false, now);
}

bool company(const chunk_queue& queue, const ChunkQueueItem& item) {
    for (const auto& other : queue) {
        if (other.get() == &item || other->given_up) continue;
        // Example: another item that completed at 2 s, while this one first started at 3 s, could
        // not have come meanwhile and is skipped; one still running at 3 s returns true. Without a
        // first_start, every other item not given up counts.
        const bool done_before = other->completed && other->end_time && item.first_start &&
                                 *other->end_time <= *item.first_start;
        if (!done_before) return true;
    }
    return false;
}

bool downloading(const chunk_queue& queue) {
    for (const auto& item : queue)
        if (item->chunk && !item->given_up && !item->chunk->complete() && !item->chunk->failed()) return true;
    return false;
}

std::optional<rate_clock::time_point> earlier(std::optional<rate_clock::time_point> a,
                                              std::optional<rate_clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<std::chrono::milliseconds> media_duration(ChunkQueueItem& item) {
    if (!item.chunk || !item.chunk->complete()) return std::nullopt;
    body_slice all;
    if (!item.chunk->view(0, static_cast<std::size_t>(item.chunk->available()), all)) return std::nullopt;
    // A view failure or an unreadable timestamp leaves the duration unknown.
    return ts_duration(reinterpret_cast<const unsigned char*>(all.data), all.size);
}

void learn_duration(chunk_schedule& schedule, ChunkQueueItem& item) {
    if (schedule.knows_duration()) return;
    // A non-positive duration is ignored by the schedule, so a later item gets another try.
    if (const auto duration = media_duration(item)) {
        schedule.learned_duration(*duration);
        log("\n i Chunk duration %lld ms", static_cast<long long>(duration->count()));
    }
}

void sweep_completion(ChunkQueueItem& item, std::vector<rate_sample>& samples, rate_clock::time_point now) {
    // The completed flag makes this run at most once per download.
    if (item.completed || !item.chunk || !item.chunk->complete()) return;
    item.completed = true;
    item.end_time = now;
    item.bytes = item.chunk->available();
    samples.push_back(item.sample());
    keep_rate_samples(samples, schedule_limits::rate_window, max_rate_samples);
}

std::uint64_t current_rate(const std::vector<rate_sample>& samples, const chunk_queue& queue,
                           rate_clock::time_point now) {
    std::vector<rate_sample> all(samples);
    std::optional<rate_clock::time_point> last_end;
    // last_end is the newest end among the samples. With no sample it stays unset, every running
    // download is skipped and the estimate is over nothing.
    for (const auto& s : samples)
        if (s.end && (!last_end || *s.end > *last_end)) last_end = s.end;
    for (const auto& item : queue) {
        if (!last_end || item->completed || item->given_up || !item->chunk || !item->start_time) continue;
        // Example: a sample ended at 10 s; a download started at 8 s with 200 KB so far enters as
        // {8 s, now, 200 KB}, one started at 11 s does not.
        if (*item->start_time >= *last_end) continue;  // it shares no sample's time
        const auto client = item->chunk->client();
        if (!client || client->finished()) continue;
        all.push_back(rate_sample{item->start_time, now, client->body_size()});
    }
    return estimate_rate(all, 10);
}

bool leave(chunk_queue& queue, chunk_queue::iterator at, std::vector<rate_sample>& samples,
           rate_clock::time_point now) {
    ChunkQueueItem& item = **at;
    // Completion is read before the sweep so the return tells whether this call took the sample.
    const bool was_completed = item.completed;
    sweep_completion(item, samples, now);
    const bool sampled_now = !was_completed && item.completed;
    // This must come before the erase, which may release the last owner of `item`.
    account_consumed(item, now);
    queue.erase(at);  // the item may go with it
    return sampled_now;
}

void account_consumed(const ChunkQueueItem& item, rate_clock::time_point now) {
    if (!item.chunk) return;
    std::uint64_t available = item.chunk->available();
    std::uint64_t announced = item.chunk->announced_length();
    std::string name = item.chunk->stream_name();
    if (!name.empty() && available > 0) {
        rate_sample sample = item.sample();
        // A download that never completed is counted up to now.
        if (!sample.end) sample.end = now;
        Status::instance().add_statistic(name, estimate_rate({sample}, 10));
    }
    if (announced != available) {
        log("\n w Warning: header length (%zu) don't equal real length (%zu)", static_cast<size_t>(announced),
            static_cast<size_t>(available));
    }
}

void check_bandwidth(const std::vector<std::uint64_t>& bands, std::uint64_t rate, std::uint64_t& bandwidth) {
    std::uint64_t best = pick_bandwidth_below(bands, rate);
    // Zero from pick_bandwidth_below means no band fits and the current one stays.
    if (best != 0 && best != bandwidth) {
        log("\n v Switch bandwidth %zu -> %zu", static_cast<size_t>(bandwidth), static_cast<size_t>(best));
        bandwidth = best;
        Status::instance().set_current_bandwidth(best);
    }
    // The comparison uses the band after any switch above.
    if (rate != 0 && rate < bandwidth) log("\n w Warning: low network bandwidth");
}

bool misnumbered(ChunkQueueItem& item) {
    // A first live download (number 0) and a download that has not yet learned its number (0) are
    // never misnumbered.
    if (!item.chunk || item.number == 0) return false;
    const std::uint64_t learned = item.chunk->learned_number();
    return learned != 0 && learned != item.number;
}

void report_limit(const ChunkQueueItem& item) {
    log("\n w Limit download failed over (%zu > %zu)", static_cast<size_t>(item.attempts),
        static_cast<size_t>(item.max_attempts));
    boost::property_tree::ptree extra;
    extra.put("url", item.chunk ? item.chunk->url() : std::string());
    extra.put("attempts", item.attempts);
    Status::instance().add_error(101, extra);
}

std::vector<heartbeat_item> heartbeat(const chunk_queue& queue) {
    std::vector<heartbeat_item> rows;
    for (const auto& item : queue) {
        // Value-initialised, so download and client fields stay zero for an item without them.
        heartbeat_item row{};
        row.number = item->number;
        row.completed = item->completed;
        row.remove = item->consumed;
        row.bytes = item->bytes;
        if (item->chunk) {
            row.asked = item->chunk->number();
            row.reported = item->chunk->learned_number();
            row.received = item->chunk->available();
            row.expected = item->chunk->announced_length();
            if (auto client = item->chunk->client()) {
                row.client_state = static_cast<int>(client->state());
                row.http_status = client->status_code();
                row.client_complete = row.client_state == 2;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

}  // namespace chunk_queue_rules
}  // namespace proxy
}  // namespace velquor
