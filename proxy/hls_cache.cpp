#include "proxy/hls_cache.hpp"

#include "proxy/aes.hpp"
#include "proxy/bandwidth.hpp"
#include "proxy/cache_index.hpp"
#include "proxy/http_client.hpp"
#include "proxy/log.hpp"
#include "proxy/reply.hpp"
#include "proxy/url.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace velquor {
namespace proxy {

namespace fs = std::filesystem;

namespace {

constexpr const char* TAG = "CACHE";

const unsigned char ZERO_IV[16] = {};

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

// One whole-buffer AES-128-CBC pass with the file key of path.
bool crypt(const std::string& path, bool encrypt, const std::vector<char>& in, std::vector<char>& out) {
    out.clear();
    BaseBlockCipher* cipher = nullptr;
    if (!createAes128Cbc(&cipher, 0)) return false;
    std::unique_ptr<BaseBlockCipher> owner(cipher);
    const std::string key_text = hls_cache::file_key(path);
    const Aes128Key key(key_text.data(), key_text.size());
    if (!aesInit(cipher, &key, ZERO_IV, encrypt)) return false;
    out.resize(in.size() + 128);
    std::size_t written = out.size();
    const auto* input = reinterpret_cast<const unsigned char*>(in.data());
    auto* output = reinterpret_cast<unsigned char*>(out.data());
    const bool ok = encrypt ? aesEncrypt(cipher, input, output, in.size(), &written)
                            : aesDecrypt(cipher, input, output, in.size(), &written);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

bool file_exists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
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

// A download that can be stored: a 200 reply with a body.
bool fetch(const url& address, response_t& reply, const std::string& cookie) {
    const int status = http_get_retry(address, reply, hls_cache::attempts, cookie);
    if (status == 200 && !reply.content.empty()) return true;
    if (status != 0)
        log("\n e [%s] Download answered %d: %s", TAG, status, address.to_string().c_str());
    return false;
}

}  // namespace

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
    return md5_hex(path).substr(0, 16);
}

bool hls_cache::read_file(const std::string& path, std::vector<char>& out) {
    out.clear();
    try {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return false;
        const std::streamoff size = in.tellg();
        if (size <= 0) return false;
        std::vector<char> encrypted(static_cast<std::size_t>(size));
        in.seekg(0);
        if (!in.read(encrypted.data(), size)) return false;
        // A whole file is a non-empty run of cipher blocks.
        if (encrypted.empty() || encrypted.size() % Aes128Cbc::block_size != 0) return false;
        if (!crypt(path, false, encrypted, out)) return false;
    } catch (const std::exception& e) {
        log_exception(TAG, "read_file", e);
        out.clear();
    }
    return !out.empty();
}

bool hls_cache::write_file(const std::string& path, const std::vector<char>& bytes) {
    if (bytes.empty()) return false;
    static std::atomic<unsigned long> sequence{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    try {
        std::vector<char> encrypted;
        if (!crypt(path, true, bytes, encrypted)) {
            log("\n e [%s] Can't encrypt %s", TAG, path.c_str());
            return false;
        }
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(encrypted.data(), static_cast<std::streamsize>(encrypted.size()));
            out.close();
            if (!out) {
                log("\n e [%s] Can't write %s", TAG, temporary.c_str());
                remove_file(temporary);
                return false;
            }
        }
        std::error_code ec;
        fs::rename(temporary, path, ec);
        if (ec) {
            log("\n e [%s] Can't rename %s: %s", TAG, temporary.c_str(), ec.message().c_str());
            remove_file(temporary);
            return false;
        }
        cache_index::added(path);
        return true;
    } catch (const std::exception& e) {
        log_exception(TAG, "write_file", e);
        remove_file(temporary);
        return false;
    }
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
    if (running_) return;
    if (thread_.joinable()) thread_.join();  // a finished run
    const config_t settings = settings_copy(config_);
    cache_path_ = settings.cache_path;
    ignore_querys_ = settings.ignore_querys;
    if (cache_path_.empty()) {
        log("\n e [%s] No cache folder for %s", TAG, uri_.c_str());
        return;
    }
    log("\n d Start thread for %s", uri_.c_str());
    running_ = true;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
        running_ = false;
        log_exception(TAG, "start", e);
    }
}

void hls_cache::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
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
    std::lock_guard<std::mutex> guard(mutex_);
    progress p;
    p.bandwidth = chosen_.bandwidth;
    p.size = size_;
    p.downloaded = downloaded_;
    p.all = chunks_.size();
    // Complete only with every chunk file in place: one not stored (an error
    // reply, a failed write) leaves the prefetch stopped.
    if (!chunks_.empty() && downloaded_ == chunks_.size() && missing_ == 0)
        p.state = state_complete;
    else
        p.state = running_ ? state_downloading : state_stopped;
    return p;
}

hls_variant hls_cache::chosen() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return chosen_;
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

bool hls_cache::choose_variant(std::uint64_t wanted_kbps) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (bands_.empty()) return false;
    std::size_t pick = 0;
    if (wanted_kbps == 0) {
        for (std::size_t i = 1; i < bands_.size(); ++i)
            if (bands_[i].bandwidth > bands_[pick].bandwidth) pick = i;
    } else if (bands_.size() > 1) {
        const std::uint64_t wanted = wanted_kbps * 1000;
        auto distance = [wanted](std::uint64_t b) { return b > wanted ? b - wanted : wanted - b; };
        for (std::size_t i = 1; i < bands_.size(); ++i)
            if (distance(bands_[i].bandwidth) < distance(bands_[pick].bandwidth)) pick = i;
    }
    chosen_ = bands_[pick];
    return true;
}

