#include "support/loopback_server.hpp"

#include "support/time_budget.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace vqtest {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

LoopbackReply rawReply(const std::string& bytes) {
    LoopbackReply reply;
    reply.bytes = bytes;
    return reply;
}

std::string makeReply(int code, const std::string& body, const std::vector<std::string>& headerLines) {
    // Only 200, 302 and 404 get their own reason phrase; any other code, such as 500, is sent as
    // "HTTP/1.1 500 Status".
    std::string reason = code == 200 ? "OK" : code == 302 ? "Found" : code == 404 ? "Not Found" : "Status";
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    for (const std::string& line : headerLines) out += line + "\r\n";
    // Content-Length always comes from the body's size, after any caller lines; e.g.
    // makeReply(404, "x") ends in "Content-Length: 1\r\nConnection: close\r\n\r\nx".
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

struct LoopbackServer::Impl {
    Handler onRequest;
    std::optional<ssl::context> tls;  // destroyed after every stream that uses it
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<LoopbackRequest> seen;
    std::size_t connections = 0;
    bool stopped = false;
    // Closes each live connection; used once the I/O thread has ended.
    std::vector<std::function<void()>> closers;

    void accept();
    template <class Connection>
    void track(const std::shared_ptr<Connection>& c);
    LoopbackReply answer(LoopbackRequest request) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The index is taken under the lock from the list's size, so it numbers requests
            // across all connections in arrival order.
            request.index = seen.size();
            seen.push_back(request);
        }
        // Waiters are woken before the handler runs, so waitForRequests can return while the reply
        // is still being made.
        changed.notify_all();
        // The handler runs on the I/O thread without the lock. An exception from it becomes a 500
        // reply whose body carries the message, so the connection still gets an answer.
        try {
            return onRequest(request);
        } catch (const std::exception& e) {
            LoopbackReply r;
            r.bytes = makeReply(500, std::string("handler failed: ") + e.what());
            return r;
        }
    }
};

namespace {

LoopbackRequest parseHead(const std::string& head) {
    LoopbackRequest r;
    r.head = head;
    // The request line splits at its first and last space: "GET /a b HTTP/1.1" gives method GET,
    // target "/a b" and version HTTP/1.1. A line with fewer than two spaces leaves all three
    // empty.
    std::size_t end = head.find("\r\n");
    const std::string first = head.substr(0, end);
    const std::size_t a = first.find(' ');
    const std::size_t b = first.rfind(' ');
    if (a != std::string::npos && b != std::string::npos && b > a) {
        r.method = first.substr(0, a);
        r.target = first.substr(a + 1, b - a - 1);
        r.version = first.substr(b + 1);
    }
    std::size_t pos = end == std::string::npos ? head.size() : end + 2;
    while (pos < head.size()) {
        end = head.find("\r\n", pos);
        // The header scan stops at the first empty line, or at a line with no CRLF after it.
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            // Names are lower-cased and leading spaces of the value dropped, so "Host:  x" is
            // stored as host with value x; a repeated name keeps its last value.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            r.headers[name] = line.substr(v);
        }
        pos = end + 2;
    }
    return r;
}

template <class Stream>
class ServerConnection : public std::enable_shared_from_this<ServerConnection<Stream>> {
    static constexpr bool kTls = !std::is_same<Stream, tcp::socket>::value;

public:
    template <class... Args>
    ServerConnection(LoopbackServer::Impl* owner, Args&&... args)
        : owner_(owner), stream_(std::forward<Args>(args)...), timer_(owner->io) {}

    tcp::socket& socket() {
        if constexpr (kTls)
            return stream_.next_layer();
        else
            return stream_;
    }

    // Each pending handler holds a shared_ptr to the connection. When a step fails and queues
    // nothing more, the last copy goes and the connection is destroyed; a failed TLS handshake
    // ends here without any read.
    void start() {
        auto self = this->shared_from_this();
        if constexpr (kTls) {
            stream_.async_handshake(ssl::stream_base::server, [self](const error_code& ec) {
                if (!ec) self->readRequest();
            });
        } else {
            readRequest();
        }
    }

private:

    void readRequest() {
        auto self = this->shared_from_this();
        // n counts the bytes up to and including the blank line. Bytes the streambuf read beyond
        // it stay there after consume, for the next request on a kept connection.
        asio::async_read_until(stream_, buffer_, "\r\n\r\n", [self](const error_code& ec, std::size_t n) {
            if (ec) return;
            const char* data = static_cast<const char*>(self->buffer_.data().data());
            LoopbackRequest request = parseHead(std::string(data, n));
            self->buffer_.consume(n);
            if constexpr (kTls) {
                // The SNI name is only known once the handshake is done, so it is read here and
                // not in parseHead.
                const char* name = SSL_get_servername(self->stream_.native_handle(), TLSEXT_NAMETYPE_host_name);
                if (name != nullptr) request.serverName = name;
            }
            self->reply_ = self->owner_->answer(std::move(request));
            self->writeNext();
        });
    }

