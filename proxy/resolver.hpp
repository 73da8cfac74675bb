#pragma once
// Host name look-ups off the I/O threads.
//
// A name look-up (getaddrinfo) blocks its thread until the name server
// answers or gives up, seconds later. The I/O context's own resolver runs the
// look-ups of a context one after another on one thread, so a name that never
// resolves holds up every other download on that context. A resolver_pool
// runs look-ups on a few threads of its own, shared by every context: a stuck
// name keeps one thread, the others go on. Numeric hosts need no look-up.
//
// Threads: async_resolve may be called from any thread; the handler always
// runs on the given I/O context (never inside async_resolve). A context that
// is destroyed first never gets the result: its handlers are destroyed with
// it. The pool's threads only look names up.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velquor {
namespace proxy {

class resolver_pool {
public:
    using endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
    using handler = std::function<void(const boost::system::error_code&, const endpoints&)>;
    // The blocking look-up a pool thread runs (the system resolver by default).
    using lookup_fn = std::function<endpoints(const std::string& host, const std::string& port,
                                              boost::system::error_code& ec)>;

    // Look-ups waiting beyond this many fail at once.
    static constexpr std::size_t max_waiting = 256;

    explicit resolver_pool(std::size_t threads, lookup_fn lookup = lookup_fn());
    // Waits for the look-ups in progress; waiting ones are dropped.
    ~resolver_pool();
    resolver_pool(const resolver_pool&) = delete;
    resolver_pool& operator=(const resolver_pool&) = delete;

    // The pool of downloads made outside any server (four threads, the system
    // resolver); a server's downloads use its context's. It lives until the
    // process ends.
    static resolver_pool& shared();

    // Resolves host (a name, an IPv4 address or an IPv6 address without
    // brackets) and port (a number or a service name), then posts handler to
    // io with the endpoints or the error. An address and a numeric port are
    // answered without a look-up.
    void async_resolve(boost::asio::io_context& io, const std::string& host, const std::string& port, handler done);

    // Look-ups made by the threads so far (tests).
    std::size_t lookups() const;

    // What the pool keeps of one I/O context: whether it still takes work and
    // the handlers of its look-ups in progress. As the context is destroyed it
    // is marked gone and those handlers are destroyed with it (they may hold
    // its sockets), never later on a pool thread.
    struct context_state {
        std::mutex mutex;
        bool alive = true;
        std::uint64_t last_id = 0;
        std::map<std::uint64_t, handler> pending;
    };

private:
    struct request {
        std::string host;
        std::string port;
        std::shared_ptr<context_state> target;
        boost::asio::io_context* io;
        std::uint64_t id;  // of the handler in target->pending
    };
    void work();
    static void answer(const request& r, const boost::system::error_code& ec, endpoints found);

    lookup_fn lookup_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<request> waiting_;
    std::size_t lookups_ = 0;
    bool stopping_ = false;
    const std::size_t thread_count_;
    std::vector<std::thread> threads_;  // started by the first look-up
};

}  // namespace proxy
}  // namespace velquor
