#pragma once
// Non-blocking HTTP/1.x fetch of one resource on a given I/O context: resolve,
// connect, write the request, read the status line, the headers and the body
// into memory. Follows 302 redirects to the Location's host and port with the
// same path. Its state and the bytes received so far are read by a poller on
// another thread while the body still arrives.
//
// Ownership is shared: every pending operation holds the client, so an owner
// may drop its pointer at any time (after cancel() when it gives up early) and
// the client is released once its last operation has ended.
#include "proxy/client_body.hpp"
#include "proxy/inactivity_timer.hpp"
#include "proxy/reply.hpp"
#include "proxy/request_parser.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

// Where a fetch is: the numbers are those the log and the tests know.
// fresh: no body byte yet; body: body bytes arriving; then complete or error.
// Redirects follow the shared limit (http_wire::max_redirects); one more ends
// the fetch in error.
enum class client_state : uint32_t { fresh = 0, body = 1, complete = 2, error = 3 };

// What a fetch tells its owner: more body bytes, or a new state (the reply's
// headers came with its first body bytes, the body ended, the fetch failed).
enum class client_event { bytes, state };
using progress_fn = std::function<void(client_event)>;

class async_client : public std::enable_shared_from_this<async_client> {
    struct private_tag {};

public:
    // No progress (resolve, connect, write or read) for this long ends the fetch.
    static constexpr std::chrono::milliseconds default_inactivity_timeout{30000};

    // Chunk download. host may carry ":port" (runs of ":" count as one); the port
    // is "80" otherwise. When numbered is false, "&rand=" and a number are
    // appended to path. name is the log tag: the chunk number asked for, in
    // decimal. Starts at once. progress, when given, is called on the client's
    // thread, without the client's lock, after each step that brought body
    // bytes or changed the state (not after cancel()).
    static std::shared_ptr<async_client> create_chunk(boost::asio::io_context& io, const std::string& host,
                                                      const std::string& path, bool numbered,
                                                      const std::string& name,
                                                      progress_fn progress = progress_fn());
    // Any request: request_text is sent as it is to host:port ("80" when port
    // is empty); target names the fetch in the log and is its path. A redirect
    // asks for the same target with a plain GET. Starts at once.
    static std::shared_ptr<async_client> create_request(boost::asio::io_context& io, const std::string& host,
                                                        const std::string& port, const std::string& target,
                                                        const std::string& request_text);

    // Ends the fetch (state 3 unless it has already finished): closes the
    // socket, cancels the resolver and the timer. Thread-safe; the work is
    // posted to the client's I/O context.
    void cancel();

    // The state, the numbers and the body are read without the client's lock:
    // a reader never waits while the client receives.
    client_state state() const;
    bool finished() const;  // state 2 or 3
    uint64_t content_length() const;  // "Content-Length", 0 when absent or not a number
    uint64_t chunk_number() const;    // chunk number of a chunk reply, else 0
    size_t body_size() const;         // body bytes received so far
    // When the last body bytes arrived; the epoch of the steady clock before any.
    std::chrono::steady_clock::time_point last_body_time() const;
    // When the body holds more than offset bytes: copies min(length, size - offset)
    // bytes from offset, stores the count in length, true. Else length = 0, false.
    bool copy_body(char* buffer, size_t& length, size_t offset) const;
    // When the body holds more than offset bytes: a slice of min(max, size - offset)
    // bytes from offset, true. Else an empty slice, false.
    bool body_view(size_t offset, size_t max, body_slice& slice) const;
    response_t response() const;  // status, headers, cookies and body so far
    int status_code() const;

    const std::string& name() const { return name_; }
    std::string host() const;  // current host (the Location's after a redirect)
    std::string path() const;  // request URI as written on the request line

    // The inactivity time-out of clients started afterwards (tests shorten it).
    static void set_inactivity_timeout(std::chrono::milliseconds timeout);
    static std::chrono::milliseconds inactivity_timeout();

    // The next "&rand=" number: a 31-bit output of the process's mt19937 engine.
    static uint32_t next_rand();

    // Made through create_chunk / create_request only.
    async_client(private_tag, boost::asio::io_context& io, const std::string& name);
    ~async_client();
    async_client(const async_client&) = delete;
    async_client& operator=(const async_client&) = delete;

private:
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::system::error_code;

    // All below run under the exclusive lock.
    void start_resolve();
    void connect_next();
    void read_content();
    void arm_timer(const char* stage);
    void fail();
    // Logs the stage's error, then fails.
    void fail(const char* stage, const error_code& ec);
    void log_failure(const char* stage, const error_code& ec) const;
    void complete();
    void stop_io();
    void compose_get();
    bool redirect();
    bool check_chunk_headers();
    void report_corrupt();
    void fail_corrupt(const char* why);
    void move_buffered_body();
    // Runs a handler's body under the lock unless the fetch has finished; an
    // exception fails the fetch.
    template <class Body>
    void guarded(const char* where, Body&& body);
    // Runs one handler, then tells the owner what it brought (see create_chunk).
    template <class Handler>
    void step(Handler&& handler);

    void handle_resolve(const error_code& ec, const std::vector<tcp::endpoint>& results);
    void handle_connect(const error_code& ec);
    void handle_write_request(const error_code& ec);
    void handle_read_status_line(const error_code& ec, std::size_t n);
    void handle_read_headers(const error_code& ec, std::size_t n);
    void handle_read_content(const error_code& ec, std::size_t n, bool direct);
    void handle_timeout(uint64_t generation, const error_code& ec);

    mutable boost::shared_mutex mutex_;
    const std::string name_;
    boost::asio::io_context& io_;
    tcp::socket socket_;
    inactivity_timer timer_;
    std::string request_text_;
    boost::asio::streambuf response_buffer_;  // status line and headers
    std::atomic<client_state> state_{client_state::fresh};
    response_t response_;  // status, headers and cookies; the body is kept apart
    client_body body_;
    std::atomic<uint64_t> content_length_{0};
    std::atomic<uint64_t> chunk_number_{0};
    std::atomic<std::chrono::steady_clock::rep> last_body_{0};
    std::string port_ = "80";
    std::string path_;
    std::string host_;

    std::vector<tcp::endpoint> endpoints_;
    std::size_t next_endpoint_ = 0;
    unsigned redirects_ = 0;
    progress_fn progress_;  // set at creation, never changed
};

}  // namespace proxy
}  // namespace velquor
