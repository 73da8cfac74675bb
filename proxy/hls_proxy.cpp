#include "proxy/hls_proxy.hpp"

#include "proxy/hls_cache.hpp"
#include "proxy/http_wire.hpp"
#include "proxy/log.hpp"
#include "proxy/proxy_context.hpp"
#include "proxy/relay_entry.hpp"
#include "proxy/relay_route.hpp"
#include "proxy/reply.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/thread/locks.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* TAG = "PROXY";
// Transfer steps in one go before the other requests of the thread get a turn.
constexpr int max_rounds = 64;
constexpr int player_send_buffer = 1024 * 1024;
constexpr int upstream_receive_buffer = 1024 * 1024;

std::atomic<long long> idle_timeout_ms{hls_proxy::default_idle_timeout.count()};

}  // namespace

void hls_proxy::set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ms = timeout.count(); }

std::chrono::milliseconds hls_proxy::idle_timeout() { return std::chrono::milliseconds(idle_timeout_ms.load()); }

hls_proxy::hls_proxy(asio::io_context& io, const config_t* config, const socket_ptr&,
                     const request_header_t& request)
    : stages(stages_for(io)),
      upstreams(upstreams_for(io)),
      proxy_host(request.vqproxy),
      user_agent(request.vquseragent) {
    if (config) {
        config_t copy = settings_copy(config);
        settings.cache_path = copy.cache_path;
        settings.ignore_querys = copy.ignore_querys;
    }
    const std::size_t close = proxy_host.find(']');
    if (!proxy_host.empty() && proxy_host[0] == '[' && close != std::string::npos) {
        // An IPv6 address: "[address]" or "[address]:port".
        host_ = proxy_host.substr(1, close - 1);
        port_ = proxy_host.compare(close, 2, "]:") == 0 ? proxy_host.substr(close + 2) : std::string();
    } else {
        const std::size_t colon = proxy_host.find(':');
        host_ = proxy_host.substr(0, colon);
        port_ = colon == std::string::npos ? std::string() : proxy_host.substr(colon + 1);
    }
}

hls_proxy::~hls_proxy() = default;

void hls_proxy::start() {
    boost::unique_lock<boost::shared_mutex> guard(mutex);
    running = true;
}

void hls_proxy::stop() {
    boost::unique_lock<boost::shared_mutex> guard(mutex);
    running = false;
    auto self = shared_from_this();
    for (auto& e : queue) asio::post(e->strand, [self, e] { self->finish(e); });
    queue.clear();
}

std::size_t hls_proxy::pending() const {
    boost::shared_lock<boost::shared_mutex> guard(mutex);
    std::size_t n = 0;
    for (const auto& e : queue)
        if (!e->finished) ++n;
    return n;
}

std::string hls_proxy::cookies() const {
    boost::shared_lock<boost::shared_mutex> guard(mutex);
    return cookie_text;
}

// On the entry's strand: the request is closed at its idle deadline unless it
// made progress meanwhile, in which case the wait goes on to the new deadline.
void hls_proxy::arm_idle(const entry_ptr& e) {
    const long long deadline = e->last_progress + e->idle_ms;
    e->idle_timer.expires_after(std::chrono::milliseconds(std::max(0LL, deadline - relay_now_ms())));
    auto self = shared_from_this();
    e->idle_timer.async_wait(asio::bind_executor(e->strand, [self, e](const error_code& ec) {
        if (ec || e->closed) return;
        const long long idle = relay_now_ms() - e->last_progress;
        if (idle < e->idle_ms) {
            self->arm_idle(e);
            return;
        }
        log("\n w [%s] No progress for %lld ms, closing %s", TAG, idle, e->uri.c_str());
        self->finish(e);
    }));
}

void hls_proxy::add_request(const socket_ptr& socket, const request_header_t& request) {
    if (!socket) return;
    try {
        auto e = std::make_shared<entry>(socket, idle_timeout_ms.load());
        e->method = request.method;
        e->uri = request.uri;
        e->target = request.uri;
        e->major = request.http_version_major;
        e->minor = request.http_version_minor;
        e->headers = request.headers;
        e->host = host_;
        e->port = port_;
        e->keep_alive = upstreams && (e->method == "GET" || e->method == "HEAD");
        if (!user_agent.empty()) relay_route::replace_header(e->headers, "User-Agent", user_agent);

        boost::unique_lock<boost::shared_mutex> guard(mutex);
        if (!running) {
            guard.unlock();
            close_socket(socket, TAG, "close_socket");
            return;
        }
        if (!cookie_text.empty()) relay_route::replace_header(e->headers, "Cookie", cookie_text);
        queue.push_back(e);
        auto self = shared_from_this();
        asio::post(e->strand, [self, e] { self->begin(e); });
    } catch (const std::exception& ex) {
        log_exception(TAG, "add_request", ex);
        close_socket(socket, TAG, "close_socket");
    }
}

