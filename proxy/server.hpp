#pragma once
// The loopback HTTP server: accepts connections, reads and classifies each request
// header, answers status and playlist requests itself, hands chunk requests to the
// current HLS stream and starts a new stream for play and relay requests.
#include "proxy/config.hpp"
#include "proxy/connection.hpp"
#include "proxy/header_budget.hpp"
#include "proxy/pool.hpp"
#include "proxy/proxy_context.hpp"
#include "proxy/stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>

namespace velquor {
namespace proxy {

struct request_header_t;
struct response_t;
class hls_stream;
class hls_proxy;

class server : public std::enable_shared_from_this<server> {
public:
    // A request header longer than this is refused with 400.
    static constexpr std::size_t max_header_length = 1024 * 1024;
    // A connection whose request header is not complete within this is closed.
    static constexpr std::chrono::milliseconds default_header_timeout{30000};
    // Out of descriptors, the next accept is tried after this.
    static constexpr std::chrono::milliseconds accept_retry{100};
    // A connection that read a request header of this many bytes or more
    // (finished or not) has the allocator hand freed memory back to the
    // system once it goes, after trim_delay (many going at once make one trim).
    static constexpr std::size_t trim_after_header = 128 * 1024;
    static constexpr std::chrono::milliseconds trim_delay{100};
    // What the request headers of all unfinished requests may hold together;
    // a read past it is refused with 503.
    static constexpr std::size_t default_header_budget = 32u << 20;

    // The server keeps context (its settings, look-ups and caches) while it lives.
    explicit server(std::shared_ptr<proxy_context> context);
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Starts the pool, binds, listens and starts accepting; returns at once.
    // A failure to resolve, open, bind or listen is thrown.
    void run();
    // Stops accepting, stops the pool and joins its threads, then releases the
    // current stream and everything the pool's pending handlers held. Safe to call
    // more than once; must not be called from a pool thread.
    void stop();

    bool running() const { return started && !stopped; }
    // The header time-out of connections; set before run (tests shorten it).
    void set_header_timeout(std::chrono::milliseconds timeout) { header_timeout = timeout; }
    // The header budget; set before run (tests make it small).
    void set_header_budget(std::size_t bytes) { header_memory = std::make_shared<header_budget>(bytes); }
    const header_budget& header_memory_held() const { return *header_memory; }
    // The port the acceptor is bound to (useful when the settings ask for "0").
    unsigned short local_port() const;
    std::string local_address() const;

    // The current stream (may be empty).
    std::shared_ptr<stream> current_stream();

private:
    void start_accept(socket_ptr socket = nullptr);
    // Where the next accepted connection's strand lives.
    boost::asio::io_context& accept_context();
    void trim_soon();
    void handle_accept(const socket_ptr& socket, const boost::system::error_code& ec);
    connection_road connection_road_of();
    void header_complete(const socket_ptr& socket, request_header_t& header);
    void dispatch(const socket_ptr& socket, const request_header_t& request);
    void handle_request(const socket_ptr& socket, const request_header_t& request);
    void start_or_join(const socket_ptr& socket, const request_header_t& request);
    std::shared_ptr<hls_stream> current_hls_stream();
    void write_response(const socket_ptr& socket, const std::shared_ptr<response_t>& response);
    void write_stock_reply(const socket_ptr& socket, int code);
    void handle_stop_after_write(const socket_ptr& socket);
    void reset_stream();
    // A session's downloads go to the pool's contexts in turn. The pool's threads
    // end before the server does, so the sessions' handlers never outlive it.
    io_source download_contexts() {
        return [this]() -> boost::asio::io_context& { return pool.get_io_service(); };
    }

    boost::shared_mutex lock;
    io_service_pool pool;
    // Blocking key fetches of encrypted play requests, off the pool's threads;
    // started with the first one; none once the server stops.
    boost::asio::thread_pool* key_threads();
    std::once_flag key_threads_made;
    std::unique_ptr<boost::asio::thread_pool> key_pool;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
    std::unique_ptr<boost::asio::steady_timer> accept_timer;  // on the acceptor's context
    bool accept_starved = false;                              // acceptor's context only
    std::unique_ptr<boost::asio::steady_timer> trim_timer;    // on the acceptor's context
    std::atomic<bool> trim_pending{false};
    std::chrono::milliseconds header_timeout{default_header_timeout};
    std::shared_ptr<header_budget> header_memory = std::make_shared<header_budget>(default_header_budget);
    const std::shared_ptr<proxy_context> context;
    const config_t* config;  // the context's settings
    std::shared_ptr<stream> current;
    // The current stream again, typed, when it is an HLS session or a relay.
    std::shared_ptr<hls_stream> current_hls;
    std::shared_ptr<hls_proxy> current_relay;
    std::atomic<bool> stopped{false};
    std::atomic<bool> started{false};
};

}  // namespace proxy
}  // namespace velquor
