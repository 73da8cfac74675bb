#pragma once
// Address value: request targets, stream addresses, playlist, key and
// upstream addresses. Path, query keys and values and fragment are held
// percent-decoded; the query is a map, so a composed query lists its keys
// once each, in byte-wise order.
#include <map>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

class url {
public:
    std::string scheme;    // without "://"
    std::string user;      // user information, without the at sign
    std::string host;
    std::string port;      // digits as written; empty when none was given
    std::string path;      // decoded; begins with "/" when the text had a path
    std::map<std::string, std::string> query;  // decoded keys and values
    std::string fragment;  // decoded, without "#"

    url() = default;
    url(const std::string& text);  // implicit: addresses are built from text

    // The whole address. Decoded fields are written back as they are, except
    // the bytes that would change the address's meaning or break a request
    // line: controls, blank, bytes from 0x7F on, "%" and "#" everywhere, "?" in
    // the path, "&" and "+" in query keys and values, "=" in query keys.
    std::string to_string() const;
    // host, and ":" + port when a port is set.
    std::string host_port() const;
    // path, "?" + query text when the query is not empty, "#" + fragment when set.
    std::string path_and_query() const;
    // key[=value] pairs joined by "&", in key order; "=" only for non-empty values.
    std::string query_string() const;

    bool has_param(const std::string& key) const;
    std::string param(const std::string& key, const std::string& def = std::string()) const;
    // Returns the value (or def) and removes the key from the query.
    std::string take_param(const std::string& key, const std::string& def = std::string());
    void erase_params(const std::vector<std::string>& keys);

    // From the last "." of the last path element, dot included; empty when
    // that element has no dot or is "." or "..".
    std::string extension() const;
    std::string path_without_extension() const;
    // path up to and including its last "/"; empty when it has none.
    std::string directory() const;
    // Replaces the extension of path by ext (which carries its dot); appends
    // it when path has none.
    void replace_extension(const std::string& ext);

    // Resolves a reference against this address in place:
    //  - "scheme://..."  replaces everything;
    //  - "//host/..."    keeps the scheme, takes authority, path, query, fragment;
    //  - "/a/b"          replaces path, query and fragment (absolute path);
    //  - "?q"            keeps the path, replaces query and fragment;
    //  - "#f"            keeps path and query, replaces the fragment;
    //  - ""              keeps path and query, drops the fragment;
    //  - anything else   is taken relative to directory().
    // "." and ".." segments of the resulting path are removed.
    void resolve(const std::string& reference);
    url resolved(const std::string& reference) const;
};

// Percent-decoding: "+" is a blank, "%XX" a byte; decoding stops at a
// truncated or malformed escape and keeps what was decoded before it.
std::string percent_decode(const std::string& text);

// Percent-encoding: A-Z a-z 0-9 - _ . ~ stay, every other byte becomes %XX
// (upper-case hex digits).
std::string percent_encode(const std::string& text);

}  // namespace proxy
}  // namespace velquor
