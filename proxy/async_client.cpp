#include "proxy/async_client.hpp"

#include "proxy/client_reply.hpp"
#include "proxy/http_wire.hpp"
#include "proxy/inactivity_timer.hpp"
#include "proxy/log.hpp"
#include "proxy/proxy_context.hpp"
#include "proxy/resolver.hpp"
#include "proxy/status.hpp"
#include "proxy/url.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <random>
#include <utility>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;

namespace {

std::atomic<long long> timeout_ms{async_client::default_inactivity_timeout.count()};

// Bytes asked of one read; a body of known length is read straight into its
// block, as much as the socket holds, up to this.
const std::size_t READ_SIZE = 64000;
const std::size_t DIRECT_READ_SIZE = 1u << 20;
// A "Content-Length" up to this is believed: the body gets one block of that size.
const uint64_t MAX_RESERVED_BODY = 64u << 20;

}  // namespace

void async_client::set_inactivity_timeout(std::chrono::milliseconds timeout) { timeout_ms = timeout.count(); }

std::chrono::milliseconds async_client::inactivity_timeout() { return std::chrono::milliseconds(timeout_ms.load()); }

uint32_t async_client::next_rand() {
    // One engine for the process, seeded once from the clock: every client gets
    // a value of its own, also when several are made in the same second.
    static std::mutex mutex;
    static std::mt19937 engine(static_cast<uint32_t>(std::time(nullptr)));
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<uint32_t>(engine() >> 1);
}

template <class Body>
void async_client::guarded(const char* where, Body&& body) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        body();
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: %s: %s", name_.c_str(), where, e.what());
        fail();
    }
}

template <class Handler>
void async_client::step(Handler&& handler) {
    const client_state before = state_;
    const std::size_t received = body_.size();
    handler();
    if (!progress_) return;
    if (state_ != before)
        progress_(client_event::state);
    else if (body_.size() != received)
        progress_(client_event::bytes);
}

async_client::async_client(private_tag, asio::io_context& io, const std::string& name)
    : name_(name),
      io_(io),
      socket_(io),
      timer_(io, inactivity_timeout()),
      response_buffer_(http_wire::max_head_size),
      body_(blocks_for(io)) {}

async_client::~async_client() {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

std::shared_ptr<async_client> async_client::create_chunk(asio::io_context& io, const std::string& host,
                                                         const std::string& path, bool numbered,
                                                         const std::string& name, progress_fn progress) {
    auto client = std::make_shared<async_client>(private_tag{}, io, name);
    boost::unique_lock<boost::shared_mutex> lock(client->mutex_);
    client->progress_ = std::move(progress);
    split_host_port(host, client->host_, client->port_);
    client->path_ = path;
    if (!numbered) {
        client->path_ += "&rand=" + std::to_string(next_rand());
    }
    client->compose_get();
    client->start_resolve();
    return client;
}

std::shared_ptr<async_client> async_client::create_request(asio::io_context& io, const std::string& host,
                                                           const std::string& port, const std::string& target,
                                                           const std::string& request_text) {
    auto client = std::make_shared<async_client>(private_tag{}, io, target);
    boost::unique_lock<boost::shared_mutex> lock(client->mutex_);
    client->host_ = host;
    if (!port.empty()) client->port_ = port;
    client->path_ = target;
    client->request_text_ = request_text;
    client->start_resolve();
    return client;
}

// "GET" of path_ with the two fixed headers (chunk requests and redirects).
void async_client::compose_get() {
    request_text_ = http_wire::compose_request("GET", path_, 1, 1, http_wire::host_value(host_, port_),
                                               {{"Accept", "*/*"}, {"Cache-Control", "max-age=86400"}});
}

void async_client::start_resolve() {
    response_.reset();
    content_length_ = 0;
    chunk_number_ = 0;
    response_buffer_.consume(response_buffer_.size());
    body_.reset();
    arm_timer("Resolve");
    auto self = shared_from_this();
    // Looked up on the look-up threads: a name that never resolves holds up no other download.
    resolver_for(io_).async_resolve(
        io_, host_, port_, [self](const error_code& ec, const resolver_pool::endpoints& found) {
            self->step([&] { self->handle_resolve(ec, found); });
        });
}

// Starts the inactivity clock of a new stage; the wait holds the client.
void async_client::arm_timer(const char* stage) {
    auto self = shared_from_this();
    timer_.arm(stage, [self](uint64_t generation, const error_code& ec) {
        self->step([&] { self->handle_timeout(generation, ec); });
    });
}

void async_client::stop_io() {
    error_code ignored;
    timer_.stop();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void async_client::fail() {
    state_ = client_state::error;
    stop_io();
}

void async_client::fail(const char* stage, const error_code& ec) {
    log_failure(stage, ec);
    fail();
}

void async_client::log_failure(const char* stage, const error_code& ec) const {
    log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), stage, ec.value(), ec.message().c_str());
}

