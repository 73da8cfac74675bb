#include "proxy/async_client.hpp"

#include "proxy/http_wire.hpp"
#include "proxy/log.hpp"
#include "proxy/resolver.hpp"
#include "proxy/status.hpp"
#include "proxy/url.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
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

// Decimal digits only, no sign, no blanks, fits 64 bits.
bool parse_u64(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

void log_cast_failure(const std::string& text, int line) {
    log("\n e Cast string to %s: %s (%s, %d)", "unsigned long", text.c_str(), "async_client.cpp", line);
}

// The file name of a "Content-Disposition" value, without surrounding blanks
// and without the double quotes of a quoted name; empty when it names none.
std::string disposition_file_name(const std::string& value) {
    static const char key[] = "filename=";
    const auto range = boost::algorithm::ifind_first(value, key);
    if (range.empty()) return std::string();
    const std::size_t start = static_cast<std::size_t>(range.end() - value.begin());
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string name = boost::algorithm::trim_copy(value.substr(start, end - start));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return name;
}

// Completion rule for the header block: the buffered bytes that follow the
// status line end with an empty line. A reply without headers has that empty
// line right at the start.
struct header_block_end {
    using iterator = asio::buffers_iterator<asio::streambuf::const_buffers_type>;
    std::pair<iterator, bool> operator()(iterator begin, iterator end) const {
        if (end - begin >= 2 && begin[0] == '\r' && begin[1] == '\n') return {begin + 2, true};
        static const char marker[] = "\r\n\r\n";
        const iterator found = std::search(begin, end, marker, marker + 4);
        if (found != end) return {found + 4, true};
        return {begin, false};  // look again from the start with more bytes
    }
};

}  // namespace

}  // namespace proxy
}  // namespace velquor

namespace boost {
namespace asio {
template <>
struct is_match_condition<velquor::proxy::header_block_end> : public boost::true_type {};
}  // namespace asio
}  // namespace boost

namespace velquor {
namespace proxy {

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

async_client::async_client(private_tag, asio::io_context& io, bool numbered, const std::string& name)
    : numbered_(numbered),
      name_(name),
      io_(io),
      socket_(io),
      timer_(io),
      response_buffer_(http_wire::max_head_size),
      timeout_(inactivity_timeout()) {}

async_client::~async_client() {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

std::shared_ptr<async_client> async_client::create_chunk(asio::io_context& io, const std::string& host,
                                                         const std::string& path, bool numbered,
                                                         const std::string& name, std::function<void()> progress) {
    auto client = std::make_shared<async_client>(private_tag{}, io, numbered, name);
    boost::unique_lock<boost::shared_mutex> lock(client->mutex_);
    client->progress_ = std::move(progress);
    client->host_ = host;
    if (!host.empty() && host[0] == '[') {
        // An IPv6 literal: "[address]" or "[address]:port".
        const std::size_t close = host.find(']');
        client->host_ = host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (close != std::string::npos && host.size() > close + 2 && host[close + 1] == ':')
            client->port_ = host.substr(close + 2);
    } else {
        std::vector<std::string> parts;
        boost::algorithm::split(parts, host, boost::algorithm::is_any_of(":"), boost::algorithm::token_compress_on);
        if (parts.size() >= 2) {
            client->host_ = parts[0];
            if (!parts[1].empty()) client->port_ = parts[1];
        }
    }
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
    auto client = std::make_shared<async_client>(private_tag{}, io, false, target);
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
    received_ = 0;
    stage_ = "Resolve";
    arm_timer();
    auto self = shared_from_this();
    // Looked up on the shared pool: a name that never resolves holds up no other download.
    resolver_pool::shared().async_resolve(
        io_, host_, port_,
        [self](const error_code& ec, const resolver_pool::endpoints& found) { self->handle_resolve(ec, found); });
}

// Starts the inactivity clock of a new stage. Within a stage, progress only
// moves last_progress_ on, and the timer looks at it when it fires.
void async_client::arm_timer() {
    const uint64_t generation = ++timer_generation_;
    last_progress_ = std::chrono::steady_clock::now();
    timer_.expires_at(last_progress_ + timeout_);
    auto self = shared_from_this();
    timer_.async_wait([self, generation](const error_code& ec) { self->handle_timeout(generation, ec); });
}

void async_client::stop_io() {
    ++timer_generation_;
    error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

void async_client::fail() {
    state_ = client_state::error;
    stop_io();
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
    if (ec == asio::error::operation_aborted || generation != timer_generation_ || state_ > client_state::body) return;
    const auto deadline = last_progress_ + timeout_;
    if (std::chrono::steady_clock::now() < deadline) {
        timer_.expires_at(deadline);
        auto self = shared_from_this();
        timer_.async_wait([self, generation](const error_code& e) { self->handle_timeout(generation, e); });
        return;
    }
    const error_code timed_out = asio::error::timed_out;
    log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), stage_, timed_out.value(), timed_out.message().c_str());
    fail();
}

void async_client::handle_resolve(const error_code& ec, const resolver_pool::endpoints& results) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        if (ec) {
            log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Resolve", ec.value(), ec.message().c_str());
            fail();
            return;
        }
        endpoints_ = results;
        next_endpoint_ = 0;
        if (endpoints_.empty()) {
            fail();
            return;
        }
        connect_next();
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_resolve: %s", name_.c_str(), e.what());
        fail();
    }
}

