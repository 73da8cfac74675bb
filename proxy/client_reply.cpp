/*
 * Parsing helpers for upstream replies: host and port splitting, and a strict unsigned decimal
 * reader used by the length and chunk-naming checks. Also here are the Content-Disposition
 * file-name extraction and the match condition that ends the header read. check_chunk_naming
 * prefers the number in the reply's file name and falls back to the requested one. It flags the
 * reply when neither is usable or the length is missing.
 */
#include "proxy/client_reply.hpp"

#include "proxy/http_wire.hpp"
#include "proxy/log.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <vector>

namespace velquor {
namespace proxy {

void split_host_port(const std::string& text, std::string& host, std::string& port) {
    host = text;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        // For "[::1]:8080" close is 4, so host is "::1" and port "8080"; without a closing bracket
        // host is the rest of the text and port stays as it was.
        host = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && text.size() > close + 2 && text[close + 1] == ':')
            port = text.substr(close + 2);
        return;
    }
    std::vector<std::string> parts;
    // Compressed tokens split "host::80" into host and 80; "host:" gives an empty second part,
    // which leaves port unchanged.
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(":"), boost::algorithm::token_compress_on);
    if (parts.size() >= 2) {
        host = parts[0];
        if (!parts[1].empty()) port = parts[1];
    }
}

bool parse_u64(const std::string& text, std::uint64_t& value) {
    // Twenty digits is the most a 64-bit value can have; the per-digit test still rejects values
    // above its maximum.
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so v * 10 + digit can never wrap.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

std::uint64_t content_length_of(const response_t& reply) {
    std::uint64_t length = 0;
    if (const std::string* found = http_wire::find_header(reply, "Content-Length")) {
        const std::string text = boost::algorithm::trim_copy(*found);
        if (!parse_u64(text, length)) {
            log("\n e Cast string to %s: %s (%s, %d)", "unsigned long", text.c_str(), "async_client.cpp", __LINE__);
            return 0;
        }
    }
    return length;
}

std::string disposition_file_name(const std::string& value) {
    static const char key[] = "filename=";
    const auto range = boost::algorithm::ifind_first(value, key);
    if (range.empty()) return std::string();
    const std::size_t start = static_cast<std::size_t>(range.end() - value.begin());
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string name = boost::algorithm::trim_copy(value.substr(start, end - start));
    // Only a pair of quotes around the whole name is stripped: "a.ts" in quotes becomes a.ts,
    // while a lone quote is kept.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name;
}

std::pair<header_block_end::iterator, bool> header_block_end::operator()(iterator begin, iterator end) const {
    if (end - begin >= 2 && begin[0] == '\r' && begin[1] == '\n') return {begin + 2, true};
    static const char marker[] = "\r\n\r\n";
    const iterator found = std::search(begin, end, marker, marker + 4);
    if (found != end) return {found + 4, true};
    return {begin, false};  // look again from the start with more bytes
}

chunk_naming check_chunk_naming(const std::string& name, const response_t& reply, std::uint64_t content_length) {
    chunk_naming result;
    std::uint64_t initial = 0;
    if (!parse_u64(name, initial)) return result;  // not a chunk download

    const std::string* disposition = http_wire::find_header(reply, "Content-Disposition");
    const std::string file = disposition ? disposition_file_name(*disposition) : std::string();
    const std::size_t dot = file.find('.');
    if (!file.empty() && dot != std::string::npos) {
        const std::string digits = file.substr(0, dot);
        std::uint64_t number = 0;
        if (parse_u64(digits, number))
            result.number = number;
        else
            log("\n e Cast string to %s: %s (%s, %d)", "unsigned long", digits.c_str(), "async_client.cpp", __LINE__);
    }
    if (result.number == 0) {
        // The requested number is used only when it is nonzero and a length was given: file "x.ts"
        // fails to parse (logged), so with request 7 and length 1000 the number becomes 7.
        if (initial != 0 && content_length != 0) {
            log("\n w Warning: header of chunks is corrupt! Use init chunks number.");
            result.number = initial;
        } else {
            result.corrupt = true;
        }
    } else if (content_length == 0) {
        result.corrupt = true;
    }
    return result;
}

}  // namespace proxy
}  // namespace velquor
