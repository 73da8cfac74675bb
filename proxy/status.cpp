/*
 * Holds process-wide status for the status request: recent errors, named statistics, and bandwidth
 * and buffer numbers. A single shared_mutex guards all of it: setters take it exclusively, and
 * getters and to_json take it shared. Both collections are capped: errors keep the newest ones,
 * and statistics evict the name updated longest ago. Long texts are cut with kept_text when stored
 * and when looked up, so cut names still match. to_json builds a property tree under the lock,
 * writes it outside the lock, then escapes non-ASCII bytes.
 */
#include "proxy/status.hpp"

#include <limits>

#include "proxy/log.hpp"

#include <boost/property_tree/json_parser.hpp>
#include <boost/thread/locks.hpp>

#include <ctime>
#include <exception>
#include <sstream>
#include <string>

namespace velquor {
namespace proxy {

namespace {

using boost::property_tree::ptree;

// Wall-clock seconds: error records store this time, and to_json reports each error's age from it.
int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The JSON writer passes bytes from 0x7F up through unchanged; the status text
// is plain ASCII, so those bytes become "\u00XX" escapes as well. Such bytes
// occur only inside strings, where the escape is valid.
std::string escape_high_bytes(const std::string& json) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(json.size());
    for (char ch : json) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x7F) {
            out += ch;
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// Every text value of the tree, cut to what is kept.
void cut_texts(ptree& tree) {
    // Every node's data is cut and then the children are visited in turn, so nested values at any
    // depth are limited too.
    tree.data() = Status::kept_text(tree.data());
    for (auto& child : tree) cut_texts(child.second);
}

}  // namespace

std::string Status::kept_text(const std::string& text) {
    // A text longer than max_text keeps its first max_text bytes followed by its full size. For
    // example, a 5000-byte text ends with "...(5000 bytes)".
    if (text.size() <= max_text) return text;
    return text.substr(0, max_text) + "...(" + std::to_string(text.size()) + " bytes)";
}

Status& Status::instance() {
    // A function-local static is built once, thread-safely, on the first call.
    static Status status;
    return status;
}

void Status::set_average(uint64_t rate) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    average = rate;
}

void Status::set_buffer(uint64_t value, uint64_t max) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    buffer_value = value;
    buffer_max = max;
}

void Status::set_bandwidths(const std::vector<uint64_t>& list) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    bandwidths = list;
}

void Status::set_current_bandwidth(uint64_t bandwidth) {
    boost::unique_lock<boost::shared_mutex> guard(lock);
    current_bandwidth = bandwidth;
}

void Status::add_error(unsigned code, const ptree& extra) {
    error_entry entry;
    entry.time = now_seconds();
    entry.code = static_cast<uint32_t>(code);
    entry.extra = extra;
    // The texts are cut before the lock is taken, so that work does not hold other threads up.
    cut_texts(entry.extra);
    boost::unique_lock<boost::shared_mutex> guard(lock);
    errors.push_back(std::move(entry));
    // The newest errors are kept; the list does not grow without end.
    if (errors.size() > max_errors) errors.erase(errors.begin(), errors.end() - static_cast<std::ptrdiff_t>(max_errors));
}

void Status::add_statistic(const std::string& full_name, uint64_t value) {
    // The stored name is the cut name, and get_statistic cuts its argument the same way, so
    // look-ups by the full name still find it.
    const std::string name = kept_text(full_name);
    boost::unique_lock<boost::shared_mutex> guard(lock);
    // Each update stamps the name with a rising counter, and the smallest stamp marks the name
    // updated longest ago. The stamp is written before the look-up, so a new name is already in
    // statistic_use and the scan below must skip it.
    statistic_use[name] = ++updates;
    auto it = statistics.find(name);
    if (it == statistics.end()) {
        if (statistics.size() >= max_statistics) {
            // The name updated longest ago makes room.
            auto oldest = statistic_use.end();
            for (auto use = statistic_use.begin(); use != statistic_use.end(); ++use)
                if (use->first != name && (oldest == statistic_use.end() || use->second < oldest->second)) oldest = use;
            // The same name is erased from both maps, which keeps their key sets equal.
            statistics.erase(oldest->first);
            statistic_use.erase(oldest);
        }
        statistic_t s;
        s.count = 1;
        s.min = s.max = s.sum = value;
        statistics.emplace(name, s);
        return;
    }
    statistic_t& s = it->second;
    // The sum stays at its largest value rather than wrapping.
    s.sum = s.sum > std::numeric_limits<uint64_t>::max() - value ? std::numeric_limits<uint64_t>::max() : s.sum + value;
    if (value > s.max) s.max = value;
    if (value < s.min) s.min = value;
    s.count += 1;
}