void hls_proxy::take_cookies(const std::vector<std::string>& found) {
    if (found.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) text += ' ';
        text += found[i];
    }
    boost::unique_lock<boost::shared_mutex> guard(mutex);
    cookie_text = text;
}

void hls_proxy::begin(const entry_ptr& e) {
    if (e->closed) return;
    try {
        // A send buffer of its own, large from the start, takes chunks in few
        // writes (the kernel would grow it only gradually).
        error_code ignored;
        e->socket->set_option(asio::socket_base::send_buffer_size(player_send_buffer), ignored);
        arm_idle(e);
        std::vector<char> cached;
        const std::string address = "http://" + proxy_host + e->uri;
        if (hls_cache::holds(&settings, address) && hls_cache::find(&settings, address, cached)) {
            log_debug("\n d [%s] From cache: %s", TAG, e->uri.c_str());
            auto reply = std::make_shared<response_t>();
            reply->status = 200;
            reply->set_header("Cache-Control", "no-cache");
            reply->set_header("Connection", "close");
            reply->content.swap(cached);
            reply->set_content_length(reply->content.size());
            e->own = reply;
            e->writing = true;
            e->touch();
            auto self = shared_from_this();
            asio::async_write(*e->socket, reply->to_buffers(),
                              asio::bind_executor(e->strand, [self, e](const error_code& ec, std::size_t) {
                                  if (ec && !e->closed) log_error(TAG, "handle_write_cache", ec);
                                  self->finish(e);
                              }));
            return;
        }
        log_debug("\n d [%s] Relay %s to %s", TAG, e->uri.c_str(), proxy_host.c_str());
        resolve(e);
    } catch (const std::exception& ex) {
        log_exception(TAG, "begin", ex);
        finish(e);
    }
}

void hls_proxy::resolve(const entry_ptr& e) {
    e->request_text = e->compose();
    e->touch();
    if (take_kept(e)) return;
    auto self = shared_from_this();
    // An address needs no resolver (whose work runs on a thread of its own).
    if (const auto endpoint = relay_route::literal_endpoint(e->host, e->port)) {
        if (refuse_self(e, {*endpoint})) return;
        error_code ignored;
        e->upstream.open(endpoint->protocol(), ignored);
        e->upstream.set_option(asio::socket_base::receive_buffer_size(upstream_receive_buffer), ignored);
        e->upstream.async_connect(*endpoint, [self, e](const error_code& ec) { self->handle_connect(e, ec); });
        return;
    }
    e->resolver.async_resolve(e->host, e->port.empty() ? std::string("80") : e->port,
                              [self, e](const error_code& ec, const tcp::resolver::results_type& results) {
                                  self->handle_resolve(e, ec, results);
                              });
}

void hls_proxy::handle_resolve(const entry_ptr& e, const error_code& ec, const tcp::resolver::results_type& results) {
    if (e->closed) return;
    try {
        if (ec) {
            log_error(TAG, "handle_resolve", ec);
            reply_own(e, 502);
            return;
        }
        std::vector<tcp::endpoint> endpoints;
        for (const auto& entry : results) endpoints.push_back(entry.endpoint());
        if (refuse_self(e, endpoints)) return;
        e->touch();
        auto self = shared_from_this();
        asio::async_connect(e->upstream, results,
                            [self, e](const error_code& cec, const tcp::endpoint&) { self->handle_connect(e, cec); });
    } catch (const std::exception& ex) {
        log_exception(TAG, "handle_resolve", ex);
        reply_own(e, 502);
    }
}

void hls_proxy::handle_connect(const entry_ptr& e, const error_code& ec) {
    if (e->closed) return;
    try {
        if (ec) {
            log_error(TAG, "handle_connect", ec);
            reply_own(e, 502);
            return;
        }
        e->touch();
        error_code ignored;
        e->upstream.set_option(tcp::no_delay(true), ignored);
        // A fresh connection takes the request at once; what does not fit goes
        // out asynchronously.
        const ssize_t n = ::send(e->upstream.native_handle(), e->request_text.data(), e->request_text.size(),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) e->request_text.erase(0, static_cast<std::size_t>(n));
        if (e->request_text.empty()) {
            handle_write_request(e, error_code());
            return;
        }
        auto self = shared_from_this();
        asio::async_write(e->upstream, asio::buffer(e->request_text),
                          [self, e](const error_code& wec, std::size_t) { self->handle_write_request(e, wec); });
    } catch (const std::exception& ex) {
        log_exception(TAG, "handle_connect", ex);
        reply_own(e, 502);
    }
}

