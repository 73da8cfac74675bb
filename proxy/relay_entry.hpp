#pragma once
// One request of the relay (see hls_proxy): the player's connection, the
// upstream connection and what passes between them.
#include "proxy/http_wire.hpp"
#include "proxy/relay_pipe.hpp"
#include "proxy/relay_stage.hpp"
#include "proxy/reply_framing.hpp"
#include "proxy/reply.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace velquor {
namespace proxy {

// Milliseconds of the steady clock.
inline long long relay_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One relayed request. Its steps run on its strand (built on the executor of the
// player's connection), so an entry is only ever touched by one thread at a time.
struct relay_entry {
    relay_entry(const socket_ptr& player, long long idle_timeout_ms)
        : socket(player),
          strand(boost::asio::make_strand(player->get_executor())),
          resolver(strand),
          upstream(strand),
          idle_timer(strand),
          head(http_wire::max_head_size),
          idle_ms(idle_timeout_ms) {}

    socket_ptr socket;  // the player's connection
    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::ip::tcp::resolver resolver;
    boost::asio::ip::tcp::socket upstream;
    boost::asio::steady_timer idle_timer;  // at the idle deadline

    // The request as sent upstream.
    std::string method;
    std::string uri;     // as the player sent it
    std::string target;  // request target upstream (another one after a redirect)
    int major = 1;
    int minor = 1;
    std::map<std::string, std::string> headers;
    std::string host;
    std::string port;
    std::string request_text;
    unsigned redirects = 0;
    bool keep_alive = false;  // the request may go out on a kept connection, and asks to keep it
    bool reused = false;      // it went out on a kept connection
    bool fresh_only = false;  // a kept connection failed it once: a new one only
    reply_framing framing;    // where the reply's body ends

    boost::asio::streambuf head;             // upstream status line and headers (and the first body bytes)
    std::shared_ptr<response_t> own;  // a reply of the relay's own (cache hit, 502)

    relay_stage stage;  // read from upstream, not yet written to the player
    relay_pipe pipe;    // the body after the first bytes, when the system gives a pipe
    bool reading = false;        // waiting for upstream to be readable
    bool writing = false;        // waiting for the player to be writable (or a reply of our own)
    bool upstream_done = false;  // end of the upstream reply (or its failure)
    bool relaying = false;       // the upstream reply is being passed on
    bool closed = false;
    std::uint64_t sent = 0;

    std::atomic<bool> finished{false};
    std::atomic<long long> last_progress{relay_now_ms()};
    const long long idle_ms;

    void touch() { last_progress = relay_now_ms(); }

    // Bytes read from upstream and not yet written to the player.
    std::size_t pending() const { return stage.size() + pipe.held(); }
    // Whether a read from upstream has room (a slice of it without the pipe).
    bool has_room(std::size_t slice) const { return pipe.is_open() ? pipe.room() > 0 : stage.room() >= slice; }
    // Writes without blocking what is staged (the head and what came with it),
    // at most max, else what the pipe holds; as write(2).
    ssize_t send_some(std::size_t max) {
        if (stage.size() == 0) return pipe.drain_to(socket->native_handle());
        msghdr message{};
        iovec pieces[2];
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(stage.staged(pieces, max));
        const ssize_t n = ::sendmsg(socket->native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) stage.written(static_cast<std::size_t>(n));
        return n;
    }
    // Reads without blocking into the pipe when there is one, else into the
    // stage's free room, never past the reply's end; as read(2) (0 also at
    // the reply's end).
    ssize_t receive_some() {
        if (pipe.is_open()) {
            const ssize_t n = pipe.fill_from(upstream.native_handle(), framing.limit(pipe.room()));
            if (n > 0) framing.consume(nullptr, static_cast<std::size_t>(n));
            return n;
        }
        msghdr message{};
        iovec pieces[2];
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(stage.free_room(pieces));
        std::size_t want = framing.limit(stage.room());
        for (std::size_t i = 0; i < message.msg_iovlen; ++i) {
            pieces[i].iov_len = std::min(pieces[i].iov_len, want);
            want -= pieces[i].iov_len;
        }
        const ssize_t n = ::recvmsg(upstream.native_handle(), &message, MSG_DONTWAIT);
        if (n <= 0) return n;
        std::size_t left = static_cast<std::size_t>(n), kept = 0;
        for (std::size_t i = 0; i < message.msg_iovlen && left > 0; ++i) {
            const std::size_t piece = std::min(left, pieces[i].iov_len);
            kept += framing.consume(static_cast<const char*>(pieces[i].iov_base), piece);
            left -= piece;
        }
        stage.read(kept);
        return static_cast<ssize_t>(n);
    }
    // Where kept connections to this request's upstream are found.
    std::string upstream_key() const { return host + ":" + (port.empty() ? std::string("80") : port); }

    std::string compose() const {
        return http_wire::compose_request(method, target, major, minor, http_wire::host_value(host, port), headers,
                                          keep_alive);
    }
};

}  // namespace proxy
}  // namespace velquor
