#include "platform/url_loading.hpp"

#include "platform/text_codec.hpp"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace velquor {
namespace platform {

namespace {

// A block of addresses: its first address (IPv6 form; an IPv4 block as its
// IPv4-mapped form) and the length of its prefix in bits.
struct Block {
    unsigned char first[16];
    int bits;
};

Block block(const char* text, int bits) {
    Block b{{}, bits};
    in_addr four{};
    if (inet_pton(AF_INET, text, &four) == 1) {
        b.first[10] = b.first[11] = 0xFF;
        std::memcpy(b.first + 12, &four, 4);
        b.bits = 96 + bits;
    } else {
        inet_pton(AF_INET6, text, b.first);
    }
    return b;
}

bool within(const unsigned char* address, const Block& b) {
    const int whole = b.bits / 8, rest = b.bits % 8;
    if (std::memcmp(address, b.first, whole) != 0) return false;
    if (rest == 0) return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (address[whole] & mask) == (b.first[whole] & mask);
}

bool withinAny(const unsigned char* address, const std::vector<Block>& blocks) {
    for (const auto& b : blocks)
        if (within(address, b)) return true;
    return false;
}

// The special-purpose blocks that are not globally reachable (the IANA IPv4 and
// IPv6 special-purpose registries of RFC 6890 and its updates), and the
// globally reachable ones inside them.
const std::vector<Block>& localBlocks() {
    static const std::vector<Block> blocks = {
        block("0.0.0.0", 8),       block("10.0.0.0", 8),       block("100.64.0.0", 10),   block("127.0.0.0", 8),
        block("169.254.0.0", 16),  block("172.16.0.0", 12),    block("192.0.0.0", 24),    block("192.0.2.0", 24),
        block("192.168.0.0", 16),  block("198.18.0.0", 15),    block("198.51.100.0", 24), block("203.0.113.0", 24),
        block("240.0.0.0", 4),  // reserved, and the limited broadcast 255.255.255.255
        block("64:ff9b:1::", 48), block("100::", 64),   block("2001::", 23), block("2001:db8::", 32),
        block("3fff::", 20),      block("5f00::", 16),  block("fc00::", 7),  block("fe80::", 10),
        block("fec0::", 10),  // the deprecated site-local block
    };
    return blocks;
}

const std::vector<Block>& globalExceptions() {
    static const std::vector<Block> blocks = {
        block("192.0.0.9", 32),  block("192.0.0.10", 32),  // port control and relay anycast
        block("2001:1::1", 128), block("2001:1::2", 128), block("2001:1::3", 128), block("2001:3::", 32),
        block("2001:4:112::", 48), block("2001:20::", 28), block("2001:30::", 28),
    };
    return blocks;
}

// Forms that carry an IPv4 address in their last 32 bits: IPv4-mapped,
// IPv4-compatible, IPv4-translated and the NAT64 well-known prefix.
const std::vector<Block>& carriers() {
    static const std::vector<Block> blocks = {block("::ffff:0:0", 96), block("::", 96), block("::ffff:0:0:0", 96),
                                              block("64:ff9b::", 96)};
    return blocks;
}

}  // namespace

bool isPrivateAddress(const std::string& address) {
    unsigned char v6[16] = {};
    in_addr a4{};
    if (inet_pton(AF_INET, address.c_str(), &a4) == 1) {
        v6[10] = v6[11] = 0xFF;
        std::memcpy(v6 + 12, &a4, 4);
    } else if (inet_pton(AF_INET6, address.c_str(), v6) != 1) {
        return true;
    }
    // An IPv4 address carried in IPv6 counts as that address: in the mapped
    // form, and so for the other forms and 6to4's (2002:AABB:CCDD::/48).
    if (withinAny(v6, carriers())) {
        std::memset(v6, 0, 10);
        v6[10] = v6[11] = 0xFF;
    } else if (v6[0] == 0x20 && v6[1] == 0x02) {
        std::memmove(v6 + 12, v6 + 2, 4);
        std::memset(v6, 0, 10);
        v6[10] = v6[11] = 0xFF;
    }
    return withinAny(v6, localBlocks()) && !withinAny(v6, globalExceptions());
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
