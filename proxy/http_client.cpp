/*
 * A blocking HTTP GET client over plain TCP or TLS. http_get checks the scheme, host and port,
 * then fetch_plain or fetch_tls builds a fetch, connects under the connect deadline and runs
 * exchange, which writes the request, reads the head, then reads the body until the server closes
 * and checks its framing. Each asynchronous step is driven to completion by fetch::step on the
 * fetch's own io_context, while one timer, re-armed by arm, closes the socket at the deadline;
 * step does the same when the cancel flag turns true. Failures are exceptions inside and status 0
 * outside, which http_get_retry repeats up to attempts times.
 */
#include "proxy/http_client.hpp"

#include "proxy/http_wire.hpp"
#include "proxy/log.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace velquor {
namespace proxy {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using steady = std::chrono::steady_clock;


// The fetch's own errors (time-out, cancel, bad framing, limits); http_get catches them with
// system_error as std::exception.
struct fetch_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string lower(std::string text) {
    // Bytes go through unsigned char because std::tolower on a negative char is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool has_control(const std::string& text) {
    // True for a space, any control byte or DEL; for example "a b" is true, which makes http_get
    // reject it before it reaches the resolver or the Host header.
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

// Request target: the encoded path and query; a fragment is never sent and an
// empty path is "/".
std::string request_target(const url& address) {
    // A copy so the fragment can be cleared while address stays const.
    url copy(address);
    copy.fragment.clear();
    std::string target = copy.path_and_query();
    // A target that does not start with a slash gets one, so "" becomes "/" and "?a=1" becomes
    // "/?a=1".
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    return target;
}

std::string request_text(const url& address, const std::string& host, const std::string& cookie) {
    // These two headers go with every request; Cookie is added only for a non-empty cookie.
    std::map<std::string, std::string> headers{{"Accept", "*/*"}, {"Cache-Control", "max-age=86400"}};
    if (!cookie.empty()) {
        std::string clean;
        // Control bytes and DEL are dropped so the cookie cannot end the header line early; unlike
        // has_control, spaces are kept.
        for (char c : cookie)
            if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;
        headers["Cookie"] = clean;
    }
    // The Host header names the port unless it is the scheme's own.
    const char* default_port = address.scheme == "https" ? "443" : "80";
    return http_wire::compose_request("GET", request_target(address), 1, 1,
                                      http_wire::host_value(host, address.port, default_port), headers);
}

// Decodes a chunked body in place; false when it is malformed or ends before
// its last chunk.
bool dechunk(std::vector<char>& body) {
    std::vector<char> out;
    out.reserve(body.size());
    std::size_t pos = 0;
    // Index of the first CR LF at or after from, npos when none is left.
    auto line_end = [&](std::size_t from) {
        for (std::size_t i = from; i + 1 < body.size(); ++i)
            if (body[i] == '\r' && body[i + 1] == '\n') return i;
        return std::string::npos;
    };
    for (;;) {
        const std::size_t end = line_end(pos);
        if (end == std::string::npos) return false;
        std::size_t size = 0;
        std::size_t digits = 0;
        // Hex digits are read up to the first other character, so an extension such as ";name=v"
        // after the size is ignored.
        for (std::size_t i = pos; i < end; ++i) {
            const char c = body[i];
            int v = -1;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            if (v < 0) break;
            // Above this bound, multiplying by 16 would overflow size_t, so such a size is
            // malformed.
            if (size > (std::size_t(-1) >> 4)) return false;
            size = size * 16 + static_cast<std::size_t>(v);
            ++digits;
        }
        // A size line with no leading hex digit is malformed.
        if (digits == 0) return false;
        // Worked example: "5\r\nhello\r\n0\r\n\r\n" gives size 5 and pos 3, copies "hello", finds
        // CR LF at 8 and moves to 10, then reads size 0 and stops with "hello".
        pos = end + 2;
        if (size == 0) break;  // trailers follow; they are not kept
        // pos never exceeds body.size() here, so the subtraction cannot wrap; the chunk needs its
        // data and its CR LF.
        if (body.size() - pos < size + 2) return false;
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(pos),
                   body.begin() + static_cast<std::ptrdiff_t>(pos + size));
        pos += size;
        if (body[pos] != '\r' || body[pos + 1] != '\n') return false;
        pos += 2;
    }
    // The body is replaced only on success; on false the raw bytes stay as they were.
    body.swap(out);
    return true;
}

// Checks the received body against the framing the headers announce.
void finish_body(response_t& response) {
    const std::string* coding = http_wire::find_header(response, "Transfer-Encoding");
    // "chunked" anywhere in Transfer-Encoding, in any case, wins: Content-Length is not looked at
    // then.
    if (coding != nullptr && boost::algorithm::icontains(*coding, "chunked")) {
        if (!dechunk(response.content)) throw fetch_failure("incomplete or malformed chunked body");
        return;
    }
    const std::string* length = http_wire::find_header(response, "Content-Length");
    // Without a usable Content-Length, the bytes read up to the close are the body.
    if (length == nullptr || length->empty()) return;
    char* end = nullptr;
    const unsigned long long announced = std::strtoull(length->c_str(), &end, 10);
    // strtoull accepts leading spaces and signs, so a value must start with a digit and be all
    // digits; "+5" or "12abc" is ignored rather than rejected.
    if (end == nullptr || *end != '\0' || !std::isdigit(static_cast<unsigned char>((*length)[0]))) return;
    // More bytes than announced are kept as they came; fewer mean a broken transfer.
    if (response.content.size() < announced)
        throw fetch_failure("connection closed after " + std::to_string(response.content.size()) + " of " +
                            std::to_string(announced) + " bytes");
}

// What bounds one fetch.
struct fetch_limits {
    // Bounds resolve and connect; the constructor caps it at total_timeout.
    std::chrono::milliseconds connect_timeout;
    // Measured from the fetch's construction, so it covers every step including connect.
    std::chrono::milliseconds total_timeout;
    // May be null: then nothing is polled and only the deadlines end a step.
    const std::atomic<bool>* cancel;
    std::uint64_t max_body;
};

// One fetch: a private I/O context whose every step runs under a deadline
// timer; the timer closes the socket, which ends the pending step.
class fetch {
public:
    // Both deadlines count from construction; with connect 5 s and total 3 s, the connect deadline
    // falls at 3 s.
    explicit fetch(const fetch_limits& limits)
        : max_body(limits.max_body),
          cancel_(limits.cancel),
          begin_(steady::now()),
          connect_deadline_(begin_ + std::min(limits.connect_timeout, limits.total_timeout)),
          total_deadline_(begin_ + limits.total_timeout) {}

