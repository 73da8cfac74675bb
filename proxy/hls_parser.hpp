#pragma once
// A small line reader of HLS playlists: the variants of a master playlist, the
// media URIs of a media playlist and the AES-128 key that "#EXT-X-KEY" names.
// Lines end at "\n"; a "\r" before it is not part of the line.
#include "proxy/url.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velquor {
namespace proxy {

// One variant of a master playlist.
struct hls_variant {
    std::uint64_t bandwidth = 0;  // bit/s, as the playlist gives it
    std::string uri;              // the URI line after the tag, as written
    std::string line;             // the whole "#EXT-X-STREAM-INF:..." line
};

class hls_parser {
public:
    static const std::string EXT_X_ORIGIN;      // "#EXT-X-ORIGIN"
    static const std::string EXT_X_STREAM_INF;  // "#EXT-X-STREAM-INF"
    static const std::string EXT_X_KEY;         // "#EXT-X-KEY"

    // A playlist the proxy fetches (a key playlist, the prefetch's) longer
    // than this, announced or received, is refused as a failed fetch: a long
    // VOD programme's chunk playlist is well under 1 MiB.
    static constexpr std::uint64_t max_playlist_size = 4u << 20;

    // Appends every line that is neither empty nor begins with "#", at most
    // max of them: true, or false when the body lists more (chunks then holds
    // the first max).
    static bool parse_chunks(std::string_view body, std::vector<std::string>& chunks,
                             std::size_t max = static_cast<std::size_t>(-1));
    static bool parse_chunks(const std::vector<char>& body, std::vector<std::string>& chunks,
                             std::size_t max = static_cast<std::size_t>(-1));

    // Appends a variant for every "#EXT-X-STREAM-INF" followed by a URI line
    // and sets origin from "#EXT-X-ORIGIN". A variant without a usable
    // BANDWIDTH is kept with bandwidth 0 and ends the reading. True.
    static bool parse_bandwidths(std::string_view body, std::vector<hls_variant>& variants, std::string& origin);
    static bool parse_bandwidths(const std::vector<char>& body, std::vector<hls_variant>& variants,
                                 std::string& origin);

    // Fetches the playlist, then the key named by the URI of its first
    // "#EXT-X-KEY" (a relative URI is taken relative to the playlist's
    // address). Empty when either fetch fails or does not answer 2xx (a
    // playlist over max_playlist_size fails), when the playlist names no key,
    // or when the key is shorter than 16 bytes.
    static std::string get_aes_key(const url& playlist);

    // False for an empty line or one that does not begin with "#"; otherwise
    // the tag (up to the first ":", or the whole line) and the attributes
    // (after it, or empty).
    static bool split_tag(std::string_view line, std::string& tag, std::string& attributes);

    // The value of the attribute named exactly name in a NAME=VALUE,... list
    // (a quoted value without its quotes, commas inside quotes included), or
    // def when there is none.
    static std::string attribute(std::string_view attributes, std::string_view name, const std::string& def);

    // The attributes of the first line whose tag is tag, or def.
    static std::string find_tag(std::string_view body, std::string_view tag, const std::string& def);
};

}  // namespace proxy
}  // namespace velquor
