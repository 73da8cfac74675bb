/*
 * Lends a server's look-up threads, memory stores and idle upstream connections to each of its
 * io_contexts by installing a context_link service there that holds shared pointers to them. The
 * free functions look that service up on any io_context and fall back to the process's shared
 * resolver, or to null, where none is installed. Since the service shares ownership, the stores
 * live as long as the io_context, even past the proxy_context.
 */
#include "proxy/proxy_context.hpp"

#include "proxy/hls_cache.hpp"
#include "proxy/relay_stage.hpp"

#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <utility>

namespace velquor {
namespace proxy {

namespace {

// What a server's context lends to one of its I/O contexts: the look-up
// threads and the stores of released memory.
class context_link : public boost::asio::execution_context::service {
public:
    using key_type = context_link;
    // Boost.Asio's service registry finds the link by this id and key_type.
    static boost::asio::execution_context::id id;

    explicit context_link(boost::asio::execution_context& owner, std::shared_ptr<resolver_pool> pool = nullptr,
                          std::shared_ptr<block_store> block_memory = nullptr,
                          std::shared_ptr<stage_pool> stage_memory = nullptr,
                          std::shared_ptr<upstream_pool> upstream_connections = nullptr)
        : boost::asio::execution_context::service(owner),
          resolver(std::move(pool)),
          blocks(std::move(block_memory)),
          stages(std::move(stage_memory)),
          upstreams(std::move(upstream_connections)) {}
    // Falls back to resolver_pool::shared() when the link was made without a resolver.
    resolver_pool& pool() const { return resolver ? *resolver : resolver_pool::shared(); }

    const std::shared_ptr<resolver_pool> resolver;
    const std::shared_ptr<block_store> blocks;
    const std::shared_ptr<stage_pool> stages;
    const std::shared_ptr<upstream_pool> upstreams;

private:
    // The link owns no I/O objects, so shutdown has nothing to cancel; the pointers go when the
    // io_context destroys its services.
    void shutdown() override {}
};

boost::asio::execution_context::id context_link::id;

// Threads per server for the downloads' name look-ups.
constexpr std::size_t lookup_threads = 4;

}  // namespace

proxy_context::proxy_context(config_t settings)
    : config(std::move(settings)),
      resolver(std::make_shared<resolver_pool>(lookup_threads)),
      blocks(std::make_shared<block_store>()),
      stages(std::make_shared<stage_pool>(relay_stage::common_size)),
      upstreams(std::make_shared<upstream_pool>()) {}

proxy_context::~proxy_context() {
    // One second for the caches still running when the context ends.
    stop_caches(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void proxy_context::serve_lookups_of(boost::asio::io_context& io) {
    // A second call keeps the first link, so an io_context stays with the context that served it
    // first.
    if (!boost::asio::has_service<context_link>(io))
        boost::asio::make_service<context_link>(io, resolver, blocks, stages, upstreams);
}

void proxy_context::stop_caches(std::chrono::steady_clock::time_point deadline) {
    // Every cache is told to stop before any is waited for, so they wind down together within the
    // one deadline.
    for (const auto& item : hls_caches) item->stop();
    for (const auto& item : hls_caches) item->wait_finished(deadline);
    hls_caches.clear();
}

resolver_pool& resolver_for(boost::asio::io_context& io) {
    if (boost::asio::has_service<context_link>(io)) return boost::asio::use_service<context_link>(io).pool();
    return resolver_pool::shared();
}

std::shared_ptr<block_store> blocks_for(boost::asio::io_context& io) {
    if (boost::asio::has_service<context_link>(io)) return boost::asio::use_service<context_link>(io).blocks;
    return nullptr;
}

std::shared_ptr<stage_pool> stages_for(boost::asio::io_context& io) {
    if (boost::asio::has_service<context_link>(io)) return boost::asio::use_service<context_link>(io).stages;
    return nullptr;
}

std::shared_ptr<upstream_pool> upstreams_for(boost::asio::io_context& io) {
    if (boost::asio::has_service<context_link>(io)) return boost::asio::use_service<context_link>(io).upstreams;
    return nullptr;
}

}  // namespace proxy
}  // namespace velquor