void async_client::connect_next() {
    stage_ = "Connect";
    arm_timer();
    auto self = shared_from_this();
    socket_.async_connect(endpoints_[next_endpoint_++], [self](const error_code& ec) { self->handle_connect(ec); });
}

void async_client::handle_connect(const error_code& ec) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        if (ec) {
            if (next_endpoint_ < endpoints_.size()) {
                error_code ignored;
                socket_.close(ignored);
                connect_next();
                return;
            }
            log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Connect", ec.value(), ec.message().c_str());
            fail();
            return;
        }
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        stage_ = "Write request";
        arm_timer();
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(request_text_),
                          [self](const error_code& e, std::size_t) { self->handle_write_request(e); });
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_connect: %s", name_.c_str(), e.what());
        fail();
    }
}

void async_client::handle_write_request(const error_code& ec) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        if (ec) {
            log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Write request", ec.value(),
                ec.message().c_str());
            fail();
            return;
        }
        stage_ = "Read status line";
        arm_timer();
        auto self = shared_from_this();
        asio::async_read_until(socket_, response_buffer_, "\r\n",
                               [self](const error_code& e, std::size_t n) { self->handle_read_status_line(e, n); });
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_write_request: %s", name_.c_str(), e.what());
        fail();
    }
}

void async_client::handle_read_status_line(const error_code& ec, std::size_t n) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        if (ec == asio::error::not_found) {
            fail_corrupt("status line too long");
            return;
        }
        if (ec) {
            if (ec != asio::error::eof)
                log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Read status line", ec.value(),
                    ec.message().c_str());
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
        stage_ = "Read headers";
        arm_timer();
        auto self = shared_from_this();
        asio::async_read_until(socket_, response_buffer_, header_block_end(),
                               [self](const error_code& e, std::size_t m) { self->handle_read_headers(e, m); });
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_read_status_line: %s", name_.c_str(), e.what());
        fail();
    }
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
    uint64_t initial = 0;
    if (!parse_u64(name_, initial)) return true;  // not a chunk download

    chunk_number_ = 0;
    const std::string* disposition = http_wire::find_header(response_, "Content-Disposition");
    const std::string file = disposition ? disposition_file_name(*disposition) : std::string();
    const std::size_t dot = file.find('.');
    if (!file.empty() && dot != std::string::npos) {
        const std::string digits = file.substr(0, dot);
        uint64_t number = 0;
        if (parse_u64(digits, number))
            chunk_number_ = number;
        else
            log_cast_failure(digits, __LINE__);
    }

    bool corrupt = false;
    if (chunk_number_ == 0) {
        if (initial != 0 && content_length_ != 0) {
            log("\n w Warning: header of chunks is corrupt! Use init chunks number.");
            chunk_number_ = initial;
        } else {
            corrupt = true;
        }
    } else if (content_length_ == 0) {
        corrupt = true;
    }
    if (!corrupt) return true;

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

