/*
 * Reads HLS playlists line by line through line_reader, a cursor over a string_view that copies
 * nothing. split_tag, attribute and find_tag pick tags and attribute values out of lines.
 * parse_chunks and parse_bandwidths build on them, and get_aes_key chains two HTTP fetches with
 * find_tag and attribute. The vector overloads wrap the body in a view without copying, so the
 * vector must outlive the call.
 */
#include "proxy/hls_parser.hpp"

#include "proxy/http_client.hpp"
#include "proxy/log.hpp"
#include "proxy/reply.hpp"

#include <boost/lexical_cast.hpp>

#include <typeinfo>

namespace velquor {
namespace proxy {

const std::string hls_parser::EXT_X_ORIGIN = "#EXT-X-ORIGIN";
const std::string hls_parser::EXT_X_STREAM_INF = "#EXT-X-STREAM-INF";
const std::string hls_parser::EXT_X_KEY = "#EXT-X-KEY";

namespace {

// Walks the lines of a body; a "\r" before the "\n" is dropped, and so is one
// at the very end of the body.
class line_reader {
public:
    explicit line_reader(std::string_view body) : body_(body) {}

    // "a\r\nb" yields "a" then "b". "a\n" yields only "a", since pos_ then equals the size.
    // "a\n\n" yields "a" and "". An empty body yields no line.
    bool next(std::string_view& line) {
        if (pos_ >= body_.size()) return false;
        std::size_t end = body_.find('\n', pos_);
        if (end == std::string_view::npos) end = body_.size();
        line = body_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        return true;
    }

