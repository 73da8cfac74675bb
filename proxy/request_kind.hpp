#pragma once
// The kinds of request the server tells apart by the prefix of the request
// target. The numbers are those the log and the reply skeletons know.
#include <cstdint>

namespace velquor {
namespace proxy {

enum class request_kind : std::uint32_t {
    not_served = 0,      // a play request that cannot be served
    status = 1,          // "/vqstatus"
    ts_play = 2,         // "/vqplay"
    hls_play = 3,        // "/vqplay.m3u8"
    chunk_playlist = 4,  // "/vqplaylist.m3u8"
    chunk = 5,           // "/vqchunk.ts"
    torrent = 6,         // "/vqtorrent"
    relay = 7,           // any other path, relayed to "vqproxy"
};

}  // namespace proxy
}  // namespace velquor