void hls_cache::run() {
    try {
        for (const char* folder : {PLAYLIST1, PLAYLIST2, CHUNKS}) {
            std::error_code ec;
            fs::create_directories(cache_path_ + "/" + folder, ec);
        }

        url master(uri_);
        std::uint64_t wanted = 0;
        if (master.has_param("vqbandwidth")) {
            try {
                const std::string text = master.param("vqbandwidth");
                if (!text.empty() && text[0] != '-') {
                    wanted = boost::lexical_cast<std::uint64_t>(text);
                    master.take_param("vqbandwidth");
                }
            } catch (const boost::bad_lexical_cast&) {
                wanted = 0;
            }
        }
        const std::string master_address = master.to_string();

        log("\n v [%s] Download bandwidths playlist %s", TAG, master_address.c_str());
        response_t master_reply;
        std::vector<hls_variant> bands;
        std::string origin;
        const bool fetched = fetch(master, master_reply, std::string());
        if (fetched) hls_parser::parse_bandwidths(master_reply.content, bands, origin);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            bands_ = bands;
            chunks_.clear();
            downloaded_ = 0;
            missing_ = 0;
            size_ = 0;
        }
        if (bands.empty()) {
            log("\n e HLS bandwidth playlist is empty: %s", master_address.c_str());
            running_ = false;
            return;
        }
        std::string cookie = master_reply.cookie_string();
        choose_variant(wanted);
        const hls_variant variant = chosen();

        // The stored master: its header lines, the origin, the chosen variant.
        std::string stored;
        for (const auto& line : body_lines(master_reply.content)) {
            if (starts_with(line, hls_parser::EXT_X_STREAM_INF)) break;
            stored += line + "\n";
        }
        stored += hls_parser::EXT_X_ORIGIN + ":" + master_address + "\n";
        stored += variant.line + "\n";
        stored += variant.uri;
        write_file(file_path(cache_path_, PLAYLIST1, name_), std::vector<char>(stored.begin(), stored.end()));

        if (!running_) {
            log("\n v Stopping HLS caches %s", name_.c_str());
            log("\n v Stop thread HLS caches %s", name_.c_str());
            return;
        }

        const url playlist = master.resolved(variant.uri);
        const std::string playlist_address = playlist.to_string();
        log("\n v [%s] Download chunks playlist %s", TAG, playlist_address.c_str());
        response_t playlist_reply;
        std::vector<std::string> chunks;
        if (fetch(playlist, playlist_reply, cookie)) {
            if (!playlist_reply.cookies.empty()) cookie = playlist_reply.cookie_string();
            hls_parser::parse_chunks(playlist_reply.content, chunks);
        }
        if (chunks.empty()) {
            log("\n e HLS chunks playlist is empty: %s", playlist_address.c_str());
            running_ = false;
            return;
        }
        write_file(file_path(cache_path_, PLAYLIST2, cache_file_name(ignore_querys_, playlist_address)),
                   playlist_reply.content);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            chunks_ = chunks;
            downloaded_ = 0;
            missing_ = 0;
            size_ = 0;
        }

        const std::size_t n = chunks.size();
        std::uint64_t cache_bytes = folder_size(cache_path_);
        for (std::size_t i = 0; i < n; ++i) {
            const url chunk = playlist.resolved(chunks[i]);
            const std::string chunk_address = chunk.to_string();
            const std::string path = file_path(cache_path_, CHUNKS, cache_file_name(ignore_querys_, chunk_address));
            if (!file_exists(path) && !room_for_more(cache_bytes)) break;
            if (!file_exists(path)) {
                if (i % 10 == 0 || i == n - 1)
                    log("\n v [%s] (%zu / %zu) Download chunk: %s", TAG, i, n - 1, chunk_address.c_str());
                response_t chunk_reply;
                if (fetch(chunk, chunk_reply, cookie) && write_file(path, chunk_reply.content))
                    cache_bytes += file_size(path);
            }
            const bool present = file_exists(path);
            const std::uint64_t bytes = present ? file_size(path) : 0;
            if (!present) log("\n e [%s] Chunk not stored: %s", TAG, chunk_address.c_str());
            {
                std::lock_guard<std::mutex> guard(mutex_);
                size_ += bytes;
                ++downloaded_;
                if (!present) ++missing_;
            }
            if (!running_) {
                log("\n v Stopping HLS caches %s", name_.c_str());
                break;
            }
        }
    } catch (const std::exception& e) {
        log_exception(TAG, "run", e);
    }
    running_ = false;
    log("\n v Stop thread HLS caches %s", name_.c_str());
}

void hls_cache::set_limits(std::uint64_t free_space, std::uint64_t total_size) {
    free_space_limit_ = free_space;
    total_size_limit_ = total_size;
}

// The disk keeps its free space and the cache stays within its total size:
// false (after an error line) when the next chunk may not be stored.
bool hls_cache::room_for_more(std::uint64_t cache_bytes) const {
    std::error_code ec;
    const auto space = fs::space(cache_path_, ec);
    if (!ec && space.available < free_space_limit_) {
        log("\n e [%s] Free space %s is below the limit, prefetch of %s stopped", TAG,
            size_text(space.available).c_str(), name_.c_str());
        return false;
    }
    if (cache_bytes >= total_size_limit_) {
        log("\n e [%s] Cache size %s is at the limit, prefetch of %s stopped", TAG, size_text(cache_bytes).c_str(),
            name_.c_str());
        return false;
    }
    return true;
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
