#pragma once
// Process-wide status record: numbered errors, per-name chunk statistics, the
// average download rate, the buffer fill and the bandwidths of the current
// stream. Answered as JSON at "/vqstatus"; also prints the heartbeat lines.
#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

// Error codes kept in the status record.
enum : unsigned {
    status_error_chunk_attempts = 101,  // extra: "url", "attempts"
    status_error_start_proxy = 103,     // extra: "message"
    status_error_corrupt_headers = 105, // extra: "server", "path"
};

// One queue entry as the heartbeat shows it; the streams fill one per chunk.
struct heartbeat_item {
    uint64_t number;       // upstream number asked for
    uint64_t asked;        // number the chunk was asked for
    uint64_t reported;     // number the upstream reported for it
    int client_state;      // 0 new, 1 running, 2 complete, 3 error
    int http_status;       // upstream HTTP status code
    bool completed;        // the item's completed flag
    bool remove;           // the item's remove flag
    bool client_complete;  // client_state == 2
    size_t bytes;          // the item's byte count
    size_t received;       // chunk bytes received (after decryption when decrypted)
    size_t expected;       // the chunk's expected length
};

class Status {
public:
    // Errors kept at most; older ones are dropped.
    static constexpr std::size_t max_errors = 100;
    // Statistic names kept at most; the one updated longest ago goes first.
    static constexpr std::size_t max_statistics = 100;
    // Bytes kept of a text an error carries (an address, say) or of a
    // statistic's name; a longer one is cut there and ends with "..." and its
    // full length, as "...(1048576 bytes)". With the counts above, this bounds
    // the status answer whatever was asked of the proxy before.
    static constexpr std::size_t max_text = 1024;
    // text, or its first max_text bytes and the note of its full length.
    static std::string kept_text(const std::string& text);
    struct error_entry {
        int64_t time = 0;  // seconds since 1970-01-01 when the error was added
        uint32_t code = 0;
        boost::property_tree::ptree extra;
    };

    struct statistic_t {
        uint64_t count = 0;
        uint64_t min = 0;
        uint64_t max = 0;
        uint64_t sum = 0;
    };

    static Status& instance();

    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    void set_average(uint64_t rate);
    void set_buffer(uint64_t value, uint64_t max);  // kB
    void set_bandwidths(const std::vector<uint64_t>& list);
    void set_current_bandwidth(uint64_t bandwidth);
    void add_error(unsigned code, const boost::property_tree::ptree& extra = boost::property_tree::ptree());
    void add_statistic(const std::string& name, uint64_t value);

    // The status JSON (four-space indentation, every scalar a string). On any
    // failure `out` is left as it was.
    void to_json(std::string& out) const;

    // Logs "\n v Clear status" and empties errors and statistics; the rate,
    // buffer and bandwidths stay.
    void clear();

    // One "[HB]" line per item (number shown relative to base), then the buffer
    // sums. Reads only its arguments.
    void print_heartbeat(const std::vector<heartbeat_item>& items, uint64_t base) const;
    // "\n[HB] avg: ... kbs, buffer: .../... kB\n"; buffer values in bytes.
    void print_average(size_t buffer_value, size_t buffer_max, size_t average) const;

    // Readers (shared lock).
    size_t error_count() const;
    std::vector<error_entry> get_errors() const;
    boost::optional<statistic_t> get_statistic(const std::string& name) const;
    size_t statistic_count() const;
    uint64_t get_average() const;
    uint64_t get_buffer_value() const;
    uint64_t get_buffer_max() const;
    std::vector<uint64_t> get_bandwidths() const;
    uint64_t get_current_bandwidth() const;

private:
    Status() = default;

    mutable boost::shared_mutex lock;
    std::vector<error_entry> errors;
    std::map<std::string, statistic_t> statistics;
    // When each name was last updated (a count of updates), to drop the oldest.
    std::map<std::string, uint64_t> statistic_use;
    uint64_t updates = 0;
    uint64_t average = 0;
    uint64_t buffer_max = 0;
    uint64_t buffer_value = 0;
    std::vector<uint64_t> bandwidths;
    uint64_t current_bandwidth = 0;
};

}  // namespace proxy
}  // namespace velquor