void Status::to_json(std::string& out) const {
    try {
        ptree root;
        {
            boost::shared_lock<boost::shared_mutex> guard(lock);
            const int64_t now = now_seconds();

            ptree error_list;
            for (const auto& e : errors) {
                ptree item;
                // A clock set back must not show a negative age.
                item.put("time", now > e.time ? now - e.time : 0);
                item.put("code", e.code);
                // An error with no extra tree has no "extra" key at all.
                if (!e.extra.empty()) item.add_child("extra", e.extra);
                error_list.push_back(std::make_pair(std::string(), item));
            }
            root.add_child("errors", error_list);

            ptree chunk_list;
            for (const auto& s : statistics) {
                ptree item;
                item.put("count", s.second.count);
                item.put("sum", s.second.sum);
                item.put("min", s.second.min);
                item.put("max", s.second.max);
                item.put("name", s.first);
                chunk_list.push_back(std::make_pair(std::string(), item));
            }
            root.add_child("chunks", chunk_list);

            ptree bandwidth;
            // The bandwidth list and the current bandwidth are not part of this JSON; they are
            // read only through their getters.
            bandwidth.put("average", average);
            root.add_child("bandwidth", bandwidth);

            ptree buffer;
            buffer.put("max", buffer_max);
            buffer.put("value", buffer_value);
            root.add_child("buffer", buffer);
        }
        // Writing the JSON happens after the shared lock is released.
        std::ostringstream text;
        boost::property_tree::write_json(text, root, true);
        out = escape_high_bytes(text.str());
    } catch (const std::exception& e) {
        // On failure out is left as it was, because it is assigned only after the whole text is
        // built.
        log_exception("SERVER", "to_json", e);
    }
}

void Status::clear() {
    log("\n v Clear status");
    // Only errors and statistics are emptied. The average, buffer and bandwidth values stay.
    boost::unique_lock<boost::shared_mutex> guard(lock);
    errors.clear();
    statistics.clear();
    statistic_use.clear();
}

// Reads only its arguments, so no lock is taken. Chunk numbers are shown relative to base, and the
// byte counts in kB by integer division, so 1023 bytes shows as 0.
void Status::print_heartbeat(const std::vector<heartbeat_item>& items, uint64_t base) const {
    size_t received = 0;
    size_t expected = 0;
    for (const auto& item : items) {
        log("\n[HB] [%llu] n: %llu/%llu s: %d h: %d complete: %s remove: %s finish: %s len: %zu / %zu / %zu kB",
            static_cast<unsigned long long>(item.number - base), static_cast<unsigned long long>(item.asked),
            static_cast<unsigned long long>(item.reported), item.client_state, item.http_status,
            item.completed ? "1" : "0", item.remove ? "1" : "0", item.client_complete ? "1" : "0",
            item.bytes / 1024, item.received / 1024, item.expected / 1024);
        received += item.received;
        expected += item.expected;
    }
    log("\n[HB] chunks buffer: %zu/%zu kB", received / 1024, expected / 1024);
}

void Status::print_average(size_t buffer_value, size_t buffer_max, size_t average) const {
    // The average is printed unchanged, and only the buffer values are divided into kB.
    log("\n[HB] avg: %zu kbs, buffer: %zu/%zu kB\n", average, buffer_value / 1024, buffer_max / 1024);
}

size_t Status::error_count() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return errors.size();
}

std::vector<Status::error_entry> Status::get_errors() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    // A copy is returned, so the caller can read it without holding the lock.
    return errors;
}

boost::optional<Status::statistic_t> Status::get_statistic(const std::string& name) const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    auto it = statistics.find(kept_text(name));
    if (it == statistics.end()) return boost::none;
    return it->second;
}

size_t Status::statistic_count() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return statistics.size();
}

uint64_t Status::get_average() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return average;
}

uint64_t Status::get_buffer_value() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return buffer_value;
}

uint64_t Status::get_buffer_max() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return buffer_max;
}

std::vector<uint64_t> Status::get_bandwidths() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return bandwidths;
}

uint64_t Status::get_current_bandwidth() const {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return current_bandwidth;
}

}  // namespace proxy
}  // namespace velquor
