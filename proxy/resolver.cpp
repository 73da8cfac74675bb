#include "proxy/resolver.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

#include <cstdlib>
#include <memory>

namespace velquor {
namespace proxy {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Notes on one I/O context whether it still takes work. Its shutdown (the
// first step of its destruction, while the context's other services still
// stand) clears the flag and destroys the handlers still waiting for a
// look-up, so a pool thread never posts to a context that is going away nor
// destroys what belongs to one.
class context_guard : public asio::execution_context::service {
public:
    using state = resolver_pool::context_state;
    static asio::execution_context::id id;

    explicit context_guard(asio::execution_context& owner)
        : asio::execution_context::service(owner), state_(std::make_shared<state>()) {}

    std::shared_ptr<state> shared_state() const { return state_; }

private:
    void shutdown() override {
        std::map<std::uint64_t, resolver_pool::handler> dropped;
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->alive = false;
        dropped.swap(state_->pending);
    }

    std::shared_ptr<state> state_;
};

asio::execution_context::id context_guard::id;

resolver_pool::endpoints system_lookup(const std::string& host, const std::string& port, error_code& ec) {
    asio::io_context io;
    tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, port, ec);
    resolver_pool::endpoints out;
    if (!ec)
        for (const auto& entry : results) out.push_back(entry.endpoint());
    return out;
}

// The endpoint of a numeric host and port; false when either needs a look-up.
bool numeric_endpoint(const std::string& host, const std::string& port, tcp::endpoint& endpoint) {
    error_code not_address;
    const auto address = asio::ip::make_address(host, not_address);
    if (not_address || port.empty() || port.size() > 5) return false;
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (*end != '\0' || port[0] < '0' || port[0] > '9' || number > 65535) return false;
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(number));
    return true;
}

}  // namespace

resolver_pool::resolver_pool(std::size_t threads, lookup_fn lookup)
    : lookup_(lookup ? std::move(lookup) : lookup_fn(system_lookup)), thread_count_(threads) {}

resolver_pool::~resolver_pool() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

resolver_pool& resolver_pool::shared() {
    // Never destroyed: a thread may be inside a look-up when the process ends.
    static resolver_pool* pool = new resolver_pool(4);
    return *pool;
}

std::size_t resolver_pool::lookups() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lookups_;
}

void resolver_pool::async_resolve(asio::io_context& io, const std::string& host, const std::string& port,
                                  handler done) {
    tcp::endpoint endpoint;
    if (numeric_endpoint(host, port, endpoint)) {
        asio::post(io, [done, endpoint] { done(error_code(), endpoints{endpoint}); });
        return;
    }
    request r{host, port, asio::use_service<context_guard>(io).shared_state(), &io, 0};
    {
        std::lock_guard<std::mutex> guard(r.target->mutex);
        r.id = ++r.target->last_id;
        r.target->pending.emplace(r.id, std::move(done));
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (waiting_.size() < max_waiting && !stopping_) {
            // The threads start with the first name to look up: a server
            // whose downloads name addresses has none.
            if (threads_.empty())
                for (std::size_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { work(); });
            waiting_.push_back(r);
            wake_.notify_one();
            return;
        }
    }
    answer(r, asio::error::no_buffer_space, endpoints());
}

// Hands the result to the request's context, unless the context is gone.
void resolver_pool::answer(const request& r, const error_code& ec, endpoints found) {
    std::lock_guard<std::mutex> guard(r.target->mutex);
    const auto it = r.target->pending.find(r.id);
    if (!r.target->alive || it == r.target->pending.end()) return;
    asio::post(*r.io, [done = std::move(it->second), ec, found = std::move(found)] { done(ec, found); });
    r.target->pending.erase(it);
}

void resolver_pool::work() {
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        request r = std::move(waiting_.front());
        waiting_.pop_front();
        ++lookups_;
        lock.unlock();

        error_code ec;
        endpoints found = lookup_(r.host, r.port, ec);
        if (!ec && found.empty()) ec = asio::error::host_not_found;
        answer(r, ec, std::move(found));
    }
}

}  // namespace proxy
}  // namespace velquor
