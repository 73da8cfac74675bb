#include "proxy/config.hpp"

#include <cstdio>

namespace velquor {
namespace proxy {

const char* const PLAY_PATH = "/vqplay";
const char* const TORRENT_PATH = "/vqtorrent";
const char* const HLS_PLAY_PATH = "/vqplay.m3u8";
const char* const CHUNK_PLAYLIST_PATH = "/vqplaylist.m3u8";
const char* const CHUNK_PATH = "/vqchunk.ts";

std::string size_text(unsigned long long bytes) {
    static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    // The exponent is the whole number of times 1024 fits, counted in integers
    // so that exact powers of 1024 land on their own unit.
    unsigned exponent = 0;
    unsigned long long scale = 1;
    while (exponent + 1 < sizeof(units) / sizeof(units[0]) && bytes / scale >= 1024) {
        scale *= 1024;
        ++exponent;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%5.2f %s",
                  static_cast<double>(bytes) / static_cast<double>(scale), units[exponent]);
    return text;
}

std::mutex& config_mutex() {
    static std::mutex mutex;
    return mutex;
}

config_t settings_copy(const config_t* config) {
    if (!config) return config_t();
    std::lock_guard<std::mutex> guard(config_mutex());
    return *config;
}

}  // namespace proxy
}  // namespace velquor