    const std::uint64_t max_body;

    // Private, so run_one runs only this fetch's handlers; declared before timer_, which is built
    // from it.
    asio::io_context io;

    // Runs the asynchronous operation that start begins until its handler has
    // been called. A time-out is thrown, named by what; so is an error, unless
    // error is given to receive it.
    template <class Start>
    std::size_t step(const char* what, Start&& start, error_code* error = nullptr) {
        // would_block stays only if the handler never ran, which the loop below does not allow.
        error_code ec = asio::error::would_block;
        std::size_t bytes = 0;
        bool done = false;
        start([&](const error_code& e, std::size_t n) {
            ec = e;
            bytes = n;
            done = true;
        });
        while (!done) {
            // Without a cancel flag, run_one blocks until some handler runs; restart lets a
            // context that ran out of work go on.
            if (cancel_ == nullptr) {
                if (io.run_one() == 0) io.restart();
                continue;
            }
            // With a cancel flag, the wait is cut every http_cancel_poll so the flag is read at
            // that pace.
            if (io.run_one_for(http_cancel_poll) == 0 && io.stopped()) io.restart();
            // cancelled_ latches so the socket is closed once; the close makes the pending
            // operation complete with an error, which sets done.
            if (!cancelled_ && cancel_->load()) {
                cancelled_ = true;
                close();
            }
        }
        // Cancel and time-out are checked before ec, so the error the close caused is reported by
        // its cause instead.
        if (cancelled_) throw fetch_failure(std::string(what) + ": cancelled");
        if (timed_out_) throw fetch_failure(std::string(what) + ": timed out");
        // With error given, a failure such as eof goes back to the caller untouched.
        if (error != nullptr)
            *error = ec;
        else if (ec)
            throw boost::system::system_error(ec, what);
        return bytes;
    }

    // Setting a new expiry cancels the earlier wait, whose handler then gets an error and returns
    // without closing.
    void arm(steady::time_point deadline, tcp::resolver& resolver, tcp::socket& socket) {
        resolver_ = &resolver;
        socket_ = &socket;
        timer_.expires_at(deadline);
        timer_.async_wait([this](const error_code& ec) {
            if (ec) return;  // re-armed or cancelled
            timed_out_ = true;
            close();
        });
    }