void hls_proxy::handle_write_request(const entry_ptr& e, const error_code& ec) {
    if (e->closed) return;
    try {
        if (ec) {
            if (retry_fresh(e)) return;
            log_error(TAG, "handle_write_request", ec);
            reply_own(e, 502);
            return;
        }
        e->touch();
        auto self = shared_from_this();
        asio::async_read_until(e->upstream, e->head, "\r\n\r\n",
                               [self, e](const error_code& rec, std::size_t n) { self->handle_read_head(e, rec, n); });
    } catch (const std::exception& ex) {
        log_exception(TAG, "handle_write_request", ex);
        reply_own(e, 502);
    }
}

void hls_proxy::handle_read_head(const entry_ptr& e, const error_code& ec, std::size_t n) {
    if (e->closed) return;
    try {
        if (ec) {
            if (retry_fresh(e)) return;
            log_error(TAG, "handle_read_head", ec);
            reply_own(e, 502);
            return;
        }
        e->touch();
        const char* data = static_cast<const char*>(e->head.data().data());
        const std::string block(data, n);

        response_t parsed;
        const std::size_t pos = block.find("\r\n");
        const std::string status_line = block.substr(0, pos);
        const int code = http_wire::parse_status_line(status_line);
        if (code == 0) {
            log("\n e [%s] Bad upstream status line: %s", TAG, status_line.c_str());
            reply_own(e, 502);
            return;
        }
        parsed.status = code;
        http_wire::parse_header_lines(block, pos + 2, parsed);
        take_cookies(parsed.cookies);

        if (code == 302 && e->redirects < http_wire::max_redirects) {
            const std::string* found = http_wire::find_header(parsed, "Location");
            const std::string location = found ? boost::algorithm::trim_copy(*found) : std::string();
            if (!location.empty() && follow_redirect(e, location)) return;
        }
        if (code >= 300) log("\n w [%s] Upstream answered %d: %s", TAG, code, e->target.c_str());

        // The reply goes to the player as it came (but for the connection's
        // fate: the relay closes it after the reply), with the body bytes read
        // with it, then the rest of the body, up to its end.
        e->framing = reply_framing::of(e->method, status_line, parsed, e->keep_alive);
        const std::size_t body_bytes = e->framing.consume(data + n, e->head.size() - n);
        e->upstream_done = e->framing.ended();
        const std::string player_head = http_wire::closing_head(block);
        const std::size_t buffered = player_head.size() + body_bytes;
        // The rest of the body goes from socket to socket through a pipe; only
        // what came with the head is staged. Without a pipe, the stage holds all.
        error_code blocking;
        const bool pipe_fits = e->framing.type() != reply_framing::kind::chunked;  // chunk lines are read
        if (pipe_fits && e->pipe.open()) e->upstream.native_non_blocking(true, blocking);
        if (!blocking && e->pipe.is_open()) e->socket->native_non_blocking(true, blocking);
        if (blocking) log_error(TAG, "handle_read_head", blocking);
        const bool piped = e->pipe.is_open() && !blocking;
        if (!piped) e->pipe.close();
        e->stage.open(piped ? buffered : std::max(relay_stage::common_size, buffered + slice_size), stages);
        iovec room[2];
        e->stage.free_room(room);
        char* staged = static_cast<char*>(room[0].iov_base);
        std::memcpy(staged, player_head.data(), player_head.size());
        std::memcpy(staged + player_head.size(), data + n, body_bytes);
        e->head.consume(e->head.size());
        e->stage.read(buffered);
        e->relaying = true;
        transfer(e);
    } catch (const std::exception& ex) {
        log_exception(TAG, "handle_read_head", ex);
        if (e->relaying)
            finish(e);
        else
            reply_own(e, 502);
    }
}

