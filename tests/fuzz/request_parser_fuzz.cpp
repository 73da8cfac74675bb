// libFuzzer target: the request header parser and the request classification.
// Any bytes, fed in two pieces at a point the input chooses, must give the same
// result and record as fed at once; a complete header is classified and
// judged by the request guard without crashing. No network: key fetches are off.
#include "proxy/request_guard.hpp"
#include "proxy/request_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace velquor::proxy;

namespace {

request_parser::result_type feed(request_header_t& header, const char* data, std::size_t size, std::size_t split) {
    auto first = request_parser::parse(header, data, data + split);
    if (std::get<0>(first) != request_parser::indeterminate) return std::get<0>(first);
    return std::get<0>(request_parser::parse(header, data + split, data + size));
}

bool same_record(const request_header_t& a, const request_header_t& b) {
    return a.method == b.method && a.uri == b.uri && a.http_version_major == b.http_version_major &&
           a.http_version_minor == b.http_version_minor && a.headers == b.headers && a.state == b.state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_aes_key_fetcher(aes_key_fetcher());  // encrypted play requests are refused, never fetched
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = bytes[0] % size;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    const std::size_t length = size - 1;

    auto whole = std::make_unique<request_header_t>();
    auto pieces = std::make_unique<request_header_t>();
    const auto result = feed(*whole, data, length, length);
    const auto piecewise = feed(*pieces, data, length, split < length ? split : length);
    if (result != piecewise || !same_record(*whole, *pieces)) std::abort();

    if (result == request_parser::good) {
        refusal_status(*whole, 8081, "127.0.0.1");
        auto request = std::make_unique<request_header_t>();
        request_parser::parse_request(*request, *whole, false);
        request->request_url.to_string();
        if (request->kind != request_kind::not_served) request->stream_url.to_string();
    }
    return 0;
}
