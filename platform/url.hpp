#pragma once
// Addresses as the platform takes them: an address value split into its
// components (kept as written, escapes not decoded). The escape helpers are in
// text_codec.hpp. Plain values: any thread.
#include "platform/text_codec.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velquor {
namespace platform {

struct Url {
    std::string scheme;  // as written, without ":"
    bool hasAuthority = false;
    std::string user;  // user information without "@"; empty when none
    std::string host;  // without brackets for IPv6
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // An absolute address; nothing when the text is not one: no scheme, a
    // space, a control or non-ASCII byte, one of "\"<>\\^`{|}", a "%" without two
    // hex digits after it, or a bad port.
    static std::optional<Url> parse(std::string_view text);

    std::string toString() const;
    // host (bracketed when it holds ":"), and ":" + port when there is one.
    std::string hostAndPort() const;
    // The lower-case scheme.
    std::string lowerScheme() const;
    bool isHttp() const;  // scheme http or https

    // The address that `reference` names relative to this one (RFC 3986).
    std::optional<Url> resolve(std::string_view reference) const;
};

// The lower-case scheme of an address text ("objc" of "objc:*get:*x"), or "".
std::string schemeOf(std::string_view text);

}  // namespace platform
}  // namespace velquor
