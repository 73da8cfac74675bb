#include "platform/url_loading.hpp"

#include "platform/text_codec.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

namespace velquor {
namespace platform {

bool isPrivateAddress(const std::string& address) {
    unsigned char v6[16];
    std::uint32_t v4 = 0;
    in_addr a4{};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1) {
        v4 = ntohl(a4.s_addr);
    } else if (inet_pton(AF_INET6, address.c_str(), v6) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        static const unsigned char zero[15] = {};
        if (std::memcmp(v6, mapped, 12) == 0) {
            v4 = (std::uint32_t(v6[12]) << 24) | (std::uint32_t(v6[13]) << 16) | (std::uint32_t(v6[14]) << 8) | v6[15];
        } else {
            if (std::memcmp(v6, zero, 15) == 0 && v6[15] <= 1) return true;  // :: and ::1
            if ((v6[0] & 0xFE) == 0xFC) return true;                           // fc00::/7
            if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return true;          // fe80::/10
            return false;
        }
    } else {
        return true;
    }
    auto in = [v4](std::uint32_t net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x00000000, 8) || in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) ||
           in(0xC0A80000, 16) || in(0xA9FE0000, 16) || in(0x64400000, 10);
}

std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name) {
    std::optional<std::string> found;
    std::string wanted = asciiLower(name);
    for (const auto& h : headers)
        if (asciiLower(h.first) == wanted) found = h.second;
    return found;
}

UrlRequest UrlRequest::get(std::string url, double timeout, CachePolicy policy) {
    UrlRequest request;
    request.url = std::move(url);
    request.timeout = timeout;
    request.cachePolicy = policy;
    return request;
}

}  // namespace platform
}  // namespace velquor
