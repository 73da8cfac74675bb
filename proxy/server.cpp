/*
 * Runs the loopback HTTP server on an I/O pool. Each accepted socket gets a strand of its own and
 * a connection object, which reads the header and calls back through connection_road_of.
 * header_complete refuses the request or parses it, first fetching a key on separate threads when
 * one is needed, then dispatch and handle_request answer it. The current stream and its typed
 * views (current_hls, current_relay) are shared across threads under the shared_mutex lock: play
 * and relay requests replace them under the exclusive lock, and other requests only read them.
 * stop tears things down in a fixed order so that no handler runs against released parts.
 */
#include "proxy/server.hpp"

#include "proxy/connection.hpp"
#include "proxy/hls_proxy.hpp"
#include "proxy/hls_stream.hpp"
#include "proxy/http_stream.hpp"
#include "proxy/log.hpp"
#include "proxy/reply.hpp"
#include "proxy/request_guard.hpp"
#include "proxy/request_parser.hpp"
#include "proxy/status.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/locks.hpp>

#include <array>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr const char* TAG = "SERVER";
}  // namespace

namespace {

// The descriptor is not handed to programs the process starts.
void close_on_exec(int fd) {
    // If F_GETFD fails it returns -1, and the descriptor is left as it is rather than having
    // garbage flags written to it.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// These errors mean the process or the system is short of descriptors or memory. handle_accept
// waits accept_retry before trying again on these, and retries at once on any other error.
bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

// Moves a socket to another executor by releasing its native handle and wrapping that handle in a
// new socket of the same protocol. If local_endpoint or release fails, the original socket, still
// owning its descriptor, is returned. nullptr comes back only when building the new socket throws.
// After a successful release the old socket object no longer owns anything.
socket_ptr move_socket(const socket_ptr& socket, const asio::any_io_executor& executor, const char* tag) {
    boost::system::error_code ec;
    const auto protocol = socket->local_endpoint(ec).protocol();
    if (ec) return socket;
    const auto handle = socket->release(ec);
    if (ec) return socket;
    try {
        return std::make_shared<tcp::socket>(executor, protocol, handle);
    } catch (const std::exception& e) {
        // The descriptor is nobody's now: it is closed here.
        log_exception(tag, "move_socket", e);
        ::close(handle);
        return nullptr;
    }
}

// context_ is read for pool_size before it is moved into context. This is sound only because pool
// is declared before context, so it is initialised first. The acceptor is bound to one of the
// pool's contexts.
server::server(std::shared_ptr<proxy_context> context_)
    : pool(context_->config.pool_size),
      acceptor(std::make_unique<tcp::acceptor>(pool.get_io_service())),
      context(std::move(context_)),
      config(&context->config) {
    // The downloads of every pool context look names up on the context's threads.
    for (std::size_t i = 0; i < pool.size(); ++i) context->serve_lookups_of(pool.get_io_service());
}

server::~server() {
    stop();
}

// The pool must be running before accepts are armed, or their handlers would never run. started is
// set before the blocking resolve, so stop also goes through the acceptor's thread when bind or
// listen throws afterwards.
void server::run() {
    pool.run();
    started = true;
    tcp::resolver resolver(acceptor->get_executor());
    auto results = resolver.resolve(config->interface, config->port);
    // Only the first resolved endpoint is used. A port of "0" lets the system choose one, which
    // local_port reports.
    tcp::endpoint endpoint = *results.begin();
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    close_on_exec(acceptor->native_handle());
    acceptor->bind(endpoint);
    acceptor->listen(asio::socket_base::max_listen_connections);
    // Both timers are created before the first accept, because handle_accept and trim_soon use
    // them on the acceptor's context.
    accept_timer = std::make_unique<asio::steady_timer>(acceptor->get_executor());
    trim_timer = std::make_unique<asio::steady_timer>(acceptor->get_executor());
    start_accept();
}

void server::stop() {
    // exchange makes every call after the first return at once.
    if (stopped.exchange(true)) return;
    // The acceptor belongs to a pool context: close it on that context's thread
    // so that it is never used by two threads at once.
    if (started) {
        std::promise<void> closed;
        auto future = closed.get_future();
        asio::post(acceptor->get_executor(), [this, &closed] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            if (accept_timer) accept_timer->cancel();
            closed.set_value();
        });
        // If the pool's thread does not run the close within 5 s, stop goes on anyway, and the
        // acceptor is closed again below.
        future.wait_for(std::chrono::seconds(5));
    }
    // Marking the flag as used means a key_threads call after this point never creates a pool: it
    // returns whatever was made before, or null.
    std::call_once(key_threads_made, [] {});  // none is made from now on
    // Key threads are joined before the I/O pool, because their tasks post back onto the pool's
    // strands.
    if (key_pool) {
        key_pool->stop();
        key_pool->join();
    }
    pool.stop();
    pool.join();
    boost::system::error_code ignored;
    acceptor->close(ignored);

    // The current stream is taken out under the lock but stopped outside it, so the stream's stop
    // never runs with the server-wide lock held.
    std::shared_ptr<stream> last;
    {
        boost::unique_lock<boost::shared_mutex> guard(lock);
        last.swap(current);
        current_hls.reset();
        current_relay.reset();
    }
    if (last) last->stop();
    last.reset();
    // Pending handlers hold this server, sockets and streams; destroying them
    // breaks those cycles so that everything is released.
    accept_timer.reset();
    trim_timer.reset();
    acceptor.reset();
    // Runs after the pool's threads have ended, so the handlers it drops cannot be running.
    pool.shutdown();
}

unsigned short server::local_port() const {
    boost::system::error_code ec;
    // With no acceptor (after stop) ec stays clear and the default endpoint gives port 0. A
    // failing local_endpoint also gives 0.
    auto endpoint = acceptor ? acceptor->local_endpoint(ec) : tcp::endpoint();
    return ec ? 0 : endpoint.port();
}

std::string server::local_address() const {
    boost::system::error_code ec;
    auto endpoint = acceptor ? acceptor->local_endpoint(ec) : tcp::endpoint();
    // With no acceptor this returns the address text of a default-constructed endpoint, the IPv4
    // any address.
    return ec ? std::string() : endpoint.address().to_string();
}

std::shared_ptr<stream> server::current_stream() {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return current;
}

void server::start_accept(socket_ptr socket) {
    // Each connection's handlers run on a strand of their own. A socket whose
    // accept failed for want of descriptors is kept for the next try: nothing is
    // made and freed every look while the process has no descriptor to spare.
    if (!socket) socket = std::make_shared<tcp::socket>(asio::make_strand(accept_context()));
    // The handler keeps the server alive while the accept is pending. stop breaks that hold by
    // resetting the acceptor and shutting the pool down.
    auto self = shared_from_this();
    acceptor->async_accept(*socket, [self, socket](const boost::system::error_code& ec) {
        self->handle_accept(socket, ec);
    });
}

// While an HLS session runs, its player's next request (a chunk, most likely)
// is read on the session's thread, where it is answered: it does not wait for
// another thread to wake on the way. Otherwise the pool's contexts in turn.
boost::asio::io_context& server::accept_context() {
    if (const auto session = current_hls_stream()) return session->context();
    return pool.get_io_service();
}

void server::handle_accept(const socket_ptr& socket, const boost::system::error_code& ec) {
    // After stop nothing is re-armed, so the chain of accepts ends here.
    if (stopped) return;
    // On this path the same socket is kept and handed to the retry, so no socket is made and freed
    // on each failed accept.
    if (ec && out_of_descriptors(ec)) {
        // The connection waits in the backlog; accepting again at once would
        // only fail again. One line per episode, then a look every 100 ms.
        if (!accept_starved) log_error(TAG, "handle_accept", ec);
        accept_starved = true;
        auto self = shared_from_this();
        accept_timer->expires_after(accept_retry);
        // A cancelled wait (from stop) or a stopped server ends the retries.
        accept_timer->async_wait([self, socket](const boost::system::error_code& tec) {
            if (tec || self->stopped) return;
            try {
                self->start_accept(socket);
            } catch (const std::exception& e) {
                log_exception(TAG, "handle_accept", e);
            }
        });
        return;
    }
    // Any other accept error is only logged, and a fresh accept with a new socket follows at once.
    if (ec) {
        log_error(TAG, "handle_accept", ec);
    } else {
        // The first successful accept ends the starved episode, so the next shortage is logged
        // again.
        accept_starved = false;
        try {
            close_on_exec(socket->native_handle());
            socket->set_option(tcp::no_delay(true));
            connection::limits limit;
            limit.max_header = max_header_length;
            limit.timeout = header_timeout;
            limit.long_header = trim_after_header;
            // The connection gets the shared header budget, the limits and the callbacks into this
            // server.
            std::make_shared<connection>(socket, header_memory, limit, connection_road_of())->start();
        } catch (const std::exception& e) {
            log_exception(TAG, "handle_accept", e);
        }
    }
    try {
        start_accept();
    } catch (const std::exception& e) {
        log_exception(TAG, "handle_accept", e);
    }
}

// Called from pool threads as records go; many at once make one trim.
void server::trim_soon() {
    // trim_pending collapses bursts into one trim. For example, three large-header connections
    // closing within trim_delay give one malloc_trim: the first call sets the flag and arms the
    // timer, and the next two return here.
    if (stopped || trim_pending.exchange(true)) return;
    auto self = shared_from_this();
    // The timer lives on the acceptor's context, so it is armed there rather than on the calling
    // pool thread.
    asio::post(acceptor->get_executor(), [self] {
        self->trim_timer->expires_after(trim_delay);
        self->trim_timer->async_wait([self](const boost::system::error_code& ec) {
            // The flag is cleared even when the wait was cancelled, so a later call can arm the
            // timer again.
            self->trim_pending = false;
#ifdef __GLIBC__
            if (!ec && !self->stopped) malloc_trim(0);
#else
            (void)ec;
#endif
        });
    });
}

connection_road server::connection_road_of() {
    // The callbacks hold only a weak pointer, so connections do not keep the server alive.
    // Callbacks arriving after the server is gone do nothing.
    std::weak_ptr<server> weak = weak_from_this();
    connection_road road;
    road.header = [weak](const socket_ptr& socket, request_header_t& header) {
        if (auto self = weak.lock()) self->header_complete(socket, header);
    };
    road.refuse = [weak](const socket_ptr& socket, int code) {
        if (auto self = weak.lock()) self->write_stock_reply(socket, code);
    };
    road.close = [weak](const socket_ptr& socket) {
        if (auto self = weak.lock()) self->handle_stop_after_write(socket);
    };
    road.long_header_gone = [weak] {
        if (auto self = weak.lock()) self->trim_soon();
    };
    return road;
}

// On the connection's strand: the request header is complete and well formed.
void server::header_complete(const socket_ptr& socket, request_header_t& header) {
    try {
        boost::system::error_code local_ec;
        const tcp::endpoint local = socket->local_endpoint(local_ec);
        // An empty address is passed when the local endpoint cannot be read. A non-zero result is
        // the HTTP status the request is refused with.
        const int refusal = refusal_status(header, local.port(), local_ec ? std::string() : local.address().to_string());
        if (refusal != 0) {
            log("\n[%s] Refused request (%d): %s (%s)", TAG, refusal, header.uri.c_str(), header.method.c_str());
            write_stock_reply(socket, refusal);
            return;
        }
        // The parsed request is held by a shared pointer so that it outlives this call across the
        // hop to the key threads and back.
        auto request = std::make_shared<request_header_t>();
        request_parser::parse_request(*request, header, false);
        if (request->aes && request->kind != request_kind::not_served) {
            // The key fetch blocks: it runs on the key threads, and the request
            // goes on on its socket's thread when the key is there.
            asio::thread_pool* keys = key_threads();
            if (!keys) {  // stopping
                handle_stop_after_write(socket);
                return;
            }
            auto self = shared_from_this();
            asio::post(*keys, [self, socket, request] {
                request_parser::fetch_key(*request);
                // The request goes back onto the socket's own strand, so dispatch runs where the
                // connection's other handlers run.
                asio::post(socket->get_executor(), [self, socket, request] { self->dispatch(socket, *request); });
            });
            return;
        }
        dispatch(socket, *request);
    } catch (const std::exception& e) {
        log_exception(TAG, "header_complete", e);
        handle_stop_after_write(socket);
    }
}

asio::thread_pool* server::key_threads() {
    // call_once makes exactly one two-thread pool even when several strands ask at once, and none
    // once stop has used the flag.
    std::call_once(key_threads_made, [this] { key_pool = std::make_unique<asio::thread_pool>(2); });
    return key_pool.get();
}

void server::dispatch(const socket_ptr& socket, const request_header_t& request) {
    // A request coming back late from the key threads is dropped once the server has stopped.
    if (stopped) return;
    try {
        if (request.kind == request_kind::not_served) {
            log("\n[%s] Unknown request: %s (%s)", TAG, request.uri.c_str(), request.method.c_str());
            write_stock_reply(socket, 400);
            return;
        }
        handle_request(socket, request);
    } catch (const std::exception& e) {
        log_exception(TAG, "dispatch", e);
        handle_stop_after_write(socket);
    }
}

void server::reset_stream() {
    // The caller must hold lock exclusively. The old stream is stopped before a new one replaces
    // it. The typed views are cleared too, so they never point at a stream that is no longer
    // current.
    if (current) {
        current->stop();
        current.reset();
    }
    current_hls.reset();
    current_relay.reset();
}

// Status, playlist and chunk requests are answered without the server-wide
// lock (a playlist or chunk request is handed to the session's strand, which
// answers it); play and relay requests change the current stream under it.
void server::handle_request(const socket_ptr& socket, const request_header_t& request) {
    switch (request.kind) {
    case request_kind::status: {
        log("\n[%s] Status request (%s)", TAG, request.clear ? "clear" : "normal");
        std::string json;
        // The reply carries the status as read before clear, so a clearing request still reports
        // what it removed.
        Status::instance().to_json(json);
        if (request.clear) Status::instance().clear();
        auto response = response_for_type(request.kind);
        response->set_content(json);
        write_response(socket, response);
        return;
    }
    case request_kind::chunk_playlist: {
        log("\n[%s] Playlist chunks request", TAG);
        if (const auto session = current_hls_stream()) {
            auto self = shared_from_this();
            session->request_playlist(
                [self, socket](std::shared_ptr<response_t> reply) { self->write_response(socket, reply); });
        } else {
            write_stock_reply(socket, 400);
        }
        return;
    }
    case request_kind::chunk: {
        log("\n[%s] Chunk request (num = %llu)", TAG, static_cast<unsigned long long>(request.num));
        if (const auto session = current_hls_stream()) {
            // The session takes the socket and answers it itself.
            session->request_chunk(request.num, socket);
        } else {
            write_stock_reply(socket, 400);
        }
        return;
    }
    case request_kind::ts_play:
    case request_kind::hls_play:
    case request_kind::relay:
        // Only these three kinds reach start_or_join.
        start_or_join(socket, request);
        return;
    case request_kind::not_served:
    case request_kind::torrent:
        break;
    }
    write_stock_reply(socket, 400);
}

std::shared_ptr<hls_stream> server::current_hls_stream() {
    boost::shared_lock<boost::shared_mutex> guard(lock);
    return current_hls;
}

void server::start_or_join(const socket_ptr& socket, const request_header_t& request) {
    // The exclusive lock is held for the whole call, including the new session's start and the
    // first write, so two play requests cannot interleave their replacements.
    boost::unique_lock<boost::shared_mutex> guard(lock);
    switch (request.kind) {
    case request_kind::ts_play: {
        log("\n[%s] TS request (%s)", TAG, request.stream_url.to_string().c_str());
        reset_stream();
        auto session = std::make_shared<http_stream>(pool.get_io_service(), socket, request, config, download_contexts());
        current = session;
        session->start();
        break;
    }
    case request_kind::hls_play: {
        log("\n[%s] HLS request (%s)", TAG, request.stream_url.to_string().c_str());
        reset_stream();
        auto session = std::make_shared<hls_stream>(pool.get_io_service(), request, config, download_contexts());
        current = session;
        current_hls = session;
        session->start();
        // The requesting socket gets the master playlist, and the player's later playlist and
        // chunk requests reach the session through current_hls.
        write_response(socket, session->make_master_playlist());
        break;
    }
    case request_kind::relay: {
        const std::string text = request.request_url.to_string();
        const auto relay = current_relay;
        if (relay) {
            log("\n[%s] HLS proxy request (%s)", TAG, text.c_str());
            // A request joins the running relay when it names no host or names that relay's host.
            // Otherwise, for example relay host "a" and vqproxy "b", a new relay replaces the old
            // one below.
            if (request.vqproxy.empty() || request.vqproxy == relay->host()) {
                relay->add_request(socket, request);
                break;
            }
        }
        // With no relay to join and no host named, nothing can be started.
        if (request.vqproxy.empty()) {
            log("\n[%s] Bad HLS proxy request (%s)", TAG, text.c_str());
            write_stock_reply(socket, 400);
            break;
        }
        log("\n[%s] New HLS proxy server (%s)", TAG, text.c_str());
        reset_stream();
        auto session = std::make_shared<hls_proxy>(pool.get_io_service(), config, socket, request);
        current = session;
        current_relay = session;
        session->start();
        // The relay is given the socket both at construction and as its first request.
        session->add_request(socket, request);
        break;
    }
    default:
        break;
    }
}

void server::write_response(const socket_ptr& socket, const std::shared_ptr<response_t>& response) {
    auto self = shared_from_this();
    // The handler captures response and socket so that both stay alive until the write completes.
    // The socket is closed afterwards whether the write succeeded or failed.
    asio::async_write(*socket, response->to_buffers(),
                      [self, socket, response](const boost::system::error_code& ec, std::size_t) {
                          if (ec) log_error(TAG, "handle_write", ec);
                          self->handle_stop_after_write(socket);
                      });
}

void server::write_stock_reply(const socket_ptr& socket, int code) {
    write_response(socket, response_t::stock_reply(code));
}

void server::handle_stop_after_write(const socket_ptr& socket) {
    // Used both after a reply is written and on failures that leave nothing to write.
    log("\n[%s] Close socket", TAG);
    close_socket(socket, TAG, "handle_stop_after_write");
}

}  // namespace proxy
}  // namespace velquor