void async_client::complete() {
    state_ = client_state::complete;
    stop_io();
}

void async_client::cancel() {
    auto self = shared_from_this();
    asio::post(io_, [self] {
        boost::unique_lock<boost::shared_mutex> lock(self->mutex_);
        if (self->state_ < client_state::complete) self->state_ = client_state::error;
        self->stop_io();
    });
}

void async_client::handle_timeout(uint64_t generation, const error_code& ec) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    auto self = shared_from_this();
    const bool expired = timer_.expired(generation, ec, [self](uint64_t g, const error_code& e) {
        self->step([&] { self->handle_timeout(g, e); });
    });
    if (!expired) return;
    const error_code timed_out = asio::error::timed_out;
    fail(timer_.stage(), timed_out);
}

void async_client::handle_resolve(const error_code& ec, const resolver_pool::endpoints& results) {
    guarded("handle_resolve", [&] {
        if (ec) {
            fail("Resolve", ec);
            return;
        }
        endpoints_ = results;
        next_endpoint_ = 0;
        if (endpoints_.empty()) {
            fail();
            return;
        }
        connect_next();
    });
}

void async_client::connect_next() {
    arm_timer("Connect");
    auto self = shared_from_this();
    socket_.async_connect(endpoints_[next_endpoint_++], [self](const error_code& ec) { self->step([&] { self->handle_connect(ec); }); });
}

void async_client::handle_connect(const error_code& ec) {
    guarded("handle_connect", [&] {
        if (ec) {
            if (next_endpoint_ < endpoints_.size()) {
                error_code ignored;
                socket_.close(ignored);
                connect_next();
                return;
            }
            fail("Connect", ec);
            return;
        }
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        arm_timer("Write request");
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(request_text_),
                          [self](const error_code& e, std::size_t) { self->step([&] { self->handle_write_request(e); }); });
    });
}

void async_client::handle_write_request(const error_code& ec) {
    guarded("handle_write_request", [&] {
        if (ec) {
            fail("Write request", ec);
            return;
        }
        arm_timer("Read status line");
        auto self = shared_from_this();
        asio::async_read_until(socket_, response_buffer_, "\r\n",
                               [self](const error_code& e, std::size_t n) { self->step([&] { self->handle_read_status_line(e, n); }); });
    });
}

void async_client::handle_read_status_line(const error_code& ec, std::size_t n) {
    guarded("handle_read_status_line", [&] {
        if (ec == asio::error::not_found) {
            fail_corrupt("status line too long");
            return;
        }
        if (ec) {
            if (ec != asio::error::eof) log_failure("Read status line", ec);
            fail();
            return;
        }
        const char* data = static_cast<const char*>(response_buffer_.data().data());
        const std::string line(data, n);
        response_buffer_.consume(n);

        const int code = http_wire::parse_status_line(line);
        if (code == 0) {
            fail();
            return;
        }
        response_.status = code;
        if (code != 200 && code != 302) {
            log("\n w [%s] [AC] Warning: HTTP code is %d", name_.c_str(), response_.status);
            if (code != 206) {
                fail();
                return;
            }
        }
        arm_timer("Read headers");
        auto self = shared_from_this();
        asio::async_read_until(socket_, response_buffer_, header_block_end(),
                               [self](const error_code& e, std::size_t m) { self->step([&] { self->handle_read_headers(e, m); }); });
    });
}

// Starts the request again at the Location's host and port with the same path.
// False when the reply names no location or too many redirects were followed.
bool async_client::redirect() {
    const std::string* found = http_wire::find_header(response_, "Location");
    const std::string location = found ? boost::algorithm::trim_copy(*found) : std::string();
    if (location.empty()) return false;
    if (redirects_ >= http_wire::max_redirects) {
        log("\n e [%s] [AC] Error: too many redirects (%s)", name_.c_str(), location.c_str());
        return false;
    }
    ++redirects_;
    log("\n i [%s] [AC] Redirect (%s)", name_.c_str(), location.c_str());
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    const url target(location);
    // A location without a host (a bare path) stays with the current server.
    if (!target.host.empty()) {
        host_ = target.host;
        port_ = target.port.empty() ? "80" : target.port;
    }
    compose_get();
    start_resolve();
    return true;
}

// The chunk server's reply must name the chunk (or the number must be known)
// and carry a length. False after logging a corrupt header.
bool async_client::check_chunk_headers() {
    const chunk_naming naming = check_chunk_naming(name_, response_, content_length_);
    chunk_number_ = naming.number;
    if (!naming.corrupt) return true;
    log("\n e Error: header of chunks is corrupt!");
    report_corrupt();
    return false;
}

void async_client::report_corrupt() {
    boost::property_tree::ptree extra;
    extra.put("server", host_);
    extra.put("path", path_);
    Status::instance().add_error(status_error_corrupt_headers, extra);
}

