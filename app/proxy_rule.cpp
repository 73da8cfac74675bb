/*
 * Rewrites a page's stream address according to its "proxy" query variable. applyProxyRule removes
 * spaces, reads the variable through URLParser, and then picks one of three rewrites, each built
 * from withoutProxyMarker or relayAddress. Query parts are split and rejoined by the platform
 * helpers, so removing the marker keeps the other parts in their order and keeps any fragment.
 */
#include "app/proxy_rule.hpp"

#include "app/url_parser.hpp"
#include "platform/text_codec.hpp"
#include "platform/url.hpp"

#include <vector>

namespace velquor {
namespace app {

const char* const kProxyHlsBase = "http://127.0.0.1:8081/vqplay.m3u8?url=";

namespace {

// Spaces are dropped everywhere in the text, not only at the ends, so "a b" becomes "ab".
std::string withoutSpaces(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ') out += c;
    return out;
}

bool isMarker(const std::string& part) {
    // A part shorter than six characters compares only what it has and fails. Any part that begins
    // with exactly "proxy=" matches, whatever its value, an empty one included.
    return part.compare(0, 6, "proxy=") == 0;
}

std::string relayAddress(const std::string& address) {
    auto url = platform::Url::parse(address);
    // Falls back to plain marker removal when the address cannot be relayed: it does not parse,
    // has no authority or host, or has no query that could hold a marker.
    if (!url || !url->hasAuthority || url->host.empty() || !url->query)
        return withoutProxyMarker(address);
    std::string relayKey = "vqproxy=" + url->hostAndPort();
    std::vector<std::string> parts;
    bool placed = false;
    // Only the first marker part becomes the relay key, in its own position, and later markers are
    // dropped. For example, "a=1&proxy=2&b=3&proxy=2" becomes "a=1&vqproxy=HOST&b=3".
    for (auto& part : platform::splitQuery(*url->query)) {
        if (!isMarker(part)) {
            parts.push_back(part);
        } else if (!placed) {
            parts.push_back(relayKey);
            placed = true;
        }
    }
    // The proxy speaks plain HTTP on loopback, whatever the stream's own scheme.
    url->scheme = "http";
    url->host = "127.0.0.1";
    url->port = 8081;
    // An address with no path still gets "/", so the relay address always has a path before its
    // query.
    if (url->path.empty()) url->path = "/";
    url->query = platform::joinQuery(parts);
    return url->toString();
}

}  // namespace

std::string withoutProxyMarker(const std::string& address) {
    auto question = address.find('?');
    if (question == std::string::npos) return address;
    std::string base = address.substr(0, question);
    std::string rest = address.substr(question + 1);
    std::string fragment;
    auto hash = rest.find('#');
    if (hash != std::string::npos) {
        fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    std::vector<std::string> kept;
    for (auto& part : platform::splitQuery(rest))
        if (!isMarker(part)) kept.push_back(part);
    // "?" is written only when some part remains: "x?proxy=1#t" becomes "x#t", and the fragment is
    // kept.
    return base + (kept.empty() ? "" : "?" + platform::joinQuery(kept)) + fragment;
}

bool isPlayableAddress(const std::string& address) {
    auto url = platform::Url::parse(withoutSpaces(address));
    return url && url->isHttp() && url->hasAuthority && !url->host.empty();
}

std::string applyProxyRule(const std::string& original) {
    std::string address = withoutSpaces(original);
    auto marker = URLParser(address).valueForVariable("proxy");
    std::string result = address;
    // Comparing with an engaged optional is false when the variable is absent, so such an address
    // comes back with only its spaces removed. The "1" form percent-encodes the whole address
    // after the marker is removed.
    if (marker == std::optional<std::string>("1")) {
        result = kProxyHlsBase + platform::percentEncodeQueryValue(withoutProxyMarker(address));
    } else if (marker == std::optional<std::string>("0")) {
        result = withoutProxyMarker(address);
    } else if (marker == std::optional<std::string>("2")) {
        result = relayAddress(address);
    }
    return withoutSpaces(result);
}

}  // namespace app
}  // namespace velquor