namespace {

// Released body blocks of at least min_size bytes, kept for reuse: at most
// max_kept of them and max_bytes in all.
class block_store {
public:
    static constexpr std::size_t min_size = 256u << 10;
    static constexpr std::size_t max_kept = 2;
    static constexpr std::size_t max_bytes = 32u << 20;

    static block_store& instance() {
        static block_store* store = new block_store();  // lives as long as any block
        return *store;
    }

    // A block of at least wanted bytes: a kept one no more than twice as large,
    // or a new one (large ones rounded up to a multiple of min_size, so that
    // chunks of similar sizes fit each other's blocks).
    std::unique_ptr<char[]> take(std::size_t wanted, std::size_t& capacity) {
        if (wanted >= min_size) {
            std::lock_guard<std::mutex> guard(mutex_);
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->second >= wanted && it->second / 2 <= wanted &&
                    (best == kept_.end() || it->second < best->second))
                    best = it;
            if (best != kept_.end()) {
                std::unique_ptr<char[]> bytes = std::move(best->first);
                capacity = best->second;
                bytes_ -= capacity;
                kept_.erase(best);
                return bytes;
            }
            wanted = (wanted + min_size - 1) / min_size * min_size;
        }
        capacity = wanted;
        return std::unique_ptr<char[]>(new char[wanted]);
    }

