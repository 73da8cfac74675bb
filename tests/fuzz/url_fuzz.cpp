// libFuzzer target: the address value. Any text parses; an address written
// back and parsed again has the same parts, and writing that again gives the
// same text (a round trip is stable). Resolving a reference never crashes and
// gives an address that round-trips too (when it has a written form).
#include "proxy/url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using velquor::proxy::url;

namespace {

bool same_parts(const url& a, const url& b) {
    return a.scheme == b.scheme && a.user == b.user && a.host == b.host && a.port == b.port && a.path == b.path &&
           a.query == b.query && a.fragment == b.fragment;
}

void check_round_trip(const url& value, const std::string& from) {
    const std::string text = value.to_string();
    const url again(text);
    if (!same_parts(value, again) || again.to_string() != text) {
        std::fprintf(stderr, "round trip differs:\n  input   %s\n  written %s\n  again   %s\n", from.c_str(),
                     text.c_str(), again.to_string().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    // Up to the first newline: the address; after it, a reference to resolve.
    const std::size_t newline = input.find('\n');
    const std::string text = input.substr(0, newline);
    const url value(text);
    check_round_trip(value, text);
    value.extension();
    value.directory();
    value.host_port();
    if (newline != std::string::npos) {
        const std::string reference = input.substr(newline + 1);
        const url target = value.resolved(reference);
        // Addresses are resolved against absolute ones (playlists, keys); a
        // host (or user, or port) without a scheme has no written form of its own.
        if (target.scheme.empty() && !(target.host + target.port + target.user).empty()) return 0;
        check_round_trip(target, input);
    }
    return 0;
}