// A reply past the limits of what is kept: a corrupt chunk, as a chunk with
// corrupt headers is.
void async_client::fail_corrupt(const char* why) {
    log("\n e [%s] [AC] Error: %s", name_.c_str(), why);
    report_corrupt();
    fail();
}

// Body bytes that came in with the headers, or through a read into the buffer.
void async_client::move_buffered_body() {
    const std::size_t size = response_buffer_.size();
    if (size == 0) return;
    for (const auto& piece : response_buffer_.data()) body_.append(piece);
    response_buffer_.consume(size);
}

void async_client::handle_read_headers(const error_code& ec, std::size_t n) {
    guarded("handle_read_headers", [&] {
        if (ec == asio::error::not_found) {
            fail_corrupt("header too long");
            return;
        }
        if (ec) {
            if (ec != asio::error::eof) log_failure("Read headers", ec);
            fail();
            return;
        }
        const char* data = static_cast<const char*>(response_buffer_.data().data());
        const std::string block(data, n);
        response_buffer_.consume(n);
        http_wire::parse_header_lines(block, 0, response_);

        if (response_.status == 302) {
            if (!redirect()) fail();
            return;
        }

        const uint64_t length = content_length_of(response_);
        content_length_ = length;

        if (!check_chunk_headers()) {
            fail();
            return;
        }
        if (content_length_ > http_wire::max_body_size) {
            fail_corrupt("body too long");
            return;
        }

        // The body is kept whole: one block of the announced size (within reason)
        // instead of one that regrows and copies while the body arrives.
        if (length > 0 && length <= MAX_RESERVED_BODY) body_.reserve(static_cast<std::size_t>(length));

        move_buffered_body();
        if (body_.size() > 0) {
            last_body_ = std::chrono::steady_clock::now().time_since_epoch().count();
            state_ = client_state::body;
        }
        arm_timer("Read content");
        read_content();
    });
}

// Reads whatever has arrived; every read that returns counts as progress for
// the inactivity time-out. Until the announced length is reached the bytes land
// straight in the body's block; past it (or without a length) they go through
// the buffer, so that the read that only meets the end of the reply costs no
// larger block.
void async_client::read_content() {
    auto self = shared_from_this();
    const std::size_t end = static_cast<std::size_t>(std::min<uint64_t>(body_.capacity(), content_length_));
    const std::size_t received = body_.size();
    if (received < end) {
        const auto room = body_.room(std::min(end - received, DIRECT_READ_SIZE));
        socket_.async_read_some(room, [self](const error_code& e, std::size_t m) {
            self->step([&] { self->handle_read_content(e, m, true); });
        });
    } else {
        socket_.async_read_some(response_buffer_.prepare(READ_SIZE), [self](const error_code& e, std::size_t m) {
            self->step([&] { self->handle_read_content(e, m, false); });
        });
    }
}

// The bytes of a direct read are already in the body's block: publishing them
// needs no lock, so readers go on while the next read is set up.
void async_client::handle_read_content(const error_code& ec, std::size_t n, bool direct) {
    if (direct && n > 0) body_.commit(n);
    guarded("handle_read_content", [&] {
        if (!direct) {
            response_buffer_.commit(n);
            move_buffered_body();
        }
        if (n > 0) {
            const auto now = std::chrono::steady_clock::now();
            timer_.progress(now);
            last_body_ = now.time_since_epoch().count();
        }
        const std::size_t received = body_.size();
        if (received > http_wire::max_body_size) {
            fail_corrupt("body too long");
            return;
        }
        if (ec == asio::error::eof) {
            if (content_length_ == 0 || received == content_length_) {
                complete();
            } else {
                log("\n w [%s] [AC] Header content lenght not equal real content lenght", name_.c_str());
                fail();
            }
            return;
        }
        if (ec) {
            fail("Read content", ec);
            return;
        }
        if (received > 0 && state_ != client_state::body) state_ = client_state::body;
        read_content();
    });
}


client_state async_client::state() const { return state_; }

bool async_client::finished() const { return state_ > client_state::body; }

uint64_t async_client::content_length() const { return content_length_; }

uint64_t async_client::chunk_number() const { return chunk_number_; }

size_t async_client::body_size() const { return body_.size(); }

std::chrono::steady_clock::time_point async_client::last_body_time() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_body_.load()));
}

bool async_client::copy_body(char* buffer, size_t& length, size_t offset) const {
    body_slice slice;
    const bool some = body_view(offset, length, slice);
    length = slice.size;
    if (length > 0) std::memcpy(buffer, slice.data, length);
    return some;
}

bool async_client::body_view(size_t offset, size_t max, body_slice& slice) const {
    return body_.view(offset, max, slice);
}

response_t async_client::response() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    response_t copy = response_;
    copy.content = body_.copy();
    return copy;
}

int async_client::status_code() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return response_.status;
}

std::string async_client::host() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return host_;
}

std::string async_client::path() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return path_;
}

}  // namespace proxy
}  // namespace velquor