    void give(std::unique_ptr<char[]> bytes, std::size_t capacity) {
        if (!bytes || capacity < min_size) return;
        std::lock_guard<std::mutex> guard(mutex_);
        if (kept_.size() < max_kept && bytes_ + capacity <= max_bytes) {
            bytes_ += capacity;
            kept_.emplace_back(std::move(bytes), capacity);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace

async_client::body_block::body_block(std::size_t wanted) {
    bytes = block_store::instance().take(wanted, capacity);
}

async_client::body_block::~body_block() { block_store::instance().give(std::move(bytes), capacity); }

// At least `wanted` free bytes after the final ones. A new block gets the final
// bytes copied; the old one lives on while slices of it are held.
void async_client::make_room(std::size_t wanted) {
    if (body_ && body_->capacity - received_ >= wanted) return;
    const std::size_t old_capacity = body_ ? body_->capacity : 0;
    auto block = std::make_shared<body_block>(std::max(old_capacity * 2, received_ + std::max(wanted, READ_SIZE)));
    if (received_ > 0) std::memcpy(block->bytes.get(), body_->bytes.get(), received_);
    body_ = std::move(block);
}

// Body bytes that came in with the headers, or through a read into the buffer.
void async_client::move_buffered_body() {
    const std::size_t size = response_buffer_.size();
    if (size == 0) return;
    make_room(size);
    asio::buffer_copy(asio::buffer(body_->bytes.get() + received_, size), response_buffer_.data());
    received_ += size;
    response_buffer_.consume(size);
}

void async_client::handle_read_headers(const error_code& ec, std::size_t n) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    try {
        if (ec == asio::error::not_found) {
            fail_corrupt("header too long");
            return;
        }
        if (ec) {
            if (ec != asio::error::eof)
                log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Read headers", ec.value(),
                    ec.message().c_str());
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

        content_length_ = 0;
        if (const std::string* length = http_wire::find_header(response_, "Content-Length")) {
            const std::string text = boost::algorithm::trim_copy(*length);
            if (!parse_u64(text, content_length_)) {
                content_length_ = 0;
                log_cast_failure(text, __LINE__);
            }
        }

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
        if (content_length_ > 0 && content_length_ <= MAX_RESERVED_BODY) {
            body_ = std::make_shared<body_block>(static_cast<std::size_t>(content_length_));
        }

        move_buffered_body();
        if (received_ > 0) state_ = client_state::body;
        stage_ = "Read content";
        arm_timer();
        read_content();
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_read_headers: %s", name_.c_str(), e.what());
        fail();
    }
}

// Reads whatever has arrived; every read that returns counts as progress for
// the inactivity time-out. Until the announced length is reached the bytes land
// straight in the body's block; past it (or without a length) they go through
// the buffer, so that the read that only meets the end of the reply costs no
// larger block.
void async_client::read_content() {
    auto self = shared_from_this();
    const std::size_t end = body_ ? static_cast<std::size_t>(std::min<uint64_t>(body_->capacity, content_length_)) : 0;
    if (received_ < end) {
        const std::size_t room = std::min(end - received_, DIRECT_READ_SIZE);
        socket_.async_read_some(asio::buffer(body_->bytes.get() + received_, room),
                                [self](const error_code& e, std::size_t m) { self->handle_read_content(e, m, true); });
    } else {
        socket_.async_read_some(response_buffer_.prepare(READ_SIZE), [self](const error_code& e, std::size_t m) {
            self->handle_read_content(e, m, false);
        });
    }
}

void async_client::handle_read_content(const error_code& ec, std::size_t n, bool direct) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (state_ > client_state::body) return;
    read_content_step(ec, n, direct);
    // The owner hears of new bytes or of the end at once; without the lock, so
    // that it may read the client from its handler.
    if (!progress_ || (n == 0 && state_ <= client_state::body)) return;
    const std::function<void()> progress = progress_;
    lock.unlock();
    progress();
}

void async_client::read_content_step(const error_code& ec, std::size_t n, bool direct) {
    try {
        if (direct) {
            received_ += n;
        } else {
            response_buffer_.commit(n);
            move_buffered_body();
        }
        if (n > 0) last_progress_ = std::chrono::steady_clock::now();
        if (received_ > http_wire::max_body_size) {
            fail_corrupt("body too long");
            return;
        }
        if (ec == asio::error::eof) {
            if (content_length_ == 0 || received_ == content_length_) {
                complete();
            } else {
                log("\n w [%s] [AC] Header content lenght not equal real content lenght", name_.c_str());
                fail();
            }
            return;
        }
        if (ec) {
            log("\n e [%s] [AC] Error: %s (%d): %s", name_.c_str(), "Read content", ec.value(),
                ec.message().c_str());
            fail();
            return;
        }
        if (received_ > 0 && state_ != client_state::body) state_ = client_state::body;
        read_content();
    } catch (const std::exception& e) {
        log("\n e [%s] [AC] Exception: handle_read_content: %s", name_.c_str(), e.what());
        fail();
    }
}

client_state async_client::state() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return state_;
}

bool async_client::finished() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return state_ > client_state::body;
}

uint64_t async_client::content_length() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return content_length_;
}

uint64_t async_client::chunk_number() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return chunk_number_;
}

size_t async_client::body_size() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return received_;
}

bool async_client::copy_body(char* buffer, size_t& length, size_t offset) const {
    body_slice slice;
    const bool some = body_view(offset, length, slice);
    length = slice.size;
    if (length > 0) std::memcpy(buffer, slice.data, length);
    return some;
}

bool async_client::body_view(size_t offset, size_t max, body_slice& slice) const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    if (received_ <= offset) {
        slice = body_slice();
        return false;
    }
    slice.keep = body_;
    slice.data = body_->bytes.get() + offset;
    slice.size = std::min(max, received_ - offset);
    return true;
}

response_t async_client::response() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    response_t copy = response_;
    if (received_ > 0) copy.content.assign(body_->bytes.get(), body_->bytes.get() + received_);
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
