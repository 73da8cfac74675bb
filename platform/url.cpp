/*
 * Splits an address text into the Url parts, joins them back, and resolves a relative reference
 * against a base Url. parse() first vets every byte, then peels off, in order, the scheme, the
 * fragment, the query and an authority, and keeps the rest as the path. resolve() reuses parse()
 * on the reference and merges paths through removeDotSegments. Nothing is decoded, so percent
 * escapes pass through unchanged.
 */
#include "platform/url.hpp"

#include <cctype>
#include <cstring>
#include <vector>

namespace velquor {
namespace platform {

namespace {

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool allowedByte(unsigned char c) {
    // Space, control bytes and every byte from 0x7F up are refused, so non-ASCII text must arrive
    // already percent-escaped.
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::strchr("\"<>\\^`{|}", c) == nullptr;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Each step either moves one leading segment from input to output or drops a dot segment. Example:
// "/a/b/../c" copies "/a" and "/b", then "/../c" becomes "/c" and cuts output back to "/a", giving
// "/a/c".
std::string removeDotSegments(std::string input) {
    std::string output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) {
            input.erase(0, 3);
        } else if (input.rfind("./", 0) == 0) {
            input.erase(0, 2);
        } else if (input.rfind("/./", 0) == 0) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.rfind("/../", 0) == 0 || input == "/..") {
            input = input == "/.." ? "/" : input.substr(3);
            auto slash = output.rfind('/');
            // With no slash in output, the whole output is dropped, so "a/../b" gives "/b".
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            size_t start = input[0] == '/' ? 1 : 0;
            size_t next = input.find('/', start);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

}  // namespace

std::string schemeOf(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return "";
    auto scheme = text.substr(0, colon);
    if (!validScheme(scheme)) return "";
    return asciiLower(scheme);
}

std::optional<Url> Url::parse(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!allowedByte(c)) return std::nullopt;
        // The i + 2 bound rejects a "%" in either of the last two places, so "ab%4" fails.
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])))
            return std::nullopt;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;
    Url url;
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment is cut first, so a "?" inside it stays part of the fragment instead of starting
    // a query.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (rest.rfind("//", 0) == 0) {
        url.hasAuthority = true;
        rest = rest.substr(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The last "@" splits the user from the host, so the user part may itself hold "@".
        auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            url.user = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        std::string_view portText;
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host = std::string(authority.substr(1, close - 1));
            auto after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            if (authority.find_first_of("[]") != std::string_view::npos) return std::nullopt;
            // Without brackets, the last ":" starts the port; a trailing ":" leaves the port text
            // empty and the port unset.
            auto portColon = authority.rfind(':');
            if (portColon != std::string_view::npos) {
                portText = authority.substr(portColon + 1);
                authority = authority.substr(0, portColon);
            }
            url.host = std::string(authority);
        }
        if (!portText.empty()) {
            // Capping at five digits before summing keeps the int from overflowing. "65536" then
            // fails the range check, and "080" gives 80.
            if (portText.size() > 5) return std::nullopt;
            int port = 0;
            for (char c : portText) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            url.port = port;
        }
    }
    url.path = std::string(rest);
    return url;
}

std::string Url::hostAndPort() const {
    // Brackets go back around a host holding ":", so a host parsed from "[::1]:8080" prints as
    // "[::1]:8080" again.
    std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port) text += ":" + std::to_string(*port);
    return text;
}

std::string Url::lowerScheme() const {
    return asciiLower(scheme);
}

bool Url::isHttp() const {
    auto s = lowerScheme();
    return s == "http" || s == "https";
}

std::string Url::toString() const {
    std::string text = scheme + ":";
    if (hasAuthority) {
        text += "//";
        if (!user.empty()) text += user + "@";
        text += hostAndPort();
    }
    text += path;
    if (query) text += "?" + *query;
    if (fragment) text += "#" + *fragment;
    return text;
}

std::optional<Url> Url::resolve(std::string_view reference) const {
    // A reference with its own valid scheme is taken whole; only its path is cleaned of dot
    // segments.
    if (!schemeOf(reference).empty()) {
        auto absolute = parse(reference);
        if (absolute) absolute->path = removeDotSegments(absolute->path);
        return absolute;
    }
    // Parse the reference with a stand-in scheme to split it into its parts.
    auto ref = parse("x:" + std::string(reference));
    if (!ref) return std::nullopt;
    Url target;
    target.scheme = scheme;
    target.fragment = ref->fragment;
    if (ref->hasAuthority) {
        target.hasAuthority = true;
        target.user = ref->user;
        target.host = ref->host;
        target.port = ref->port;
        target.path = removeDotSegments(ref->path);
        target.query = ref->query;
        return target;
    }
    target.hasAuthority = hasAuthority;
    target.user = user;
    target.host = host;
    target.port = port;
    if (ref->path.empty()) {
        target.path = path;
        target.query = ref->query ? ref->query : query;
    } else {
        if (ref->path[0] == '/') {
            target.path = removeDotSegments(ref->path);
        } else {
            std::string merged;
            // A base with an authority but no path merges as if its path were "/". Otherwise the
            // reference replaces everything after the base path's last slash, so "c" against
            // "/a/b" gives "/a/c".
            if (hasAuthority && path.empty()) {
                merged = "/" + ref->path;
            } else {
                auto slash = path.rfind('/');
                merged = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + ref->path;
            }
            target.path = removeDotSegments(merged);
        }
        target.query = ref->query;
    }
    return target;
}

}  // namespace platform
}  // namespace velquor
