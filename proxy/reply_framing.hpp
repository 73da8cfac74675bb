#pragma once
// Where an upstream reply's body ends, and whether its connection may carry
// another request afterwards. A value owned by one relayed request (used on
// its strand); made from the request's method and the reply's head.
#include "proxy/reply.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velquor {
namespace proxy {

class reply_framing {
public:
    enum class kind {
        empty,       // no body (HEAD, 1xx, 204, 304)
        length,      // "Content-Length" bytes
        chunked,     // "Transfer-Encoding: chunked", up to the last chunk and its trailer
        until_close  // the body ends where the connection does
    };

    reply_framing() = default;
    // status_line is the reply's first line; kept_alive whether the request
    // asked the connection to stay open.
    static reply_framing of(const std::string& method, const std::string& status_line, const response_t& head,
                            bool kept_alive);

    kind type() const { return kind_; }
    bool ended() const { return ended_; }
    // The body ended, nothing came after it, and both sides let the connection stay open.
    bool reusable() const { return reusable_ && ended_; }
    // At most this many of n bytes may be read without reading past the body's
    // end (known for a length; n otherwise).
    std::size_t limit(std::size_t n) const;
    // n body bytes arrived (data may be null unless chunked). Returns how many
    // belong to this reply; what came after its end makes the connection unusable.
    std::size_t consume(const char* data, std::size_t n);
    // The connection ended; a body it cut short leaves it unusable.
    void closed();

private:
    enum class step { size, extension, size_end, data, data_cr, data_lf, trailer, trailer_text, last_lf };
    std::size_t consume_chunked(const char* data, std::size_t n);
    std::size_t broken(std::size_t n);  // the chunk lines do not parse: read to the close

    kind kind_ = kind::until_close;
    bool reusable_ = false;
    bool ended_ = false;
    std::uint64_t remaining_ = 0;  // body bytes (length) or chunk bytes (chunked) still to come
    step step_ = step::size;
    int digits_ = 0;
};

}  // namespace proxy
}  // namespace velquor