    steady::time_point connect_deadline() const { return connect_deadline_; }
    steady::time_point total_deadline() const { return total_deadline_; }

private:
    // Ends the pending step: it completes with an error.
    void close() {
        // Cancelling the resolver ends a pending resolve; closing the socket ends a connect, read
        // or write.
        if (resolver_ != nullptr) resolver_->cancel();
        error_code ignored;
        if (socket_ != nullptr) socket_->close(ignored);
    }

    const std::atomic<bool>* cancel_;
    tcp::resolver* resolver_ = nullptr;
    tcp::socket* socket_ = nullptr;
    bool cancelled_ = false;
    steady::time_point begin_;
    steady::time_point connect_deadline_;
    steady::time_point total_deadline_;
    asio::steady_timer timer_{io};
    bool timed_out_ = false;
};

// Resolves and connects the socket under the connect deadline, then arms the
// total deadline for the rest of the fetch.
void connect(fetch& f, tcp::resolver& resolver, tcp::socket& socket, const std::string& host,
             const std::string& port) {
    // Resolve and connect share the shorter connect deadline.
    f.arm(f.connect_deadline(), resolver, socket);
    tcp::resolver::results_type endpoints;
    f.step("resolve", [&](auto handler) {
        resolver.async_resolve(host, port,
                               [&endpoints, handler](const error_code& ec, tcp::resolver::results_type r) mutable {
                                   endpoints = std::move(r);
                                   handler(ec, 0);
                               });
    });
    f.step("connect", [&](auto handler) {
        // async_connect tries the resolved endpoints in turn.
        asio::async_connect(socket, endpoints,
                            [handler](const error_code& ec, const tcp::endpoint&) mutable { handler(ec, 0); });
    });
    // From here the handshake, write and reads run under the total deadline.
    f.arm(f.total_deadline(), resolver, socket);
}

// Writes the request and reads the whole response.
template <class Stream>
int exchange(fetch& f, Stream& stream, const std::string& request, response_t& response) {
    f.step("write", [&](auto handler) { asio::async_write(stream, asio::buffer(request), handler); });

    // The buffer is capped at max_head_size, so a longer head fails read_until and throws.
    asio::streambuf buffer(http_wire::max_head_size);
    // header_size ends after the blank line; bytes read past it stay in buffer as the start of the
    // body.
    const std::size_t header_size = f.step("read header", [&](auto handler) {
        asio::async_read_until(stream, buffer, "\r\n\r\n", handler);
    });
    const char* data = static_cast<const char*>(buffer.data().data());
    const std::string head(data, header_size);
    buffer.consume(header_size);

    std::size_t line_end = head.find("\r\n");
    const int status = http_wire::parse_status_line(head.substr(0, line_end));
    if (status == 0) {
        // At most 80 characters are shown, non-printable ones as '?', so the message stays one
        // readable line.
        std::string shown = head.substr(0, std::min<std::size_t>(line_end, 80));
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
        throw fetch_failure("invalid status line: " + shown);
    }
    response.status = status;
    http_wire::parse_header_lines(head, line_end + 2, response);

    // A body announced longer than the limit is not read at all.
    const std::string* length = http_wire::find_header(response, "Content-Length");
    // A value strtoull cannot read gives 0 and passes here; the running size check below still
    // bounds the body.
    if (length != nullptr && std::strtoull(length->c_str(), nullptr, 10) > f.max_body)
        throw fetch_failure("body of " + *length + " bytes is over the limit of " + std::to_string(f.max_body));

    const char* rest = static_cast<const char*>(buffer.data().data());
    response.content.assign(rest, rest + buffer.size());
    buffer.consume(buffer.size());

    std::vector<char> piece(64 * 1024);
    for (;;) {
        error_code ec;
        const std::size_t n =
            f.step("read body", [&](auto handler) { stream.async_read_some(asio::buffer(piece), handler); }, &ec);
        // The body ends only when the server closes the connection; the total deadline bounds that
        // wait.
        if (ec == asio::error::eof) break;  // the server closed: the body is complete
        if (ec) throw boost::system::system_error(ec, "read body");
        response.content.insert(response.content.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        // The limit counts raw bytes, chunk framing included.
        if (response.content.size() > f.max_body)
            throw fetch_failure("body over the limit of " + std::to_string(f.max_body) + " bytes");
    }
    finish_body(response);
    return status;
}

// An empty text means the failure was not a certificate check, which makes fetch_tls rethrow
// unchanged.
std::string verify_failure_text(SSL* ssl, bool host_mismatch, const std::string& host) {
    if (host_mismatch) return "certificate does not match host name '" + host + "'";
    const long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) return X509_verify_cert_error_string(result);
    return std::string();
}

int fetch_plain(const url& address, const std::string& host, const std::string& port, const std::string& cookie,
                response_t& response, const fetch_limits& limits) {
    fetch f(limits);
    tcp::resolver resolver(f.io);
    tcp::socket socket(f.io);
    connect(f, resolver, socket, host, port);
    return exchange(f, socket, request_text(address, host, cookie), response);
}

int fetch_tls(const url& address, const std::string& host, const std::string& port, const std::string& cookie,
              response_t& response, const fetch_limits& limits) {
    fetch f(limits);
    // Each fetch has its own context using the system's default trust store and requiring a
    // verified peer.
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(ssl::verify_peer);

    tcp::resolver resolver(f.io);
    ssl::stream<tcp::socket> stream(f.io, context);

    bool host_mismatch = false;
    ssl::host_name_verification check(host);
    stream.set_verify_callback([&host_mismatch, check](bool preverified, ssl::verify_context& ctx) mutable {
        const bool ok = check(preverified, ctx);
        // A mismatch is recorded only when the chain itself passed, so a chain failure is reported
        // through SSL_get_verify_result instead.
        if (preverified && !ok) host_mismatch = true;
        return ok;
    });
    // The server name goes out for host names only; an address is never sent as one.
    error_code not_address;
    // make_address fails for a host name, which is the case that gets a server name.
    asio::ip::make_address(host, not_address);
    if (not_address && SSL_set_tlsext_host_name(stream.native_handle(), host.c_str()) != 1)
        throw fetch_failure("cannot set the TLS server name");

    connect(f, resolver, stream.next_layer(), host, port);
    try {
        f.step("handshake", [&](auto handler) {
            stream.async_handshake(ssl::stream_base::client,
                                   [handler](const error_code& ec) mutable { handler(ec, 0); });
        });
    } catch (const boost::system::system_error& e) {
        const std::string why = verify_failure_text(stream.native_handle(), host_mismatch, host);
        if (why.empty()) throw;
        throw fetch_failure(std::string(e.what()) + " (" + why + ")");
    }
    return exchange(f, stream, request_text(address, host, cookie), response);
}

}  // namespace

