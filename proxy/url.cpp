#include "proxy/url.hpp"

#include <cstddef>

namespace velquor {
namespace proxy {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decoding shared by every component. "%" takes the hex digits among the two
// characters after it; a truncated escape or one whose first character is no
// hex digit ends decoding. plus_is_blank is off for paths, where "+" is an
// ordinary character.
std::string decode(const std::string& text, bool plus_is_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_is_blank) {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size()) break;  // fewer than two characters follow
            const int high = hex_value(text[i + 1]);
            if (high < 0) break;
            const int low = hex_value(text[i + 2]);
            out += static_cast<char>(low < 0 ? high : high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Characters of a component that would change the meaning of a composed
// address, or break an HTTP request line, are written as %XX again.
enum class component { path, key, value, fragment };

bool must_encode(unsigned char c, component where) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#') return true;
    switch (where) {
        case component::path: return c == '?';
        case component::key: return c == '&' || c == '=' || c == '+';
        case component::value: return c == '&' || c == '+';
        case component::fragment: return c == '+';  // read back as a blank
    }
    return false;
}

std::string encode(const std::string& text, component where) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (must_encode(c, where)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Position of the "://" that ends a scheme, or npos. The text before it must
// be a scheme name (a letter, then letters, digits, "+", "-" or "."), so a
// relative target such as "/vqplay?url=http://..." is not taken for one.
std::size_t scheme_end(const std::string& text) {
    const std::size_t pos = text.find("://");
    if (pos == std::string::npos || pos == 0 || !is_alpha(text[0])) return std::string::npos;
    for (std::size_t i = 1; i < pos; ++i) {
        const char c = text[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::string::npos;
    }
    return pos;
}

// Splits "user@host:port" into the three fields; the user ends at the last "@". A bracketed IPv6 host keeps
// its brackets and its colons.
void parse_authority(const std::string& authority, url& u) {
    std::string host_port = authority;
    const std::size_t at = authority.rfind('@');  // the host holds no "@"
    if (at != std::string::npos) {
        u.user = authority.substr(0, at);
        host_port = authority.substr(at + 1);
    }
    std::size_t colon = std::string::npos;
    if (!host_port.empty() && host_port[0] == '[') {
        const std::size_t close = host_port.find(']');
        if (close != std::string::npos) {
            colon = host_port.find(':', close);
            if (colon != close + 1) colon = std::string::npos;
            if (colon == std::string::npos) {
                u.host = host_port;
                return;
            }
        }
    }
    if (colon == std::string::npos) colon = host_port.find(':');
    if (colon != std::string::npos) {
        u.host = host_port.substr(0, colon);
        u.port = host_port.substr(colon + 1);
    } else {
        u.host = host_port;
    }
}

// Path, query and fragment of a text that holds no scheme and authority.
void parse_path_part(const std::string& part, url& u) {
    std::string rest = part;
    const std::size_t hash = rest.find('#');  // the first "#" begins the fragment
    if (hash != std::string::npos) {
        u.fragment = decode(rest.substr(hash + 1), true);
        rest.erase(hash);
    }
    std::string query_text;
    const std::size_t question = rest.find('?');
    if (question != std::string::npos) {
        query_text = rest.substr(question + 1);
        rest.erase(question);
    }
    u.path = decode(rest, false);

    std::size_t start = 0;
    while (!query_text.empty() && start <= query_text.size()) {
        std::size_t amp = query_text.find('&', start);
        if (amp == std::string::npos) amp = query_text.size();
        const std::string piece = query_text.substr(start, amp - start);
        const std::size_t eq = piece.find('=');
        // A piece without a key ("&&", "=v", a key that decodes to nothing)
        // names nothing: it could not be written back.
        std::string key = decode(piece.substr(0, eq), true);
        if (!key.empty()) u.query[key] = eq == std::string::npos ? std::string() : decode(piece.substr(eq + 1), true);
        start = amp + 1;
    }
}

// Removes "." and ".." segments from an absolute path.
std::string remove_dot_segments(const std::string& path) {
    if (path.find("/.") == std::string::npos) return path;
    std::string input = path;
    std::string output;
    while (!input.empty()) {
        if (input.compare(0, 3, "../") == 0) {
            input.erase(0, 3);
        } else if (input.compare(0, 2, "./") == 0) {
            input.erase(0, 2);
        } else if (input.compare(0, 3, "/./") == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.compare(0, 4, "/../") == 0 || input == "/..") {
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const std::size_t last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
            if (next == std::string::npos) next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

}  // namespace

std::string percent_decode(const std::string& text) {
    return decode(text, true);
}

std::string percent_encode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alpha(ch) || is_digit(ch) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

url::url(const std::string& text) {
    if (text.empty()) return;
    const std::size_t scheme_pos = scheme_end(text);
    if (scheme_pos == std::string::npos) {
        parse_path_part(text, *this);
        return;
    }
    scheme = text.substr(0, scheme_pos);
    const std::size_t authority_start = scheme_pos + 3;
    // The authority ends where the path, the query or the fragment begins.
    std::size_t authority_end = text.find_first_of("/?#", authority_start);
    if (authority_end == std::string::npos) authority_end = text.size();
    parse_authority(text.substr(authority_start, authority_end - authority_start), *this);
    if (authority_end < text.size()) parse_path_part(text.substr(authority_end), *this);
}

std::string url::to_string() const {
    std::string out;
    if (!scheme.empty()) out += scheme + "://";
    if (!user.empty()) out += user + "@";
    if (!host.empty() || !port.empty()) out += host_port();
    if (!out.empty()) return out + path_and_query();
    // A bare path that begins like "name://" is written with "%3A", so that it
    // is not read back as a scheme.
    out = path_and_query();
    const std::size_t colon = scheme_end(out);
    if (colon != std::string::npos) out.replace(colon, 1, "%3A");
    return out;
}

std::string url::host_port() const {
    return port.empty() ? host : host + ":" + port;
}

std::string url::path_and_query() const {
    std::string out = encode(path, component::path);
    if (!query.empty()) out += "?" + query_string();
    if (!fragment.empty()) out += "#" + encode(fragment, component::fragment);
    return out;
}

std::string url::query_string() const {
    std::string out;
    for (const auto& entry : query) {
        if (!out.empty()) out += '&';
        out += encode(entry.first, component::key);
        if (!entry.second.empty()) out += "=" + encode(entry.second, component::value);
    }
    return out;
}

bool url::has_param(const std::string& key) const {
    return query.find(key) != query.end();
}

std::string url::param(const std::string& key, const std::string& def) const {
    const auto it = query.find(key);
    return it == query.end() ? def : it->second;
}

std::string url::take_param(const std::string& key, const std::string& def) {
    const auto it = query.find(key);
    if (it == query.end()) return def;
    std::string value = std::move(it->second);
    query.erase(it);
    return value;
}

void url::erase_params(const std::vector<std::string>& keys) {
    for (const auto& key : keys) query.erase(key);
}

std::string url::extension() const {
    const std::size_t slash = path.rfind('/');
    const std::size_t element = slash == std::string::npos ? 0 : slash + 1;
    const std::string last = path.substr(element);
    if (last == "." || last == "..") return std::string();
    const std::size_t dot = last.rfind('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

std::string url::path_without_extension() const {
    return path.substr(0, path.size() - extension().size());
}

std::string url::directory() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void url::replace_extension(const std::string& ext) {
    path = path_without_extension() + ext;
}

void url::resolve(const std::string& reference) {
    if (scheme_end(reference) != std::string::npos) {
        *this = url(reference);
        return;
    }
    if (reference.compare(0, 2, "//") == 0) {
        // Scheme-relative: the authority and everything after it come from the reference.
        url other(scheme.empty() ? "http:" + reference : scheme + ":" + reference);
        other.scheme = scheme;
        *this = std::move(other);
        path = remove_dot_segments(path);
        return;
    }
    if (reference.empty()) {
        // The same document.
        fragment.clear();
        return;
    }
    url ref;
    parse_path_part(reference, ref);
    if (reference[0] == '/') {
        path = remove_dot_segments(ref.path);
        query = std::move(ref.query);
    } else if (reference[0] == '?') {
        query = std::move(ref.query);
    } else if (reference[0] != '#') {
        std::string base = directory();
        // Below an authority (even an empty one) a path begins with "/".
        if (base.empty() && (!host.empty() || !scheme.empty())) base = "/";
        path = remove_dot_segments(base + ref.path);
        query = std::move(ref.query);
    }
    fragment = std::move(ref.fragment);
}

url url::resolved(const std::string& reference) const {
    url copy(*this);
    copy.resolve(reference);
    return copy;
}

}  // namespace proxy
}  // namespace velquor
