#include "proxy/proxy_context.hpp"

#include "proxy/hls_cache.hpp"

#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <utility>

namespace velquor {
namespace proxy {

namespace {

// Look-up threads a server's context lends to one of its I/O contexts.
class lookup_link : public boost::asio::execution_context::service {
public:
    using key_type = lookup_link;
    static boost::asio::execution_context::id id;

    explicit lookup_link(boost::asio::execution_context& owner,
                         std::shared_ptr<resolver_pool> pool = std::shared_ptr<resolver_pool>())
        : boost::asio::execution_context::service(owner), resolver(std::move(pool)) {}
    resolver_pool& pool() const { return resolver ? *resolver : resolver_pool::shared(); }

private:
    void shutdown() override {}
    std::shared_ptr<resolver_pool> resolver;
};

boost::asio::execution_context::id lookup_link::id;

// Threads per server for the downloads' name look-ups.
constexpr std::size_t lookup_threads = 4;

}  // namespace

proxy_context::proxy_context(config_t settings)
    : config(std::move(settings)), resolver(std::make_shared<resolver_pool>(lookup_threads)) {}

proxy_context::~proxy_context() {
    stop_caches(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void proxy_context::serve_lookups_of(boost::asio::io_context& io) {
    if (!boost::asio::has_service<lookup_link>(io)) boost::asio::make_service<lookup_link>(io, resolver);
}

void proxy_context::stop_caches(std::chrono::steady_clock::time_point deadline) {
    for (const auto& item : hls_caches) item->stop();
    for (const auto& item : hls_caches) item->wait_finished(deadline);
    hls_caches.clear();
}

resolver_pool& resolver_for(boost::asio::io_context& io) {
    if (boost::asio::has_service<lookup_link>(io)) return boost::asio::use_service<lookup_link>(io).pool();
    return resolver_pool::shared();
}

}  // namespace proxy
}  // namespace velquor
