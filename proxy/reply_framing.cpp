/*
 * Works out from an upstream reply's method, status and headers how its body is delimited, then
 * tracks body bytes as they arrive to find the end and decide whether the connection can be
 * reused. of() picks the kind once, and limit() bounds reads. consume() counts bytes and, for
 * chunked bodies, runs a byte-by-byte state machine that carries on across calls. closed() settles
 * bodies that end with the connection. remaining_, step_ and digits_ carry the parse state between
 * consume calls.
 */
#include "proxy/reply_framing.hpp"

#include "proxy/http_wire.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <cctype>

namespace velquor {
namespace proxy {

namespace {

std::string header_of(const response_t& head, const char* name) {
    const std::string* found = http_wire::find_header(head, name);
    // Values are trimmed and lowercased, so "CHUNKED " compares as "chunked".
    return found ? boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(*found)) : std::string();
}

// "123" in full, nothing else; false otherwise.
bool parse_length(const std::string& text, std::uint64_t& out) {
    // A limit of 19 digits keeps value*10 within uint64_t: nineteen nines is about 1e19, below
    // 2^64 (about 1.8e19).
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out = value;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

reply_framing reply_framing::of(const std::string& method, const std::string& status_line, const response_t& head,
                                bool kept_alive) {
    reply_framing f;
    const std::string connection = header_of(head, "Connection");
    const std::string encoding = header_of(head, "Transfer-Encoding");
    const bool one_one = boost::algorithm::starts_with(status_line, "HTTP/1.1");
    // HTTP/1.1 stays open unless Connection mentions close; other versions stay open only when it
    // mentions keep-alive. Because this is a substring search, "keep-alive, close" under 1.1
    // counts as close.
    const bool stays = one_one ? connection.find("close") == std::string::npos
                               : connection.find("keep-alive") != std::string::npos;
    std::uint64_t length = 0;
    const int code = head.status;
    // These replies end at once with no body, whatever their headers say.
    if (method == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304) {
        f.kind_ = kind::empty;
        f.ended_ = true;
    } else if (!encoding.empty()) {
        // Only "chunked" alone is followed; any other coding is read to the close.
        f.kind_ = encoding == "chunked" && one_one ? kind::chunked : kind::until_close;
    } else if (const std::string* text = http_wire::find_header(head, "Content-Length")) {
        // Transfer-Encoding takes precedence over Content-Length. A length that does not parse,
        // such as "12a" or "-1", leaves the default until_close.
        if (parse_length(boost::algorithm::trim_copy(*text), length)) {
            f.kind_ = kind::length;
            f.remaining_ = length;
            f.ended_ = length == 0;
        }
    }
    // An until-close body uses up the connection and is never reusable; reusable() further
    // requires that the body ended.
    f.reusable_ = kept_alive && stays && f.kind_ != kind::until_close;
    return f;
}

std::size_t reply_framing::limit(std::size_t n) const {
    // With 30 bytes remaining, limit(64) gives 30. Chunked and until-close bodies pass n through
    // because only consume finds their end.
    if (kind_ == kind::length) return static_cast<std::size_t>(std::min<std::uint64_t>(n, remaining_));
    if (kind_ == kind::empty) return 0;
    return n;
}

std::size_t reply_framing::consume(const char* data, std::size_t n) {
    if (n == 0) return 0;
    // An until-close body is ended only by closed(), so it still claims everything; the other
    // kinds claim nothing once ended.
    if (ended_) {
        reusable_ = false;  // bytes after the end
        return kind_ == kind::until_close ? n : 0;
    }
    switch (kind_) {
    case kind::until_close:
        return n;
    case kind::length: {
        const std::size_t take = limit(n);
        remaining_ -= take;
        ended_ = remaining_ == 0;
        // Bytes past the declared length belong to no reply, so the connection cannot be reused.
        if (take < n) reusable_ = false;
        return take;
    }
    case kind::chunked:
        return consume_chunked(data, n);
    case kind::empty:
        break;
    }
    return 0;
}

void reply_framing::closed() {
    // The close itself marks the end of an until-close body; for the other kinds, a close before
    // the end leaves the body cut short.
    if (!ended_) reusable_ = false;
    if (kind_ == kind::until_close) ended_ = true;
}

std::size_t reply_framing::broken(std::size_t n) {
    // Switching to until_close makes later consume calls pass every byte through and lets closed()
    // end the body.
    kind_ = kind::until_close;
    reusable_ = false;
    // Returning n counts the whole buffer, including the bytes already parsed, as part of this
    // reply.
    return n;
}

// Follows the chunk sizes, their lines and the trailer; the bytes themselves
// are passed on untouched. A chunk line that does not parse ends the framing:
// the body is then read to the close.
std::size_t reply_framing::consume_chunked(const char* data, std::size_t n) {
    std::size_t i = 0;
    while (i < n && !ended_) {
        const char c = data[i];
        switch (step_) {
        case step::data: {
            // Chunk data is skipped in one step; continue bypasses the ++i at the loop's end
            // because i has already moved by take.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, remaining_));
            remaining_ -= take;
            i += take;
            if (remaining_ == 0) step_ = step::data_cr;
            continue;
        }
        case step::size: {
            const int v = hex_value(c);
            // Up to 15 hex digits keeps remaining_ below 2^60; "1A" gives 26. A sixteenth digit
            // falls through to broken.
            if (v >= 0 && digits_ < 15) {
                remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
                ++digits_;
            } else if (digits_ > 0 && (c == ';' || c == ' ' || c == '\t')) {
                step_ = step::extension;
            } else if (digits_ > 0 && c == '\r') {
                step_ = step::size_end;
            } else {
                return broken(n);
            }
            break;
        }
        case step::extension:
            if (c == '\r') step_ = step::size_end;
            break;
        case step::size_end:
            if (c != '\n') return broken(n);
            digits_ = 0;
            // A size of 0 marks the last chunk: "0\r\n\r\n" goes through trailer and last_lf, then
            // ends.
            step_ = remaining_ == 0 ? step::trailer : step::data;
            break;
        case step::data_cr:
            if (c != '\r') return broken(n);
            step_ = step::data_lf;
            break;
        case step::data_lf:
            if (c != '\n') return broken(n);
            step_ = step::size;
            break;
        case step::trailer:  // at the start of a trailer line
            // A line that starts with CR ends the trailer; any other line is a trailer header,
            // skipped up to its LF.
            step_ = c == '\r' ? step::last_lf : step::trailer_text;
            break;
        case step::trailer_text:
            if (c == '\n') step_ = step::trailer;
            break;
        case step::last_lf:
            if (c != '\n') return broken(n);
            ended_ = true;
            break;
        }
        ++i;
    }
    // Bytes left after the end are not counted, so the caller sees they belong to no reply.
    if (i < n) reusable_ = false;  // bytes after the last chunk
    return i;
}

}  // namespace proxy
}  // namespace velquor