    // Looks at the next line without taking it.
    bool peek(std::string_view& line) const {
        // The copy holds only a view and an offset, so peeking leaves this reader's position
        // untouched.
        line_reader copy(*this);
        return copy.next(line);
    }

private:
    std::string_view body_;
    std::size_t pos_ = 0;
};

std::string_view view(const std::vector<char>& body) { return std::string_view(body.data(), body.size()); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// "#EXT-X-STREAM-INF:BANDWIDTH=800000" splits into "#EXT-X-STREAM-INF" and "BANDWIDTH=800000",
// while "#EXTM3U" gives an empty attribute list. Only the first colon splits, so attributes may
// hold colons, as URIs do.
bool hls_parser::split_tag(std::string_view line, std::string& tag, std::string& attributes) {
    if (line.empty() || line.front() != '#') return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        tag.assign(line);
        attributes.clear();
    } else {
        tag.assign(line.substr(0, colon));
        attributes.assign(line.substr(colon + 1));
    }
    return true;
}

// Names are matched exactly and case-sensitively after their surrounding blanks are trimmed.
// Values are not trimmed. The first match wins. For example, name CODECS in
// 'BANDWIDTH=1,CODECS="a,b"' gives "a,b". A quoted value with no closing quote runs to the end.
std::string hls_parser::attribute(std::string_view attributes, std::string_view name, const std::string& def) {
    std::size_t pos = 0;
    const std::size_t size = attributes.size();
    while (pos < size) {
        while (pos < size && is_blank(attributes[pos])) ++pos;
        const std::size_t name_begin = pos;
        while (pos < size && attributes[pos] != '=' && attributes[pos] != ',') ++pos;
        std::string_view current = attributes.substr(name_begin, pos - name_begin);
        while (!current.empty() && is_blank(current.back())) current.remove_suffix(1);
        // A bare name such as "FOO" or "FOO," is skipped. The step past it may move pos beyond
        // size, which ends the loop.
        if (pos >= size || attributes[pos] == ',') {
            // A name without a value.
            ++pos;
            continue;
        }
        ++pos;  // the "="
        std::string value;
        if (pos < size && attributes[pos] == '"') {
            const std::size_t close = attributes.find('"', pos + 1);
            const std::size_t end = close == std::string_view::npos ? size : close;
            value.assign(attributes.substr(pos + 1, end - pos - 1));
            pos = end;
            while (pos < size && attributes[pos] != ',') ++pos;
        } else {
            const std::size_t comma = attributes.find(',', pos);
            const std::size_t end = comma == std::string_view::npos ? size : comma;
            value.assign(attributes.substr(pos, end - pos));
            pos = end;
        }
        ++pos;  // the ","
        // The value is parsed before the comparison so that pos is already past this pair when the
        // scan goes on.
        if (current == name) return value;
    }
    return def;
}

std::string hls_parser::find_tag(std::string_view body, std::string_view tag, const std::string& def) {
    line_reader lines(body);
    std::string_view line;
    std::string line_tag;
    std::string attributes;
    while (lines.next(line))
        if (split_tag(line, line_tag, attributes) && line_tag == tag) return attributes;
    return def;
}

bool hls_parser::parse_chunks(std::string_view body, std::vector<std::string>& chunks, std::size_t max) {
    line_reader lines(body);
    std::string_view line;
    std::size_t found = 0;
    while (lines.next(line)) {
        // Lines are taken as written: one holding only blanks counts as a URI. chunks is appended
        // to and never cleared.
        if (line.empty() || line.front() == '#') continue;
        // The count is taken before the append. With max 2 and three URI lines, the third finds
        // found == 2 and returns false, with two stored.
        if (found++ == max) return false;
        chunks.emplace_back(line);
    }
    return true;
}

bool hls_parser::parse_chunks(const std::vector<char>& body, std::vector<std::string>& chunks, std::size_t max) {
    return parse_chunks(view(body), chunks, max);
}

bool hls_parser::parse_bandwidths(std::string_view body, std::vector<hls_variant>& variants, std::string& origin) {
    line_reader lines(body);
    std::string_view line;
    std::string tag;
    std::string attributes;
    while (lines.next(line)) {
        if (!split_tag(line, tag, attributes)) continue;
        if (tag == EXT_X_ORIGIN) {
            // A later "#EXT-X-ORIGIN" overwrites an earlier one.
            origin = attributes;
            continue;
        }
        if (tag != EXT_X_STREAM_INF) continue;

        const std::string text = attribute(attributes, "BANDWIDTH", std::string());
        std::uint64_t bandwidth = 0;
        try {
            // A missing or non-numeric BANDWIDTH fails the cast and leaves bandwidth at 0.
            bandwidth = boost::lexical_cast<std::uint64_t>(text);
        } catch (const boost::bad_lexical_cast&) {
            log("\n e Cast string to %s: %s (%s, %d)", typeid(std::uint64_t).name(), text.c_str(), "hls_parser.cpp",
                55);
        }

        // The URI is the next line that is not blank; a tag there means this
        // variant has none, and that tag is read in its own turn.
        std::string_view uri;
        bool found = false;
        // Empty lines are consumed. A tag is left in place, so the outer loop reads it in its own
        // turn. At the end of the body no variant is added.
        while (lines.peek(uri)) {
            if (uri.empty()) {
                lines.next(uri);
                continue;
            }
            if (uri.front() != '#') {
                lines.next(uri);
                found = true;
            }
            break;
        }
        if (found) variants.push_back(hls_variant{bandwidth, std::string(uri), std::string(line)});
        // The stop happens even when no URI was found. Variants listed after this one are never
        // read.
        if (bandwidth == 0) {
            log("\n w Can't get bandwidth size from playlist, use first bandwidth");
            break;
        }
    }
    return true;
}

bool hls_parser::parse_bandwidths(const std::vector<char>& body, std::vector<hls_variant>& variants,
                                  std::string& origin) {
    return parse_bandwidths(view(body), variants, origin);
}

std::string hls_parser::get_aes_key(const url& playlist) {
    response_t reply;
    // Only the playlist fetch has explicit timeouts and the size cap; the key fetch uses
    // http_get's defaults. Only positive statuses are logged.
    const int status = http_get(playlist, reply, std::string(), http_connect_timeout, http_total_timeout, nullptr,
                                max_playlist_size);
    if (status < 200 || status > 299) {
        if (status > 0) log("\n e AES key playlist answered %d: %s", status, playlist.to_string().c_str());
        return std::string();
    }

    // Only the first "#EXT-X-KEY" is used, and its METHOD is not checked.
    const std::string attributes = find_tag(view(reply.content), EXT_X_KEY, std::string());
    if (attributes.empty()) return std::string();
    const std::string uri = attribute(attributes, "URI", std::string());
    if (uri.empty()) return std::string();

    const url key_url = playlist.resolved(uri);
    response_t key_reply;
    const int key_status = http_get(key_url, key_reply);
    if (key_status < 200 || key_status > 299) {
        if (key_status > 0)
            log("\n e AES key request answered %d: %s", key_status, key_url.to_string().c_str());
        return std::string();
    }
    // A key longer than 16 bytes is returned whole.
    if (key_reply.content.size() < 16) {
        log("\n e AES key is too short (%zu bytes): %s", key_reply.content.size(), key_url.to_string().c_str());
        return std::string();
    }
    return std::string(key_reply.content.begin(), key_reply.content.end());
}

}  // namespace proxy
}  // namespace velquor
