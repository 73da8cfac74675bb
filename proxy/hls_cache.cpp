#include "proxy/hls_cache.hpp"

#include "proxy/cache_file.hpp"
#include "proxy/bandwidth.hpp"
#include "proxy/cache_index.hpp"
#include "proxy/http_client.hpp"
#include "proxy/log.hpp"
#include "proxy/reply.hpp"
#include "proxy/url.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <sstream>
#include <string_view>

namespace velquor {
namespace proxy {

namespace fs = std::filesystem;

namespace {

constexpr const char* TAG = "CACHE";

// Non-empty lines of a body; a "\r" before the "\n" is not part of the line.
std::vector<std::string> body_lines(const std::vector<char>& body) {
    std::vector<std::string> lines;
    std::string_view text(body.data(), body.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        pos = end + 1;
    }
    return lines;
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Bytes of the regular files below folder.
std::uint64_t folder_size(const std::string& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const auto size = it->file_size(size_ec);
            if (!size_ec) total += size;
        }
    }
    return total;
}

std::uint64_t file_size(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    cache_index::removed(path);
}

// The variant for wanted kbit/s: 0 → the highest bandwidth (the first of equal
// highest); otherwise the nearest to it (the first of equally near ones).
std::size_t pick_variant(const std::vector<hls_variant>& bands, std::uint64_t wanted_kbps) {
    std::size_t pick = 0;
    if (wanted_kbps == 0) {
        for (std::size_t i = 1; i < bands.size(); ++i)
            if (bands[i].bandwidth > bands[pick].bandwidth) pick = i;
    } else {
        const std::uint64_t wanted = wanted_kbps * 1000;
        auto distance = [wanted](std::uint64_t b) { return b > wanted ? b - wanted : wanted - b; };
        for (std::size_t i = 1; i < bands.size(); ++i)
            if (distance(bands[i].bandwidth) < distance(bands[pick].bandwidth)) pick = i;
    }
    return pick;
}

// The wanted bandwidth of a link's "vqbandwidth" key (kbit/s); the key is
// taken out of the address when it is a number, else it stays and 0 is wanted.
std::uint64_t take_wanted_bandwidth(url& master) {
    if (!master.has_param("vqbandwidth")) return 0;
    try {
        const std::string text = master.param("vqbandwidth");
        if (text.empty() || text[0] == '-') return 0;
        const auto wanted = boost::lexical_cast<std::uint64_t>(text);
        master.take_param("vqbandwidth");
        return wanted;
    } catch (const boost::bad_lexical_cast&) {
        return 0;
    }
}

}  // namespace

// One run of an item. The inputs are fixed when it starts; the thread and the
// item share it, so the item may go while the thread finishes.
struct hls_cache::job {
    std::string uri, name, cache_path;
    std::vector<std::string> ignore_querys;
    std::uint64_t free_space_limit = 0, total_size_limit = 0;

    // Set by stop (on the app's thread): cancels the download in flight.
    std::atomic<bool> stopping{false};
    // Set by the thread as its last step (under mutex, with finished notified).
    std::atomic<bool> ended{false};
    std::condition_variable finished;
    // Held by the thread around each file it writes and by stop while it sets
    // stopping: no file is written after stop returns.
    std::mutex write_mutex;

    // Guarded by mutex: the playlist results and the counters.
    mutable std::mutex mutex;
    // The chunk playlist's URIs, once read; never changed after.
    std::shared_ptr<const std::vector<std::string>> chunks;
    hls_variant chosen;
    std::uint64_t downloaded = 0;
    std::uint64_t missing = 0;  // chunks whose file is not stored
    std::uint64_t size = 0;

    bool running() const { return !stopping && !ended; }

    // Writes a file unless the run has been told to stop.
    bool store(const std::string& path, const std::vector<char>& bytes) {
        std::lock_guard<std::mutex> guard(write_mutex);
        return !stopping && cache_file::write(path, bytes);
    }

    // A download that can be stored: a 200 reply with a body of at most max_body bytes.
    bool fetch(const url& address, response_t& reply, const std::string& cookie,
               std::uint64_t max_body = http_wire::max_body_size) const {
        const int status = http_get_retry(address, reply, hls_cache::attempts, cookie, http_connect_timeout,
                                          http_total_timeout, &stopping, max_body);
        if (status == 200 && !reply.content.empty()) return true;
        if (status != 0)
            log("\n e [%s] Download answered %d: %s", TAG, status, address.to_string().c_str());
        return false;
    }

