#pragma once
// The rule that turns a stream address of the page into the address the movie
// player opens, by the address's query variable "proxy":
//   absent (or another value): the address itself;
//   "1": the proxy's HLS address with the whole address (without the marker)
//        percent-encoded as its "url" value;
//   "0": the address without the marker;
//   "2": the proxy's relay form: http://127.0.0.1:8081 with the address's path,
//        and "vqproxy=HOST[:PORT]" (an IPv6 host in brackets) where the marker was.
// The marker is every query part named "proxy"; spaces are removed throughout.
#include <string>

namespace velquor {
namespace app {

extern const char* const kProxyHlsBase;  // "http://127.0.0.1:8081/vqplay.m3u8?url="

// The address without its "proxy" query parts (and without "?" when no part is left).
std::string withoutProxyMarker(const std::string& address);

std::string applyProxyRule(const std::string& address);

// Whether the page's stream address (spaces removed, as the rule removes them)
// is an http or https address; the rule then gives the player one as well.
bool isPlayableAddress(const std::string& address);

}  // namespace app
}  // namespace velquor