    void writeNext() {
        const std::string& bytes = reply_.bytes;
        if (sent_ >= bytes.size()) {
            afterWrite();
            return;
        }
        // With piece set, each write is capped to it: 10 bytes with piece 4 go out as 4, 4 and 2.
        std::size_t size = bytes.size() - sent_;
        if (reply_.piece > 0) size = std::min(size, reply_.piece);
        auto self = this->shared_from_this();
        asio::async_write(stream_, asio::buffer(bytes.data() + sent_, size), [self](const error_code& ec, std::size_t n) {
            if (ec) return;
            self->sent_ += n;
            // The pause comes only while bytes remain, so the example above has two pauses and
            // none after the last write.
            if (self->reply_.pause.count() > 0 && self->sent_ < self->reply_.bytes.size()) {
                self->timer_.expires_after(self->reply_.pause);
                self->timer_.async_wait([self](const error_code& e) {
                    if (!e) self->writeNext();
                });
            } else {
                self->writeNext();
            }
        });
    }

    // The flags are checked in this order, so abort wins over hold and hold over keep; a kept
    // connection starts its next reply with sent_ back at zero.
    void afterWrite() {
        error_code ignored;
        if (reply_.abort) {
            socket().close(ignored);
            return;
        }
        if (reply_.hold) {
            waitForClose();
            return;
        }
        if (reply_.keep) {
            sent_ = 0;
            readRequest();
            return;
        }
        if constexpr (kTls) {
            auto self = this->shared_from_this();
            stream_.async_shutdown([self](const error_code&) {
                error_code e;
                self->socket().close(e);
            });
        } else {
            socket().shutdown(tcp::socket::shutdown_both, ignored);
            socket().close(ignored);
        }
    }

    // Reads and drops whatever the client sends until it closes.
    void waitForClose() {
        auto self = this->shared_from_this();
        socket().async_read_some(asio::buffer(drain_), [self](const error_code& ec, std::size_t) {
            if (!ec) self->waitForClose();
        });
    }

    LoopbackServer::Impl* owner_;
    Stream stream_;
    asio::streambuf buffer_;
    asio::steady_timer timer_;
    LoopbackReply reply_;
    std::size_t sent_ = 0;
    char drain_[4096];
};

}  // namespace

template <class Connection>
void LoopbackServer::Impl::track(const std::shared_ptr<Connection>& c) {
    // A weak_ptr, so the closer list keeps no connection alive; a connection already destroyed is
    // skipped.
    std::weak_ptr<Connection> weak = c;
    closers.push_back([weak] {
        if (auto live = weak.lock()) {
            error_code ignored;
            live->socket().close(ignored);
        }
    });
    c->start();
}

void LoopbackServer::Impl::accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (ec) return;  // closed
        {
            // The count rises before any TLS handshake, so a failed handshake still counts.
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        changed.notify_all();
        if (tls)
            track(std::make_shared<ServerConnection<ssl::stream<tcp::socket>>>(this, std::move(socket), *tls));
        else
            track(std::make_shared<ServerConnection<tcp::socket>>(this, std::move(socket)));
        accept();
    });
}

LoopbackServer::LoopbackServer(Handler h) : LoopbackServer(std::move(h), TlsFiles{}) {}

LoopbackServer::LoopbackServer(Handler h, const TlsFiles& files) : impl_(std::make_shared<Impl>()) {
    impl_->onRequest = std::move(h);
    // TLS is set up only when a certificate chain path is given; the key file is then read as PEM.
    if (!files.certificateChain.empty()) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(files.certificateChain);
        impl_->tls->use_private_key_file(files.privateKey, ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // The first accept is queued before the thread starts, so io.run has work and does not return
    // at once.
    impl_->accept();
    Impl* self = impl_.get();
    // The thread gets the raw Impl pointer; impl_ outlives the thread because stop joins it before
    // the server goes away.
    impl_->thread = std::thread([self] { self->io.run(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The stopped flag makes a second call do nothing, such as the destructor's call after an
        // explicit stop.
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    error_code ignored;
    // The acceptor and the connections are closed only after the join, so no handler runs while
    // the closers touch the sockets.
    impl_->acceptor.close(ignored);
    for (const auto& close : impl_->closers) close();
}

std::string LoopbackServer::baseUrl() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen;
}

std::size_t LoopbackServer::requestCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen.size();
}

bool LoopbackServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The predicate is rechecked on each wake, so spurious wake-ups do not end the wait early.
    return impl_->changed.wait_for(lock, patience(timeout), [&] { return impl_->seen.size() >= n; });
}

std::size_t LoopbackServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connections;
}

}  // namespace vqtest