// Returns the HTTP status or 0; the response is reset first and again on failure, so a failed
// fetch leaves no partial response.
int http_get(const url& address, response_t& response, const std::string& cookie,
             std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
             const std::atomic<bool>* cancel, std::uint64_t max_body) {
    response.reset();
    const std::string scheme = lower(address.scheme);
    const bool tls = scheme == "https";
    // An unknown scheme is logged and returns 0 without trying to connect.
    if (!tls && scheme != "http") {
        log("\n e Not found type request for '%s'", address.scheme.c_str());
        return 0;
    }
    std::string host = address.host;
    // "[::1]" becomes "::1" for the resolver and make_address; "[]" is left as is and fails later.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = address.port.empty() ? (tls ? "443" : "80") : address.port;
    try {
        // Thrown inside the try so invalid input is logged and returns 0 like any other failure.
        if (host.empty() || has_control(host) || has_control(port)) throw fetch_failure("invalid host or port");
        const fetch_limits limits{connect_timeout, total_timeout, cancel, max_body};
        const int status = tls ? fetch_tls(address, host, port, cookie, response, limits)
                               : fetch_plain(address, host, port, cookie, response, limits);
        return status;
    } catch (const std::exception& e) {
        response.reset();
        log(tls ? "\n e HTTPS sync client exception: %s" : "\n e HTTP sync client exception: %s", e.what());
        return 0;
    }
}

int http_get_retry(const url& address, response_t& response, std::size_t attempts, const std::string& cookie,
                   std::chrono::milliseconds connect_timeout, std::chrono::milliseconds total_timeout,
                   const std::atomic<bool>* cancel, std::uint64_t max_body) {
    for (std::size_t i = 0; i < attempts; ++i) {
        const int status = http_get(address, response, cookie, connect_timeout, total_timeout, cancel, max_body);
        // Any HTTP status, 404 or 500 included, ends the retries; only transport failures repeat,
        // and attempts 0 returns 0 without a try.
        if (status > 0) return status;
        if (cancel != nullptr && cancel->load()) return 0;
        // i counts from 0, so three attempts log "retry 0 / 3" to "retry 2 / 3".
        log("\n w Can't get request, retry %zu / %zu", i, attempts);
    }
    return 0;
}

}  // namespace proxy
}  // namespace velquor
