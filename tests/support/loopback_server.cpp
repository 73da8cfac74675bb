#include "support/loopback_server.hpp"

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

std::string make_reply(int code, const std::string& body, const std::vector<std::string>& header_lines) {
    std::string reason = code == 200 ? "OK" : code == 302 ? "Found" : code == 404 ? "Not Found" : "Status";
    std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    for (const std::string& line : header_lines) out += line + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

struct loopback_server::impl {
    handler on_request;
    std::optional<ssl::context> tls;  // destroyed after every stream that uses it
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<loopback_request> seen;
    std::size_t connections = 0;
    bool stopped = false;
    // Closes each live connection; used once the I/O thread has ended.
    std::vector<std::function<void()>> closers;

    void accept();
    template <class Connection>
    void track(const std::shared_ptr<Connection>& c);
    loopback_reply answer(loopback_request request) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            request.index = seen.size();
            seen.push_back(request);
        }
        changed.notify_all();
        try {
            return on_request(request);
        } catch (const std::exception& e) {
            loopback_reply r;
            r.bytes = make_reply(500, std::string("handler failed: ") + e.what());
            return r;
        }
    }
};

namespace {

loopback_request parse_head(const std::string& head) {
    loopback_request r;
    r.head = head;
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
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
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
class connection : public std::enable_shared_from_this<connection<Stream>> {
    static constexpr bool is_tls = !std::is_same<Stream, tcp::socket>::value;

public:
    template <class... Args>
    connection(loopback_server::impl* owner, Args&&... args)
        : owner_(owner), stream_(std::forward<Args>(args)...), timer_(owner->io) {}

    tcp::socket& socket() {
        if constexpr (is_tls)
            return stream_.next_layer();
        else
            return stream_;
    }

    void start() {
        auto self = this->shared_from_this();
        if constexpr (is_tls) {
            stream_.async_handshake(ssl::stream_base::server, [self](const error_code& ec) {
                if (!ec) self->read_request();
            });
        } else {
            read_request();
        }
    }

private:

    void read_request() {
        auto self = this->shared_from_this();
        asio::async_read_until(stream_, buffer_, "\r\n\r\n", [self](const error_code& ec, std::size_t n) {
            if (ec) return;
            const char* data = static_cast<const char*>(self->buffer_.data().data());
            loopback_request request = parse_head(std::string(data, n));
            self->buffer_.consume(n);
            if constexpr (is_tls) {
                const char* name = SSL_get_servername(self->stream_.native_handle(), TLSEXT_NAMETYPE_host_name);
                if (name != nullptr) request.server_name = name;
            }
            self->reply_ = self->owner_->answer(std::move(request));
            self->write_next();
        });
    }

    void write_next() {
        const std::string& bytes = reply_.bytes;
        if (sent_ >= bytes.size()) {
            after_write();
            return;
        }
        std::size_t size = bytes.size() - sent_;
        if (reply_.piece > 0) size = std::min(size, reply_.piece);
        auto self = this->shared_from_this();
        asio::async_write(stream_, asio::buffer(bytes.data() + sent_, size), [self](const error_code& ec, std::size_t n) {
            if (ec) return;
            self->sent_ += n;
            if (self->reply_.pause.count() > 0 && self->sent_ < self->reply_.bytes.size()) {
                self->timer_.expires_after(self->reply_.pause);
                self->timer_.async_wait([self](const error_code& e) {
                    if (!e) self->write_next();
                });
            } else {
                self->write_next();
            }
        });
    }

    void after_write() {
        error_code ignored;
        if (reply_.abort) {
            socket().close(ignored);
            return;
        }
        if (reply_.hold) {
            wait_for_close();
            return;
        }
        if constexpr (is_tls) {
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
    void wait_for_close() {
        auto self = this->shared_from_this();
        socket().async_read_some(asio::buffer(drain_), [self](const error_code& ec, std::size_t) {
            if (!ec) self->wait_for_close();
        });
    }

    loopback_server::impl* owner_;
    Stream stream_;
    asio::streambuf buffer_;
    asio::steady_timer timer_;
    loopback_reply reply_;
    std::size_t sent_ = 0;
    char drain_[4096];
};

}  // namespace

template <class Connection>
void loopback_server::impl::track(const std::shared_ptr<Connection>& c) {
    std::weak_ptr<Connection> weak = c;
    closers.push_back([weak] {
        if (auto live = weak.lock()) {
            error_code ignored;
            live->socket().close(ignored);
        }
    });
    c->start();
}

void loopback_server::impl::accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (ec) return;  // closed
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++connections;
        }
        changed.notify_all();
        if (tls)
            track(std::make_shared<connection<ssl::stream<tcp::socket>>>(this, std::move(socket), *tls));
        else
            track(std::make_shared<connection<tcp::socket>>(this, std::move(socket)));
        accept();
    });
}

