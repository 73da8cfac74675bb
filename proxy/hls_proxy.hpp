#pragma once
// The relay: player requests for paths that are none of the proxy's own are
// answered from the prefetch disk cache when it holds them, otherwise relayed
// to the upstream host named by "vqproxy".
//
// Each relayed request is a pipe of its own: the upstream reply (status line,
// headers and body, whatever its status) is written to the player as it comes
// (its own connection lines replaced by "Connection: close": every reply ends
// the player's connection, which is closed after it),
// every byte that is there, in slices of at most 64,000 bytes, without ever
// blocking a thread: where the player (or upstream) cannot take (or give) more,
// the request waits for that socket asynchronously, reading at most four
// slices ahead of the player. A player that stops reading stalls only its own
// request, and a request that makes no progress for the idle time-out is closed. A 302 with an http Location is
// followed; every other reply goes to the player as it came. Cookies set by
// upstream replies are sent with every later request of the relay, and
// "vquseragent" replaces the player's user agent. GET and HEAD requests ask
// upstream to keep the connection open; one whose reply ended where its framing
// said goes to the server's pool of idle upstream connections for the next
// request to that host and port.
//
// Nothing polls: a finished request leaves the relay at once, and each request
// has one timer, armed at its idle deadline, which closes it when it made no
// progress meanwhile. stop() closes every request in progress; nothing
// outlives the relay.
#include "proxy/block_store.hpp"
#include "proxy/config.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/stream.hpp"
#include "proxy/upstream_pool.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

struct relay_entry;

class hls_proxy : public stream, public std::enable_shared_from_this<hls_proxy> {
public:
    // Largest piece of a body written to the player at once.
    static constexpr std::size_t slice_size = 64000;
    static constexpr std::chrono::milliseconds default_idle_timeout{30000};

    // The upstream host is the request's "vqproxy" value (host or host:port),
    // the user agent its "vquseragent" value. The socket is not kept: every
    // request, the first included, is handed over with add_request. The cache
    // folder and the ignored keys are copied from config.
    hls_proxy(boost::asio::io_context& io, const config_t* config, const socket_ptr& socket,
              const request_header_t& request);
    ~hls_proxy() override;
    hls_proxy(const hls_proxy&) = delete;
    hls_proxy& operator=(const hls_proxy&) = delete;

    void start() override;
    // Closes every request in progress and ends the supervision loop.
    void stop() override;
    stream_type type() const override { return stream_type::proxy; }

    // The "vqproxy" value the relay was made for.
    std::string host() const { return proxy_host; }
    // Takes over the player's connection and answers the request (from the
    // cache, or relayed), then closes the connection.
    void add_request(const socket_ptr& socket, const request_header_t& request);

    // Requests in progress (not yet finished).
    std::size_t pending() const;
    // The cookie text sent upstream ("Cookie"), empty before any upstream cookie.
    std::string cookies() const;

    // A request without progress (upstream or player) for this long is closed.
    // Applies to requests added afterwards; tests shorten it.
    static void set_idle_timeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds idle_timeout();

private:
    using entry = relay_entry;  // one relayed request
    using entry_ptr = std::shared_ptr<entry>;

    void arm_idle(const entry_ptr& e);

    // Entry steps; each runs on the entry's strand.
    void begin(const entry_ptr& e);
    void resolve(const entry_ptr& e);
    void handle_resolve(const entry_ptr& e, const boost::system::error_code& ec,
                        const boost::asio::ip::tcp::resolver::results_type& results);
    void handle_connect(const entry_ptr& e, const boost::system::error_code& ec);
    void handle_write_request(const entry_ptr& e, const boost::system::error_code& ec);
    void handle_read_head(const entry_ptr& e, const boost::system::error_code& ec, std::size_t n);
    bool follow_redirect(const entry_ptr& e, const std::string& location);
    void transfer(const entry_ptr& e);
    bool write_staged(const entry_ptr& e, bool& progress);
    void read_upstream(const entry_ptr& e, bool& progress);
    bool refuse_self(const entry_ptr& e, const std::vector<boost::asio::ip::tcp::endpoint>& upstream);
    void reply_own(const entry_ptr& e, int code);
    void finish(const entry_ptr& e);
    // Kept upstream connections: the request goes out on one (true), is tried
    // again on a new one after a kept one failed before any reply byte (true),
    // and its connection is kept once its reply ended.
    bool take_kept(const entry_ptr& e);
    bool retry_fresh(const entry_ptr& e);
    void keep_upstream(const entry_ptr& e);
    void take_cookies(const std::vector<std::string>& found);

    mutable boost::shared_mutex mutex;  // guards queue, running, cookie_text
    // Where the relayed replies' stages come from and go back to.
    const std::shared_ptr<stage_pool> stages;
    // Idle upstream connections of the server (none outside a server).
    const std::shared_ptr<upstream_pool> upstreams;
    config_t settings;  // cache folder and ignored keys, copied
    std::vector<entry_ptr> queue;
    bool running = false;
    const std::string proxy_host;
    std::string host_;
    std::string port_;
    std::string cookie_text;
    const std::string user_agent;
};

}  // namespace proxy
}  // namespace velquor
