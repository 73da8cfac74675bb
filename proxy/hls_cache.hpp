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
// ignored query keys. Every file is encrypted and carries an integrity tag
// (proxy/cache_file.hpp): a damaged or changed file is a miss, and the next
// run fetches it again.
//
// The relay answers player requests from these files through find().
//
// Threads: an item is used on the app's thread (start, stop, remove, state);
// each run works on a thread of its own that shares only the run's record
// with the item. stop and remove never wait for the network: they flag the
// run, which cancels its download and ends on its own; a run that has been
// told to stop writes no more files.
#include "proxy/config.hpp"
#include "proxy/hls_parser.hpp"
#include "proxy/url.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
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
    // A master or chunk playlist longer than hls_parser::max_playlist_size is
    // refused: the prefetch stops, as for a playlist that cannot be fetched.
    // A chunk playlist that lists more chunks than this is refused likewise (a
    // day of two-second chunks is 43,200).
    static constexpr std::size_t max_playlist_chunks = 100000;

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
    // Tells the run to stop and returns at once: its download is cancelled and
    // it writes no file after this returns.
    void stop();
    // Whether the thread of the last run has ended.
    bool finished() const;
    // Waits until the thread of the last run has ended or the deadline has
    // passed (a stopped run ends within moments); whether it has ended.
    bool wait_finished(std::chrono::steady_clock::time_point deadline) const;
    // stop, then deletes the files of this link (found through its stored
    // playlists), all but those in keep (files other links still use).
    void remove(const std::set<std::string>& keep = std::set<std::string>());
    // The paths of the stored files of this link: its master playlist, its
    // chunk playlist and the chunks that one lists.
    std::vector<std::string> stored_files() const;

    const std::string& uri() const { return uri_; }
    const std::string& name() const { return name_; }
    bool running() const;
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

    // Reads, checks and decrypts a file. False (out empty) when there is no
    // file, it cannot be read, its tag does not check, or it does not decrypt.
    static bool read_file(const std::string& path, std::vector<char>& out);
    // Encrypts, tags and writes bytes under a temporary name, then renames it
    // into place. Empty bytes write nothing. False when nothing was stored.
    static bool write_file(const std::string& path, const std::vector<char>& bytes);

private:
    struct job;  // one run: its settings, its flags and its progress
    static void run(job& work);
    static bool fetch_playlists(job& work, url& playlist, std::string& cookie);
    static bool fetch_chunk_list(job& work, const url& playlist, std::string& cookie);
    static void fetch_chunks(job& work, const url& playlist, const std::string& cookie);
    void remove_files(const std::set<std::string>& keep);

    const config_t* config_;
    std::uint64_t free_space_limit_ = FREE_SPACE_LIMIT;
    std::uint64_t total_size_limit_ = LIMIT_TOTAL_SIZE;
    // The current (or last) run; its thread holds it too.
    std::shared_ptr<job> job_;
    std::string cache_path_;  // of the last run
    std::vector<std::string> ignore_querys_;

    const std::string uri_;
    const std::string name_;
};

}  // namespace proxy
}  // namespace velquor
