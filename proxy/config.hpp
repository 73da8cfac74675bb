#pragma once
// Process-wide proxy settings and the request path constants.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

struct config_t {
    std::string port;
    std::string interface;
    std::string cache_path;
    std::vector<std::string> ignore_querys;
    std::size_t pool_size = 0;
};

// Request paths of the loopback service.
extern const char* const PLAY_PATH;            // "/vqplay"
extern const char* const TORRENT_PATH;         // "/vqtorrent"
extern const char* const HLS_PLAY_PATH;        // "/vqplay.m3u8"
extern const char* const CHUNK_PLAYLIST_PATH;  // "/vqplaylist.m3u8"
extern const char* const CHUNK_PATH;           // "/vqchunk.ts"

// Fixed limits shown in the start banner.
constexpr unsigned long long BUFFER_SIZE = 32ULL * 1024 * 1024;
constexpr unsigned long long FREE_SPACE_LIMIT = 100ULL * 1024 * 1024;
constexpr unsigned long long LIMIT_TOTAL_SIZE = 1024ULL * 1024 * 1024;
constexpr int MAX_FAILED_COUNT = 3;

// startProxy and setIgnoreQuerys change the settings on the app's thread while
// sessions and prefetch caches copy them on their own threads: both sides hold
// this lock.
std::mutex& config_mutex();
// A copy of the settings taken under config_mutex(); empty settings for null.
config_t settings_copy(const config_t* config);

// "%5.2f %s" of a byte count with binary units: " 1.50 kB", "32.00 MB".
std::string size_text(unsigned long long bytes);

}  // namespace proxy
}  // namespace velquor
