#pragma once
// Incremental HTTP request header parser and the request record that the
// server dispatches and the streams keep.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "proxy/request_kind.hpp"
#include "proxy/url.hpp"

namespace velquor {
namespace proxy {

// States of the header parser, in the order a request header passes them.
enum class parser_state : std::uint32_t {
    method_start, method, uri_start, uri,
    http_h, http_t1, http_t2, http_p, http_slash,
    major_start, major, minor_start, minor,
    request_line_lf, header_line_start, header_continuation, header_name, header_space, header_value,
    header_lf, block_lf,
};

// The server reads a request header in pieces of at most this many bytes.
constexpr std::size_t REQUEST_BUFFER_SIZE = 64000;

// A programme ("chunk" to "end") longer than this many chunks is not served.
constexpr std::uint64_t max_programme_chunks = 100000;

// Start bandwidth modes ("first" of the stream address).
constexpr std::uint32_t FIRST_BY_RATE = 0;
constexpr std::uint32_t FIRST_HIGHEST = 1;
constexpr std::uint32_t FIRST_LOWEST = 2;

struct request_header_t {
    // Header part, filled by request_parser while reading (the receive
    // buffer is the connection's, not the record's: copies stay small).
    std::string method;
    std::string uri;  // request target as sent
    int http_version_major = 0;
    int http_version_minor = 0;
    std::string header_name;   // header line being parsed
    std::string header_value;
    std::map<std::string, std::string> headers;  // a repeated name keeps its last value
    parser_state state = parser_state::method_start;
    std::string last_header_name;                // target of continuation lines

    // Classification, filled by request_parser::parse_request.
    request_kind kind = request_kind::not_served;
    url request_url;   // uri parsed
    url stream_url;    // kinds 2 and 3: the stream address, less the keys read from it
    std::string stream_path;  // path of stream_url without extension and first character
    std::string token;
    std::string user;
    std::string tracker;
    bool vod = false;         // "end" and "chunk" both non-zero
    std::uint64_t chunk = 0;
    std::uint64_t end = 0;
    std::int64_t shift = 0;
    std::vector<std::uint64_t> bandwidths;  // kbit/s, ascending, no zeros
    std::uint32_t first = FIRST_BY_RATE;
    bool clear = false;        // kind 1: clear the status
    std::uint64_t num = 0;     // kind 5: chunk number asked for
    std::string vqproxy;       // kind 7: upstream host[:port]
    std::string vquseragent;   // kind 7: user agent sent upstream
    bool aes = false;          // AES-128 encrypted stream
    std::string aes_key;       // key bytes of an encrypted stream
    url key_url;               // where the key of an encrypted stream comes from
};

// Fetches the AES key of an encrypted stream from the playlist address given;
// an empty result means no key could be had.
using aes_key_fetcher = std::function<std::string(const url&)>;

// Sets the process-wide key fetcher used by request_parser::parse_request; by
// default the key is fetched from the key playlist (hls_parser::get_aes_key).
// An empty function removes it: encrypted play requests are then refused.
void set_aes_key_fetcher(aes_key_fetcher f);

class request_parser {
public:
    enum result_type { good, bad, indeterminate };

    // Feeds [begin, end) to consume until it gives good or bad; returns that
    // result and the position after the deciding byte, or indeterminate and end.
    static std::tuple<result_type, const char*> parse(request_header_t& req, const char* begin,
                                                      const char* end);

    // One step of the header state machine.
    static result_type consume(request_header_t& req, char input);

    // Copies the header part of in into out, parses the addresses and sets the
    // kind and its values. Never fails: a request that cannot be served gets
    // kind 0. With with_key, blocks while the key of an encrypted stream is
    // fetched (fetch_key); without, the caller fetches it.
    static void parse_request(request_header_t& out, const request_header_t& in, bool with_key = true);

    // The key of an encrypted play request (aes set): fetched from key_url into
    // aes_key; a key that cannot be had (or is shorter than 16 bytes) makes the
    // request kind 0. Blocks for the fetch.
    static void fetch_key(request_header_t& request);

private:
    static result_type consume_header(request_header_t& req, char input);
};

}  // namespace proxy
}  // namespace velquor
