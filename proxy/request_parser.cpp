/*
 * Reads an HTTP request header one byte at a time, then classifies the request by the prefix of
 * its target. parse feeds bytes to consume, whose state is kept in the record, so a header may
 * arrive over several reads; the header-line states go to consume_header. After parse reports
 * good, parse_request builds a fresh record, picks the kind and, for play requests, reads the
 * stream address's parameters in classify_play. An encrypted stream's key comes from a
 * process-wide fetcher replaced under fetcher_mutex, and it is fetched in fetch_key, inside
 * parse_request or later by the caller.
 */
#include "proxy/request_parser.hpp"

#include "proxy/hls_parser.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

#include "proxy/config.hpp"
#include "proxy/log.hpp"

namespace velquor {
namespace proxy {

namespace {

std::mutex fetcher_mutex;
// The key of an encrypted stream comes from its key playlist.
aes_key_fetcher fetcher = [](const url& playlist) { return hls_parser::get_aes_key(playlist); };

// A copy is returned under the lock, so the blocking fetch runs unlocked and is not disturbed by
// set_aes_key_fetcher.
aes_key_fetcher current_fetcher() {
    std::lock_guard<std::mutex> guard(fetcher_mutex);
    return fetcher;
}

// Version numbers beyond this are refused rather than overflowing.
constexpr int MAX_VERSION_NUMBER = 999;

// Bytes arrive as values 0 to 255, so bytes above 127 are neither chars nor controls: they are
// refused in tokens but kept in the target and in header values.
bool is_char(int c) { return c >= 0 && c <= 127; }
bool is_ctl(int c) { return (c >= 0 && c <= 31) || c == 127; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

bool is_tspecial(int c) {
    switch (c) {
        case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
        case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{':
        case '}': case ' ': case '\t':
            return true;
        default:
            return false;
    }
}

bool is_token(int c) { return is_char(c) && !is_ctl(c) && !is_tspecial(c); }

bool add_digit(int& number, int c) {
    // Refuses before overflowing: with number 99 and digit 9, (999 - 9) / 10 is 99, so 999 passes;
    // from 100 on, any further digit is refused.
    if (number > (MAX_VERSION_NUMBER - (c - '0')) / 10) return false;
    number = number * 10 + (c - '0');
    return true;
}

// The one byte a state accepts: on it the parser moves to next.
request_parser::result_type expect(request_header_t& req, int c, char wanted, parser_state next) {
    if (c != static_cast<unsigned char>(wanted)) return request_parser::bad;
    req.state = next;
    return request_parser::indeterminate;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Whole-text decimal conversion with one optional sign. A negative text does
// not convert to an unsigned target; out-of-range values do not convert.
template <class T>
bool to_number(const std::string& text, T& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    using U = unsigned long long;
    // limit is the largest magnitude allowed: with a minus sign it is max + 1 for a signed T and
    // zero for an unsigned one, so "-0" gives 0 and "-1" fails. An empty or sign-only text has
    // already failed above.
    const U limit = negative ? (std::numeric_limits<T>::is_signed
                                    ? static_cast<U>(std::numeric_limits<T>::max()) + 1
                                    : 0)
                             : static_cast<U>(std::numeric_limits<T>::max());
    U value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(static_cast<unsigned char>(text[i]))) return false;
        const U digit = static_cast<U>(text[i] - '0');
        // For std::int64_t without a sign, limit is 9223372036854775807: after 922337203685477580,
        // a last digit of 7 passes and 8 fails.
        if (value > limit / 10 || (value == limit / 10 && digit > limit % 10)) return false;
        value = value * 10 + digit;
    }
    if (negative) {
        // The minimum's magnitude does not fit in long long, so value - 1 is negated and 1
        // subtracted: "-9223372036854775808" yields the int64 minimum.
        out = value == 0 ? T(0) : static_cast<T>(-static_cast<long long>(value - 1) - 1);
    } else {
        out = static_cast<T>(value);
    }
    return true;
}

// Reads a numeric query value; the key is removed only when it converts.
template <class T>
T take_number(url& u, const std::string& key) {
    T value = 0;
    const auto it = u.query.find(key);
    // A missing key and a value that does not convert both give 0, just as an explicit "0" does;
    // on failure the key stays in the query.
    if (it == u.query.end() || !to_number(it->second, value)) return 0;
    u.query.erase(it);
    return value;
}

template <class T>
std::string type_name() {
    int status = 0;
    // __cxa_demangle allocates with malloc, hence std::free as deleter; when demangling fails, the
    // mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
}

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Example: "1500.0.800" gives 800, 1500. Zeros are dropped, and a piece that is not a number (an
// empty one from a stray dot too) is logged and skipped. Duplicates are kept, and the list is
// sorted ascending.
std::vector<std::uint64_t> parse_band_list(const std::string& text) {
    std::vector<std::uint64_t> bands;
    std::size_t start = 0;
    // The <= also reads the piece after the last dot, even an empty one; start then becomes size()
    // + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        const std::string piece = text.substr(start, dot - start);
        std::uint64_t band = 0;
        if (!to_number(piece, band)) {
            log("\n e Cast string to %s: %s (%s, %d)", type_name<std::uint64_t>().c_str(),
                piece.c_str(), base_name(__FILE__), 354);
        } else if (band != 0) {
            bands.push_back(band);
        }
        start = dot + 1;
    }
    std::sort(bands.begin(), bands.end());
    return bands;
}

std::string fetch_aes_key(const url& key_url) {
    const aes_key_fetcher f = current_fetcher();
    // No fetcher, or one throwing a std::exception (which is logged), gives an empty key, which
    // fetch_key refuses; other exceptions propagate.
    if (!f) return std::string();
    try {
        return f(key_url);
    } catch (const std::exception& e) {
        log_exception("SERVER", "parse_request", e);
        return std::string();
    }
}

void classify_play(request_header_t& r) {
    r.stream_url = url(r.request_url.param("url"));
    // A "prot" parameter starting with "hls" or "ts" overrides the kind taken from the path; any
    // other value leaves it.
    r.kind = starts_with(r.uri, HLS_PLAY_PATH) ? request_kind::hls_play : request_kind::ts_play;
    const std::string prot = r.stream_url.take_param("prot");
    if (starts_with(prot, "hls")) {
        r.kind = request_kind::hls_play;
    } else if (starts_with(prot, "ts")) {
        r.kind = request_kind::ts_play;
    }

    url& s = r.stream_url;
    // Chunks are fetched over HTTP: any other scheme is not fetched at all.
    std::string scheme = s.scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") {
        r.kind = request_kind::not_served;
        log("\n e Not found type request for '%s'", s.scheme.c_str());
        return;
    }
    r.chunk = take_number<std::uint64_t>(s, "chunk");
    // With a non-zero chunk, shift stays 0 and its key is left in the stream address.
    r.shift = r.chunk != 0 ? 0 : take_number<std::int64_t>(s, "shift");
    r.end = take_number<std::uint64_t>(s, "end");
    r.vod = r.end != 0 && r.chunk != 0;
    // chunk > end is tested first, so end - chunk cannot wrap. With chunk 100, an end of 100099
    // spans 99999 and is served, while 100100 is refused.
    if (r.vod && (r.chunk > r.end || r.end - r.chunk >= max_programme_chunks)) {
        r.kind = request_kind::not_served;
        log("\n e Error: chunk range %llu-%llu is not a programme!", static_cast<unsigned long long>(r.chunk),
            static_cast<unsigned long long>(r.end));
        return;
    }

    r.user = s.take_param("user");
    r.token = s.take_param("token");
    r.tracker = s.take_param("tracker");

    std::string bands = s.take_param("bands");
    // "bandwidth" is a fallback for an absent or empty "bands"; with no non-zero number in either,
    // the request is not served.
    if (bands.empty()) bands = s.take_param("bandwidth");
    if (!bands.empty()) r.bandwidths = parse_band_list(bands);
    if (r.bandwidths.empty()) {
        r.kind = request_kind::not_served;
        log("\n e Error: bandwidth is not set!");
        return;
    }

    r.aes = starts_with(s.take_param("enc"), "aes");
    if (r.aes) {
        // The key address is rebuilt from the request's "url" parameter, not from stream_url; its
        // bandwidth is the lowest band, e.g. 800 for bands "1500.800".
        r.key_url = url(r.request_url.param("url"));
        r.key_url.replace_extension(".m3u8");
        r.key_url.take_param("bands");
        r.key_url.query["bandwidth"] = std::to_string(r.bandwidths.front());
    }

    const std::string first = s.take_param("first");
    // Only prefixes count; anything else, an absent value included, gives FIRST_BY_RATE.
    r.first = starts_with(first, "high") ? FIRST_HIGHEST
              : starts_with(first, "low") ? FIRST_LOWEST
                                          : FIRST_BY_RATE;

    const std::string path = s.path_without_extension();
    r.stream_path = path.empty() ? std::string() : path.substr(1);
}

}  // namespace

void request_parser::fetch_key(request_header_t& r) {
    // Unencrypted or already refused requests are returned without a fetch.
    if (!r.aes || r.kind == request_kind::not_served) return;
    r.aes_key = fetch_aes_key(r.key_url);
    // AES-128 needs 16 key bytes: a shorter key cannot decrypt the stream.
    if (r.aes_key.size() < 16) {
        r.kind = request_kind::not_served;
        log("\n e Error: can't get AES key (%s)!", r.key_url.to_string().c_str());
    }
}

void set_aes_key_fetcher(aes_key_fetcher f) {
    std::lock_guard<std::mutex> guard(fetcher_mutex);
    fetcher = std::move(f);
}

std::tuple<request_parser::result_type, const char*> request_parser::parse(request_header_t& req,
                                                                           const char* begin,
                                                                           const char* end) {
    // Returns at the deciding byte so the caller keeps the bytes after the header; on
    // indeterminate, the caller feeds the next read to the same record.
    while (begin != end) {
        const result_type result = consume(req, *begin++);
        if (result != indeterminate) return std::make_tuple(result, begin);
    }
    return std::make_tuple(indeterminate, begin);
}

request_parser::result_type request_parser::consume(request_header_t& req, char input) {
    using st = parser_state;
    const int c = static_cast<unsigned char>(input);
    switch (req.state) {
        case st::method_start:
            if (!is_token(c)) return bad;
            req.method.push_back(input);
            req.state = st::method;
            return indeterminate;
        case st::method:
            if (c == ' ') {
                req.state = st::uri;
                return indeterminate;
            }
            if (!is_token(c)) return bad;
            req.method.push_back(input);
            return indeterminate;
        case st::uri_start:
            if (is_ctl(c)) return bad;
            req.uri.push_back(input);
            req.state = st::uri;
            return indeterminate;
        case st::uri:
            // The target ends at the first space and is kept as sent.
            if (c == ' ') {
                req.state = st::http_h;
                return indeterminate;
            }
            if (is_ctl(c)) return bad;
            req.uri.push_back(input);
            return indeterminate;
        case st::http_h:
            return expect(req, c, 'H', st::http_t1);
        case st::http_t1:
            return expect(req, c, 'T', st::http_t2);
        case st::http_t2:
            return expect(req, c, 'T', st::http_p);
        case st::http_p:
            return expect(req, c, 'P', st::http_slash);
        case st::http_slash:
            if (c != '/') return bad;
            req.http_version_major = 0;
            req.http_version_minor = 0;
            req.state = st::major_start;
            return indeterminate;
        case st::major_start:
            if (!is_digit(c) || !add_digit(req.http_version_major, c)) return bad;
            req.state = st::major;
            return indeterminate;
        case st::major:
            if (c == '.') {
                req.state = st::minor_start;
                return indeterminate;
            }
            if (!is_digit(c) || !add_digit(req.http_version_major, c)) return bad;
            return indeterminate;
        case st::minor_start:
            if (!is_digit(c) || !add_digit(req.http_version_minor, c)) return bad;
            req.state = st::minor;
            return indeterminate;
        case st::minor:
            // '\r' must follow the minor digits directly, so "HTTP/1" or a trailing space makes
            // the request bad.
            if (c == '\r') {
                req.state = st::request_line_lf;
                return indeterminate;
            }
            if (!is_digit(c) || !add_digit(req.http_version_minor, c)) return bad;
            return indeterminate;
        case st::request_line_lf:
        case st::header_lf:
            return expect(req, c, '\n', st::header_line_start);
        default:
            return consume_header(req, input);
    }
}

// The states of the header lines and the block's end.
request_parser::result_type request_parser::consume_header(request_header_t& req, char input) {
    using st = parser_state;
    const int c = static_cast<unsigned char>(input);
    switch (req.state) {
        case st::header_line_start:
            if (c == '\r') {
                req.state = st::block_lf;
                return indeterminate;
            }
            // A line starting with space or tab, after a header, continues the last one: its
            // stored value is reloaded and extended, so "X: a\r\n  b\r\n" leaves X as "a b".
            if (!req.headers.empty() && (c == ' ' || c == '\t')) {
                // A continuation line extends the value of the header before it.
                req.header_name = req.last_header_name;
                req.header_value = req.headers[req.header_name];
                req.state = st::header_continuation;
                return indeterminate;
            }
            if (!is_token(c)) return bad;
            req.header_name.push_back(input);
            req.state = st::header_name;
            return indeterminate;
        case st::header_continuation:
            if (c == ' ' || c == '\t') return indeterminate;
            // A blank-only continuation line leaves the stored value unchanged.
            if (c == '\r') {
                req.header_name.clear();
                req.header_value.clear();
                req.state = st::header_lf;
                return indeterminate;
            }
            if (is_ctl(c)) return bad;
            if (!req.header_value.empty()) req.header_value.push_back(' ');
            req.header_value.push_back(input);
            req.state = st::header_value;
            return indeterminate;
        case st::header_name:
            if (c == ':') {
                req.state = st::header_space;
                return indeterminate;
            }
            if (!is_token(c)) return bad;
            req.header_name.push_back(input);
            return indeterminate;
        case st::header_space:
            // Exactly one space must follow the colon: "Host:x" is bad, and any further spaces
            // become part of the value.
            return expect(req, c, ' ', st::header_value);
        case st::header_value:
            if (c == '\r') {
                // A repeated name overwrites the earlier value; header_name is cleared after the
                // move below because a moved-from string's content is unspecified.
                req.headers[req.header_name] = req.header_value;
                req.last_header_name = std::move(req.header_name);
                req.header_name.clear();
                req.header_value.clear();
                req.state = st::header_lf;
                return indeterminate;
            }
            // Tab is a control byte, so a value containing a tab is bad.
            if (is_ctl(c)) return bad;
            req.header_value.push_back(input);
            return indeterminate;
        case st::block_lf:
            return c == '\n' ? good : bad;
        default:
            return bad;
    }
}

void request_parser::parse_request(request_header_t& out, const request_header_t& in, bool with_key) {
    // A fresh record leaves every classification field at its default; in is read completely
    // before out is assigned, so both may be one object.
    auto record = std::make_unique<request_header_t>();
    request_header_t& r = *record;
    r.method = in.method;
    r.uri = in.uri;
    r.http_version_major = in.http_version_major;
    r.http_version_minor = in.http_version_minor;
    r.header_name = in.header_name;
    r.header_value = in.header_value;
    r.headers = in.headers;
    r.state = in.state;
    r.last_header_name = in.last_header_name;

    r.kind = request_kind::not_served;
    r.request_url = url(r.uri);

    // The first matching prefix decides, so the order of these tests matters where one prefix
    // begins another; a target matching none is relayed.
    if (starts_with(r.uri, "/vqstatus")) {
        r.kind = request_kind::status;
        r.clear = starts_with(r.uri, "/vqstatus?clear");
    } else if (starts_with(r.uri, CHUNK_PLAYLIST_PATH)) {
        r.kind = request_kind::chunk_playlist;
    } else if (starts_with(r.uri, CHUNK_PATH)) {
        r.kind = request_kind::chunk;
        if (!to_number(r.request_url.param("num"), r.num)) r.num = 0;
    } else if (starts_with(r.uri, TORRENT_PATH)) {
        r.kind = request_kind::torrent;
    } else if (starts_with(r.uri, PLAY_PATH)) {
        classify_play(r);
        // Without with_key, an encrypted request stays a play request with an empty aes_key until
        // the caller runs fetch_key.
        if (with_key) fetch_key(r);
    } else {
        r.kind = request_kind::relay;
        r.vqproxy = r.request_url.take_param("vqproxy");
        r.vquseragent = r.request_url.take_param("vquseragent");
    }
    out = std::move(r);
}

}  // namespace proxy
}  // namespace velquor