    // The disk keeps its free space and the cache stays within its total
    // size: false (after an error line) when the next chunk may not be stored.
    bool room_for_more(std::uint64_t cache_bytes) const {
        std::error_code ec;
        const auto space = fs::space(cache_path, ec);
        if (!ec && space.available < free_space_limit) {
            log("\n e [%s] Free space %s is below the limit, prefetch of %s stopped", TAG,
                size_text(space.available).c_str(), name.c_str());
            return false;
        }
        if (cache_bytes >= total_size_limit) {
            log("\n e [%s] Cache size %s is at the limit, prefetch of %s stopped", TAG,
                size_text(cache_bytes).c_str(), name.c_str());
            return false;
        }
        return true;
    }
};


hls_cache::hls_cache(const config_t* config, const std::string& link)
    : config_(config), uri_(link), name_(cache_file_name(config, link)) {}

hls_cache::~hls_cache() {
    stop();
    log("\n v Removed HLS caches %s", name_.c_str());
}

std::string hls_cache::cache_file_name(const std::vector<std::string>& ignore_querys, const std::string& address) {
    url value(address);
    value.erase_params(ignore_querys);
    return md5_hex(value.to_string());
}

std::string hls_cache::cache_file_name(const config_t* config, const std::string& address) {
    return cache_file_name(settings_copy(config).ignore_querys, address);
}

std::string hls_cache::file_path(const std::string& cache_path, const char* folder, const std::string& name) {
    return cache_path + "/" + folder + "/" + name;
}

std::string hls_cache::file_key(const std::string& path) {
    return cache_file::key(path);
}

bool hls_cache::read_file(const std::string& path, std::vector<char>& out) {
    return cache_file::read(path, out);
}

bool hls_cache::write_file(const std::string& path, const std::vector<char>& bytes) {
    if (!cache_file::write(path, bytes)) return false;
    cache_index::added(path);
    return true;
}

bool hls_cache::holds(const config_t* config, const std::string& address) {
    if (!config || config->cache_path.empty()) return false;
    static const char* const folders[] = {PLAYLIST1, PLAYLIST2, CHUNKS};
    if (!cache_index::any_below(config->cache_path, folders, 3)) return false;
    const std::string name = cache_file_name(config, address);
    for (const char* folder : folders)
        if (cache_index::exists(file_path(config->cache_path, folder, name))) return true;
    return false;
}

bool hls_cache::find(const config_t* config, const std::string& address, std::vector<char>& out) {
    out.clear();
    if (!config || config->cache_path.empty()) return false;
    const std::string name = cache_file_name(config, address);

    std::vector<char> stored;
    if (read_file(file_path(config->cache_path, PLAYLIST1, name), stored)) {
        // The player gets a one-variant master playlist without the origin line.
        for (const auto& line : body_lines(stored)) {
            if (starts_with(line, hls_parser::EXT_X_ORIGIN)) continue;
            out.insert(out.end(), line.begin(), line.end());
            out.push_back('\n');
        }
        return !out.empty();
    }
    if (read_file(file_path(config->cache_path, PLAYLIST2, name), out)) return true;
    return read_file(file_path(config->cache_path, CHUNKS, name), out);
}

void hls_cache::start() {
    if (running()) return;
    const config_t settings = settings_copy(config_);
    cache_path_ = settings.cache_path;
    ignore_querys_ = settings.ignore_querys;
    if (cache_path_.empty()) {
        log("\n e [%s] No cache folder for %s", TAG, uri_.c_str());
        return;
    }
    auto work = std::make_shared<job>();
    work->uri = uri_;
    work->name = name_;
    work->cache_path = cache_path_;
    work->ignore_querys = ignore_querys_;
    work->free_space_limit = free_space_limit_;
    work->total_size_limit = total_size_limit_;
    log("\n d Start thread for %s", uri_.c_str());
    try {
        std::thread([work] { run(*work); }).detach();
        job_ = work;
    } catch (const std::exception& e) {
        log_exception(TAG, "start", e);
    }
}

void hls_cache::stop() {
    if (!job_) return;
    std::lock_guard<std::mutex> guard(job_->write_mutex);
    job_->stopping = true;
}

bool hls_cache::finished() const {
    return !job_ || job_->ended;
}

bool hls_cache::wait_finished(std::chrono::steady_clock::time_point deadline) const {
    if (!job_) return true;
    std::unique_lock<std::mutex> lock(job_->mutex);
    return job_->finished.wait_until(lock, deadline, [this] { return job_->ended.load(); });
}

bool hls_cache::running() const {
    return job_ && job_->running();
}

void hls_cache::remove(const std::set<std::string>& keep) {
    stop();
    try {
        remove_files(keep);
    } catch (const std::exception& e) {
        log_exception(TAG, "remove", e);
    }
}

hls_cache::hls_state_e hls_cache::state() const {
    return static_cast<hls_state_e>(snapshot().state);
}

hls_cache::progress hls_cache::snapshot() const {
    progress p;
    if (!job_) return p;
    std::lock_guard<std::mutex> guard(job_->mutex);
    p.bandwidth = job_->chosen.bandwidth;
    p.size = job_->size;
    p.downloaded = job_->downloaded;
    p.all = job_->chunks ? job_->chunks->size() : 0;
    // Complete only with every chunk file in place: one not stored (an error
    // reply, a failed write) leaves the prefetch stopped.
    if (p.all > 0 && job_->downloaded == p.all && job_->missing == 0)
        p.state = state_complete;
    else
        p.state = job_->running() ? state_downloading : state_stopped;
    return p;
}

hls_variant hls_cache::chosen() const {
    if (!job_) return hls_variant();
    std::lock_guard<std::mutex> guard(job_->mutex);
    return job_->chosen;
}

std::string hls_cache::state_json(const std::vector<std::unique_ptr<hls_cache>>& items) {
    if (items.empty()) return "{}\n";
    boost::property_tree::ptree root;
    for (const auto& item : items) {
        if (!item) continue;
        const progress p = item->snapshot();
        boost::property_tree::ptree record;
        record.put("uri", item->uri());
        record.put("state", std::to_string(p.state));
        record.put("bandwidth", std::to_string(p.bandwidth));
        record.put("size", std::to_string(p.size));
        record.put("downloaded", std::to_string(p.downloaded));
        record.put("all", std::to_string(p.all));
        root.push_back(std::make_pair(item->name(), record));
    }
    std::ostringstream out;
    boost::property_tree::write_json(out, root, true);
    return out.str();
}

void hls_cache::run(job& work) {
    try {
        url playlist;
        std::string cookie;
        if (fetch_playlists(work, playlist, cookie)) fetch_chunks(work, playlist, cookie);
    } catch (const std::exception& e) {
        log_exception(TAG, "run", e);
    }
    if (work.stopping) log("\n v Stopping HLS caches %s", work.name.c_str());
    log("\n v Stop thread HLS caches %s", work.name.c_str());
    std::lock_guard<std::mutex> guard(work.mutex);
    work.ended = true;
    work.finished.notify_all();
}

// The master playlist (stored with the chosen variant) and the chunk playlist
// (stored as downloaded); false when the run ends there.
bool hls_cache::fetch_playlists(job& work, url& playlist, std::string& cookie) {
    {
        std::lock_guard<std::mutex> guard(work.write_mutex);
        if (work.stopping) return false;
        for (const char* folder : {PLAYLIST1, PLAYLIST2, CHUNKS}) {
            std::error_code ec;
            fs::create_directories(work.cache_path + "/" + folder, ec);
        }
    }
    url master(work.uri);
    const std::uint64_t wanted = take_wanted_bandwidth(master);
    const std::string master_address = master.to_string();

    log("\n v [%s] Download bandwidths playlist %s", TAG, master_address.c_str());
    response_t master_reply;
    std::vector<hls_variant> bands;
    std::string origin;
    if (work.fetch(master, master_reply, std::string(), hls_parser::max_playlist_size))
        hls_parser::parse_bandwidths(master_reply.content, bands, origin);
    if (bands.empty()) {
        log("\n e HLS bandwidth playlist is empty: %s", master_address.c_str());
        return false;
    }
    cookie = master_reply.cookie_string();
    const hls_variant variant = bands[pick_variant(bands, wanted)];
    {
        std::lock_guard<std::mutex> guard(work.mutex);
        work.chosen = variant;
    }

    // The stored master: its header lines, the origin, the chosen variant.
    std::string stored;
    for (const auto& line : body_lines(master_reply.content)) {
        if (starts_with(line, hls_parser::EXT_X_STREAM_INF)) break;
        stored += line + "\n";
    }
    stored += hls_parser::EXT_X_ORIGIN + ":" + master_address + "\n";
    stored += variant.line + "\n";
    stored += variant.uri;
    work.store(file_path(work.cache_path, PLAYLIST1, work.name), std::vector<char>(stored.begin(), stored.end()));
    if (work.stopping) return false;

    playlist = master.resolved(variant.uri);
    return fetch_chunk_list(work, playlist, cookie);
}

// The chunk playlist, stored as downloaded, and its chunks' URIs; false when
// the run ends there.
bool hls_cache::fetch_chunk_list(job& work, const url& playlist, std::string& cookie) {
    const std::string playlist_address = playlist.to_string();
    log("\n v [%s] Download chunks playlist %s", TAG, playlist_address.c_str());
    response_t playlist_reply;
    auto chunks = std::make_shared<std::vector<std::string>>();
    if (work.fetch(playlist, playlist_reply, cookie, hls_parser::max_playlist_size)) {
        if (!playlist_reply.cookies.empty()) cookie = playlist_reply.cookie_string();
        if (!hls_parser::parse_chunks(playlist_reply.content, *chunks, max_playlist_chunks)) {
            log("\n e [%s] Chunks playlist lists more than %zu chunks: %s", TAG, max_playlist_chunks,
                playlist_address.c_str());
            return false;
        }
    }
    if (chunks->empty()) {
        if (!work.stopping) log("\n e HLS chunks playlist is empty: %s", playlist_address.c_str());
        return false;
    }
    work.store(file_path(work.cache_path, PLAYLIST2, cache_file_name(work.ignore_querys, playlist_address)),
               playlist_reply.content);
    std::lock_guard<std::mutex> guard(work.mutex);
    work.chunks = std::move(chunks);
    return true;
}

// Every chunk of the chunk playlist not stored yet, until the run is stopped
// or the disk or the cache is full.
void hls_cache::fetch_chunks(job& work, const url& playlist, const std::string& cookie) {
    std::shared_ptr<const std::vector<std::string>> list;
    {
        std::lock_guard<std::mutex> guard(work.mutex);
        list = work.chunks;
    }
    const std::vector<std::string>& chunks = *list;
    const std::size_t n = chunks.size();
    std::uint64_t cache_bytes = folder_size(work.cache_path);
    for (std::size_t i = 0; i < n && !work.stopping; ++i) {
        const url chunk = playlist.resolved(chunks[i]);
        const std::string chunk_address = chunk.to_string();
        const std::string path =
            file_path(work.cache_path, CHUNKS, cache_file_name(work.ignore_querys, chunk_address));
        // A damaged or changed file is fetched again.
        bool present = cache_file::valid(path);
        if (!present && !work.room_for_more(cache_bytes)) break;
        response_t chunk_reply;
        bool fetched = false;
        if (!present) {
            if (i % 10 == 0 || i == n - 1)
                log("\n v [%s] (%zu / %zu) Download chunk: %s", TAG, i, n - 1, chunk_address.c_str());
            fetched = work.fetch(chunk, chunk_reply, cookie);
        }
        // Stored and counted under the write lock: once stop has returned the
        // counters and the files stay as they are (a cancelled chunk is not counted).
        std::lock_guard<std::mutex> writing(work.write_mutex);
        if (work.stopping) break;
        if (fetched) present = cache_file::write(path, chunk_reply.content);
        const std::uint64_t bytes = present ? file_size(path) : 0;
        if (present && fetched) cache_bytes += bytes;
        if (!present) log("\n e [%s] Chunk not stored: %s", TAG, chunk_address.c_str());
        std::lock_guard<std::mutex> guard(work.mutex);
        work.size += bytes;
        ++work.downloaded;
        if (!present) ++work.missing;
    }
}

void hls_cache::set_limits(std::uint64_t free_space, std::uint64_t total_size) {
    free_space_limit_ = free_space;
    total_size_limit_ = total_size;
}

std::vector<std::string> hls_cache::stored_files() const {
    std::vector<std::string> files;
    const std::string root = config_ ? settings_copy(config_).cache_path : cache_path_;
    if (root.empty()) return files;
    const std::string path1 = file_path(root, PLAYLIST1, name_);
    std::vector<char> master;
    if (!read_file(path1, master)) return files;
    files.push_back(path1);

    std::vector<hls_variant> variants;
    std::string origin;
    hls_parser::parse_bandwidths(master, variants, origin);
    if (variants.empty() || origin.empty()) return files;
    const std::vector<std::string> keys = config_ ? settings_copy(config_).ignore_querys : ignore_querys_;
    const url playlist = url(origin).resolved(variants.front().uri);
    const std::string path2 = file_path(root, PLAYLIST2, cache_file_name(keys, playlist.to_string()));
    std::vector<char> chunk_list;
    read_file(path2, chunk_list);
    files.push_back(path2);

    std::vector<std::string> chunks;
    hls_parser::parse_chunks(chunk_list, chunks);
    for (const auto& chunk : chunks)
        files.push_back(file_path(root, CHUNKS, cache_file_name(keys, playlist.resolved(chunk).to_string())));
    return files;
}

void hls_cache::remove_files(const std::set<std::string>& keep) {
    for (const auto& file : stored_files())
        if (keep.count(file) == 0) remove_file(file);
}

}  // namespace proxy
}  // namespace velquor
