#pragma once
// What the proxy keeps for as long as it runs: its settings, the look-up
// threads its downloads share, the memory its downloads and relayed requests
// hand back for the next ones, the relay's idle upstream connections, and the prefetch caches the control functions
// started. The server owns one; a test makes a fresh one for each server.
//
// The settings are written by the control functions (under config_mutex());
// the caches are used by the control functions' caller only. The downloads
// made on an I/O context find the look-ups and the stores through resolver_for,
// blocks_for and stages_for.
#include "proxy/block_store.hpp"
#include "proxy/config.hpp"
#include "proxy/resolver.hpp"
#include "proxy/upstream_pool.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <vector>

namespace velquor {
namespace proxy {

class hls_cache;

class proxy_context {
public:
    explicit proxy_context(config_t settings = config_t());
    // Stops the prefetch caches still running and gives them a moment to end.
    ~proxy_context();
    proxy_context(const proxy_context&) = delete;
    proxy_context& operator=(const proxy_context&) = delete;

    // Look-ups of the downloads made on io go to this context's threads, and
    // their memory comes from this context's stores, from now on (the
    // io_context keeps them for as long as it lives).
    void serve_lookups_of(boost::asio::io_context& io);
    // Stops every prefetch cache, waits for them until deadline, forgets them.
    void stop_caches(std::chrono::steady_clock::time_point deadline);
    resolver_pool& lookups() { return *resolver; }
    block_store& body_blocks() { return *blocks; }
    stage_pool& relay_stages() { return *stages; }
    upstream_pool& upstream_connections() { return *upstreams; }

    config_t config;
    // The prefetch caches, in the order they were asked for.
    std::vector<std::unique_ptr<hls_cache>> hls_caches;

private:
    std::shared_ptr<resolver_pool> resolver;
    std::shared_ptr<block_store> blocks;
    std::shared_ptr<stage_pool> stages;
    std::shared_ptr<upstream_pool> upstreams;
};

// The look-ups for downloads made on io: those of the context that serves io,
// else the process's shared ones (downloads made outside any server).
resolver_pool& resolver_for(boost::asio::io_context& io);
// The stores of released memory of the context that serves io; none outside
// any server (memory is then taken fresh and freed).
std::shared_ptr<block_store> blocks_for(boost::asio::io_context& io);
std::shared_ptr<stage_pool> stages_for(boost::asio::io_context& io);
// The idle upstream connections the relays on io keep; none outside any server.
std::shared_ptr<upstream_pool> upstreams_for(boost::asio::io_context& io);

}  // namespace proxy
}  // namespace velquor