loopback_server::loopback_server(handler h) : loopback_server(std::move(h), tls_files{}) {}

loopback_server::loopback_server(handler h, const tls_files& files) : impl_(std::make_shared<impl>()) {
    impl_->on_request = std::move(h);
    if (!files.certificate_chain.empty()) {
        impl_->tls.emplace(ssl::context::tls_server);
        impl_->tls->use_certificate_chain_file(files.certificate_chain);
        impl_->tls->use_private_key_file(files.private_key, ssl::context::pem);
    }
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl* self = impl_.get();
    impl_->thread = std::thread([self] { self->io.run(); });
}

loopback_server::~loopback_server() { stop(); }

void loopback_server::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->stopped) return;
        impl_->stopped = true;
    }
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
    error_code ignored;
    impl_->acceptor.close(ignored);
    for (const auto& close : impl_->closers) close();
}

std::string loopback_server::base_url() const {
    return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<loopback_request> loopback_server::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen;
}

std::size_t loopback_server::request_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->seen.size();
}

bool loopback_server::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->seen.size() >= n; });
}

std::size_t loopback_server::connection_count() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connections;
}

int run_command(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

test_pki::test_pki() {
    char pattern[] = "/tmp/vqpki-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("cannot make a temporary folder");
    folder_ = made;
    make_ca("ca");
    ca_file_ = folder_ + "/ca.pem";
}

test_pki::~test_pki() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void test_pki::make_ca(const std::string& stem) {
    const std::string base = folder_ + "/" + stem;
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                            " -subj '/CN=vq test " + stem + "' -keyout '" + base + ".key' -out '" + base + ".pem'"
                            " -addext 'basicConstraints=critical,CA:TRUE'"
                            " -addext 'keyUsage=critical,keyCertSign,cRLSign' >/dev/null 2>&1";
    if (run_command(cmd) != 0) throw std::runtime_error("openssl could not make the CA " + stem);
}

loopback_server::tls_files test_pki::sign(const std::string& ca_stem, const std::string& name,
                                          const std::string& san) {
    const std::string base = folder_ + "/" + name;
    const std::string ca = folder_ + "/" + ca_stem;
    {
        std::ofstream ext(base + ".ext");
        ext << "subjectAltName=" << san << "\n"
            << "basicConstraints=CA:FALSE\n"
            << "keyUsage=digitalSignature\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    const std::string cmd = "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name +
                            "' -keyout '" + base + ".key' -out '" + base + ".csr' >/dev/null 2>&1 && "
                            "openssl x509 -req -days 2 -in '" + base + ".csr' -CA '" + ca + ".pem' -CAkey '" + ca +
                            ".key' -CAcreateserial -extfile '" + base + ".ext' -out '" + base +
                            ".pem' >/dev/null 2>&1";
    if (run_command(cmd) != 0) throw std::runtime_error("openssl could not sign " + name);
    return loopback_server::tls_files{base + ".pem", base + ".key"};
}

loopback_server::tls_files test_pki::issue(const std::string& name, const std::string& san) {
    return sign("ca", name, san);
}

loopback_server::tls_files test_pki::issue_untrusted(const std::string& name, const std::string& san) {
    const std::string stem = "other-ca-" + name;
    make_ca(stem);
    return sign(stem, name, san);
}

scoped_env::scoped_env(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

scoped_env::~scoped_env() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace vqtest