// Starts the request again where an http Location points. False when the
// location is not one the relay can follow (the reply then goes to the player).
bool hls_proxy::follow_redirect(const entry_ptr& e, const std::string& location) {
    const auto target = relay_route::redirect_target(e->host, e->port, e->target, location);
    if (!target) return false;

    ++e->redirects;
    log("\n i [%s] Redirect (%s)", TAG, location.c_str());
    error_code ignored;
    e->upstream.shutdown(tcp::socket::shutdown_both, ignored);
    e->upstream.close(ignored);
    e->head.consume(e->head.size());
    e->host = target->host;
    e->port = target->port;
    e->target = target->path_and_query();
    const std::string cookie = cookies();
    if (!cookie.empty()) relay_route::replace_header(e->headers, "Cookie", cookie);
    resolve(e);
    return true;
}

// Moves the reply from upstream to the player: writes what is staged, a slice
// of at most 64,000 bytes at a time, and reads more while there is room, both
// without blocking; where one side cannot go on, it waits for that socket
// asynchronously and comes back here. A player that does not read holds only
// its own request.
void hls_proxy::transfer(const entry_ptr& e) {
    for (int rounds = 0;; ++rounds) {
        if (e->closed) return;
        if (rounds == max_rounds) {
            // Long runs give way to the other requests on this thread.
            auto self = shared_from_this();
            asio::post(e->strand, [self, e] { self->transfer(e); });
            return;
        }
        bool progress = false;
        if (!e->writing && e->pending() > 0 && !write_staged(e, progress)) return;
        if (!e->reading && !e->upstream_done && e->has_room(slice_size)) read_upstream(e, progress);
        if (e->upstream_done && e->pending() == 0 && !e->writing) {
            finish(e);
            return;
        }
        if (!progress) return;
    }
}

// Writes what is staged, at most a slice, without blocking; where the player
// cannot take more, waits for its socket. False when the request ended.
bool hls_proxy::write_staged(const entry_ptr& e, bool& progress) {
    const ssize_t written = e->send_some(slice_size);
    if (written > 0) {
        e->sent += static_cast<std::uint64_t>(written);
        e->touch();
        progress = true;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        e->writing = true;
        auto self = shared_from_this();
        e->socket->async_wait(tcp::socket::wait_write, asio::bind_executor(e->strand, [self, e](const error_code& ec) {
                                  if (e->closed) return;
                                  e->writing = false;
                                  if (ec) {
                                      log_error(TAG, "handle_wait_player", ec);
                                      self->finish(e);
                                      return;
                                  }
                                  self->transfer(e);
                              }));
    } else if (written < 0 && errno != EINTR) {
        const error_code ec(errno, boost::system::system_category());
        log_error(TAG, "handle_write_player", ec);
        finish(e);
        return false;
    } else {
        progress = true;  // interrupted: try again
    }
    return true;
}

// Reads what upstream has into the free room, without blocking; where upstream
// has nothing yet, waits for its socket. Where the pipe takes no more (its
// slots are used up), the request waits for the player's socket alone: the
// write that frees room comes back here.
void hls_proxy::read_upstream(const entry_ptr& e, bool& progress) {
    const ssize_t got = e->receive_some();
    if (got < 0 && errno == ENOBUFS) return;
    if (got > 0) {
        e->touch();
        e->upstream_done = e->framing.ended();
        progress = true;
    } else if (got == 0) {
        e->framing.closed();
        e->upstream_done = true;
        progress = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        e->reading = true;
        auto self = shared_from_this();
        e->upstream.async_wait(tcp::socket::wait_read, [self, e](const error_code& ec) {
            if (e->closed) return;
            e->reading = false;
            if (ec) {
                log_error(TAG, "handle_wait_upstream", ec);
                e->upstream_done = true;
            }
            self->transfer(e);
        });
    } else if (errno != EINTR) {
        const error_code ec(errno, boost::system::system_category());
        log_error(TAG, "handle_read_upstream", ec);
        e->upstream_done = true;
        progress = true;
    } else {
        progress = true;  // interrupted: try again
    }
}

// The request ends and leaves the relay at once.
void hls_proxy::finish(const entry_ptr& e) {
    if (e->closed) return;
    e->closed = true;
    e->finished = true;  // before the player can see the connection end
    error_code ignored;
    e->idle_timer.cancel();
    e->resolver.cancel();
    keep_upstream(e);
    e->upstream.shutdown(tcp::socket::shutdown_both, ignored);
    e->upstream.close(ignored);
    close_socket(e->socket, TAG, "close_socket");
    boost::unique_lock<boost::shared_mutex> guard(mutex);
    queue.erase(std::remove(queue.begin(), queue.end(), e), queue.end());
}

}  // namespace proxy
}  // namespace velquor
