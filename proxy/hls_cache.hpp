#pragma once
// Prefetch of one HLS stream into the encrypted disk cache.
//
// On a thread of its own an item downloads the master playlist of its link,
// picks one variant, downloads that variant's chunk playlist and every chunk it
// lists, and stores each under the cache folder:
//   "playlist1"/NAME  the stored master playlist of the link (one variant, plus
//                     an "#EXT-X-ORIGIN" line naming the master's address),
//   "playlist2"/NAME  a chunk playlist as downloaded,
//   "chunks"/NAME     a chunk as downloaded,
// where NAME is the lower-case MD5 hex digest of the address without the
// ignored query keys. Every file is AES-128-CBC encrypted (PKCS#7, zero IV)
// under a key made from the file's own path, and is written under a temporary
// name and renamed into place, so a reader sees a file whole or not at all.
//
// The relay answers player requests from these files through find().
#include "proxy/config.hpp"
#include "proxy/hls_parser.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquor {
namespace proxy {

class hls_cache {
public:
    enum hls_state_e : int { state_downloading = 1, state_stopped = 2, state_complete = 3 };

    static constexpr const char* PLAYLIST1 = "playlist1";
    static constexpr const char* PLAYLIST2 = "playlist2";
    static constexpr const char* CHUNKS = "chunks";
    // Attempts of each download.
    static constexpr std::size_t attempts = 3;

    // What state_json reports of an item, read under the item's lock.
    struct progress {
        int state = state_stopped;
        std::uint64_t bandwidth = 0;  // bit/s, as the master playlist gives it
        std::uint64_t size = 0;       // bytes of chunk files present
        std::uint64_t downloaded = 0; // chunks processed in the current run
        std::uint64_t all = 0;        // chunks of the chunk playlist
    };

    // Takes the cache folder and the ignored keys from config (they are read
    // again by every start); name is fixed here.
    hls_cache(const config_t* config, const std::string& link);
    // Stops (joins the thread), then logs the removal of the item.
    ~hls_cache();
    hls_cache(const hls_cache&) = delete;
    hls_cache& operator=(const hls_cache&) = delete;

    // The limits of the runs started afterwards (tests lower them): a chunk is
    // stored only while the disk has free_space bytes available and the cache
    // folder holds less than total_size bytes; past either the run stops.
    void set_limits(std::uint64_t free_space, std::uint64_t total_size);

    // Nothing while the thread works; otherwise starts a new run on a new thread.
    void start();
    // Asks the thread to stop after its current download and waits for it.
    void stop();
    // stop, then deletes the files of this link (found through its stored
    // playlists), all but those in keep (files other links still use).
    void remove(const std::set<std::string>& keep = std::set<std::string>());
    // The paths of the stored files of this link: its master playlist, its
    // chunk playlist and the chunks that one lists.
    std::vector<std::string> stored_files() const;

    const std::string& uri() const { return uri_; }
    const std::string& name() const { return name_; }
    bool running() const { return running_; }
    hls_state_e state() const;
    progress snapshot() const;

    // The chosen variant (valid once the master playlist has been read).
    hls_variant chosen() const;

    // The prefetch-state JSON of the items, in list order: one member per item,
    // keyed by its name, with "uri", "state", "bandwidth", "size", "downloaded"
    // and "all", every value a string. No items give "{}\n".
    static std::string state_json(const std::vector<std::unique_ptr<hls_cache>>& items);

    // The cached reply for an address: the stored master playlist without its
    // "#EXT-X-ORIGIN" line and empty lines, else a chunk playlist, else a chunk.
    // False (out empty) when none is stored or the stored file cannot be read
    // or decrypted.
    static bool find(const config_t* config, const std::string& address, std::vector<char>& out);
    // Whether a file is stored for the address, from the in-memory index of the
    // cache folder: no file is opened (find reads it).
    static bool holds(const config_t* config, const std::string& address);

    // md5_hex of the address with the ignored query keys erased.
    static std::string cache_file_name(const std::vector<std::string>& ignore_querys, const std::string& address);
    static std::string cache_file_name(const config_t* config, const std::string& address);
    // cache_path + "/" + folder + "/" + name.
    static std::string file_path(const std::string& cache_path, const char* folder, const std::string& name);
    // The 16 key bytes of a file: the first 16 characters of md5_hex of its path.
    static std::string file_key(const std::string& path);

    // Reads and decrypts a file. False (out empty) when there is no file, it
    // cannot be read, or it does not decrypt (wrong key, bad padding, truncated).
    static bool read_file(const std::string& path, std::vector<char>& out);
    // Encrypts and writes bytes under a temporary name, then renames it into
    // place. Empty bytes write nothing. False when nothing was stored.
    static bool write_file(const std::string& path, const std::vector<char>& bytes);

private:
    void run();
    void remove_files(const std::set<std::string>& keep);
    bool room_for_more(std::uint64_t cache_bytes) const;
    bool choose_variant(std::uint64_t wanted_kbps);

    const config_t* config_;
    std::atomic<bool> running_{false};
    std::thread thread_;

    // The settings of the current run (copied by start on the caller's thread).
    std::string cache_path_;
    std::vector<std::string> ignore_querys_;

    // Guarded by mutex_: the playlist results and the counters of the run.
    mutable std::mutex mutex_;
    std::vector<hls_variant> bands_;
    std::vector<std::string> chunks_;
    hls_variant chosen_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t missing_ = 0;  // chunks of the run whose file is not stored
    std::uint64_t size_ = 0;

    std::uint64_t free_space_limit_ = FREE_SPACE_LIMIT;
    std::uint64_t total_size_limit_ = LIMIT_TOTAL_SIZE;

    const std::string uri_;
    const std::string name_;
};

}  // namespace proxy
}  // namespace velquor
