// The plain C control functions of the proxy and the process-wide proxy state.
#include "proxy/control.hpp"

#include "proxy/hls_cache.hpp"
#include "proxy/log.hpp"
#include "proxy/proxy_context.hpp"
#include "proxy/status.hpp"
#include "proxy/url.hpp"
#include "proxy/vqproxy.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace velquor {
namespace proxy {

namespace {

constexpr const char* VERSION = "3.3.196";
constexpr const char* UNDERSCORES = "___________________________________________________";

const char* const DEFAULT_IGNORE_QUERYS[] = {"token", "e",           "user",        "os",
                                             "hdnts", "vqproxy", "vqbandwidth", "vquseragent"};

// What the control functions act on: the context they hand to every server
// they start (the settings set before a start stay for it), and the one
// running server. The context is never destroyed: a look-up thread may be
// inside a look-up when the process ends.
std::shared_ptr<proxy_context>& g_context = *new std::shared_ptr<proxy_context>(std::make_shared<proxy_context>());
std::shared_ptr<server> g_server;

void print_banner(const config_t& config) {
    log("\n%s\n\n", UNDERSCORES);
    log("\n               Velquor Proxy %s\n\n", VERSION);
    log("\n%s\n\n", UNDERSCORES);
    log("\n   Interface:        %s", config.interface.c_str());
    log("\n   Listen port:      %s", config.port.c_str());
    log("\n   Buffer size:      %s", size_text(BUFFER_SIZE).c_str());
    log("\n   Free space limit: %s", size_text(FREE_SPACE_LIMIT).c_str());
    log("\n   Limit total size: %s", size_text(LIMIT_TOTAL_SIZE).c_str());
    log("\n   Max failed count: %d", MAX_FAILED_COUNT);
    boost::system::error_code ec;
    auto st = boost::filesystem::status(config.cache_path, ec);
    if (ec || st.type() == boost::filesystem::file_not_found) {
        log("\n   Cache path:       %s [not found]", config.cache_path.c_str());
    } else {
        auto space = boost::filesystem::space(config.cache_path, ec);
        log("\n   Cache path:       %s (%s free)", config.cache_path.c_str(),
            size_text(ec ? 0 : space.available).c_str());
    }
    log("\n   Pool size:        %zu", config.pool_size);
    log("\n\n%s\n", UNDERSCORES);
}

}  // namespace

const config_t& proxy_config() {
    return g_context->config;
}

std::shared_ptr<server> proxy_server() {
    return g_server;
}

const char* proxy_version() {
    return VERSION;
}

char* copy_text(const std::string& text) {
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

}  // namespace proxy
}  // namespace velquor

using namespace velquor::proxy;

extern "C" void startProxy(void) {
    start_proxy_on(DEFAULT_PORT);
}

bool velquor::proxy::start_proxy_on(const std::string& port) {
    std::shared_ptr<server> fresh;
    try {
        const char* home = std::getenv("HOME");
        {
            std::lock_guard<std::mutex> guard(config_mutex());
            // The service is for a player on this device: listen on loopback only.
            g_context->config.port = port;
            g_context->config.interface = "127.0.0.1";
            g_context->config.pool_size = boost::thread::hardware_concurrency();
            if (g_context->config.pool_size == 0) g_context->config.pool_size = 1;
            g_context->config.cache_path = std::string(home ? home : "") + "/tmp" + "/vqp";
        }
        boost::system::error_code ec;
        auto st = boost::filesystem::status(g_context->config.cache_path, ec);
        if (ec || st.type() == boost::filesystem::file_not_found) {
            boost::filesystem::create_directories(g_context->config.cache_path, ec);
        }

        print_banner(g_context->config);

        {
            std::lock_guard<std::mutex> guard(config_mutex());
            for (const char* key : DEFAULT_IGNORE_QUERYS) g_context->config.ignore_querys.push_back(key);
        }

        // An activation while a server runs keeps it: it already serves the port and
        // the player's current stream stays where it is.
        if (g_server && g_server->running()) {
            log("\n i Proxy is running on %s:%s", g_context->config.interface.c_str(), g_context->config.port.c_str());
            return true;
        }
        if (g_server) {
            g_server->stop();
            g_server.reset();
        }
        fresh = std::make_shared<server>(g_context);
        g_server = fresh;
        log("\n i Start proxy");
        fresh->run();
        return true;
    } catch (const std::exception& e) {
        log_exception("MAIN", "startProxy", e);
        boost::property_tree::ptree extra;
        extra.put("message", e.what());
        Status::instance().add_error(103, extra);
        // A server that failed to start leaves no pool threads behind.
        if (fresh) {
            fresh->stop();
            if (g_server == fresh) g_server.reset();
        }
    }
    return false;
}

extern "C" void stopProxy(void) {
    if (!g_server) return;
    try {
        log("\n i Stopped proxy");
        g_server->stop();
    } catch (const std::exception& e) {
        log_exception("MAIN", "stopProxy", e);
    }
    g_server.reset();
    // Every prefetch is told to stop (its download is cancelled); the threads
    // end within moments, and are given a second to do so before the process
    // may go on to end.
    g_context->stop_caches(std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

extern "C" void prepareProxy(const char* link) {
    if (!link) return;
    try {
        url address(link);
        log("\n d Prepare proxy %s", link);
        std::string ext = address.extension();
        if (ext.size() < 4 || ext.compare(0, 4, ".m3u") != 0) {
            log("\n e Error: unknown prepare link (%s)", link);
            return;
        }
        log("\n d Use HLS cache for prepare %s", link);
        if (g_context->config.cache_path.empty()) {
            log("\n e Error: no cache folder before the proxy starts (%s)", link);
            return;
        }
        auto fresh = std::make_unique<hls_cache>(&g_context->config, link);
        for (auto it = g_context->hls_caches.rbegin(); it != g_context->hls_caches.rend(); ++it) {
            if ((*it)->name() != fresh->name()) continue;
            log("\n d Remove old HLS cache for prepare %s", link);
            fresh.reset();
            (*it)->start();
            return;
        }
        g_context->hls_caches.push_back(std::move(fresh));
        g_context->hls_caches.back()->start();
    } catch (const std::exception& e) {
        log_exception("MAIN", "prepareProxy", e);
    }
}

extern "C" void stopPrepare(const char* name) {
    if (!name) return;
    try {
        for (auto it = g_context->hls_caches.rbegin(); it != g_context->hls_caches.rend(); ++it)
            if ((*it)->name() == name) (*it)->stop();
    } catch (const std::exception& e) {
        log_exception("MAIN", "stopPrepare", e);
    }
}

extern "C" void removePrepare(const char* name) {
    if (!name) return;
    try {
        for (std::size_t i = g_context->hls_caches.size(); i-- > 0;) {
            if (g_context->hls_caches[i]->name() != name) continue;
            // Files another prefetched link uses (a shared chunk playlist, shared
            // chunks) stay.
            std::set<std::string> keep;
            for (std::size_t j = 0; j < g_context->hls_caches.size(); ++j) {
                if (j == i || g_context->hls_caches[j]->name() == name) continue;
                for (const auto& file : g_context->hls_caches[j]->stored_files()) keep.insert(file);
            }
            g_context->hls_caches[i]->remove(keep);
            g_context->hls_caches.erase(g_context->hls_caches.begin() + static_cast<std::ptrdiff_t>(i));
        }
    } catch (const std::exception& e) {
        log_exception("MAIN", "removePrepare", e);
    }
}

extern "C" void setIgnoreQuerys(const char* json) {
    if (!json) return;
    try {
        boost::property_tree::ptree tree;
        std::istringstream in(json);
        boost::property_tree::read_json(in, tree);
        std::lock_guard<std::mutex> guard(config_mutex());
        g_context->config.ignore_querys.clear();
        for (const auto& child : tree) g_context->config.ignore_querys.push_back(child.second.data());
    } catch (const std::exception& e) {
        log_exception("MAIN", "setIgnoreQuerys", e);
    }
}

extern "C" void getIgnoreQuerys(char** out) {
    if (!out) return;
    // The property-tree writer cannot write an array as the root, so the array is
    // laid out here in the writer's own form, with its string escapes.
    std::string text = "[";
    const char* separator = "\n    \"";
    for (const auto& key : g_context->config.ignore_querys) {
        text += separator;
        text += boost::property_tree::json_parser::create_escapes(key);
        text += "\"";
        separator = ",\n    \"";
    }
    text += g_context->config.ignore_querys.empty() ? "]\n" : "\n]\n";
    *out = copy_text(text);
}

extern "C" void getPrepareState(char** out) {
    if (!out) return;
    std::string text = "{}\n";
    try {
        text = hls_cache::state_json(g_context->hls_caches);
    } catch (const std::exception& e) {
        log_exception("MAIN", "getPrepareState", e);
    }
    *out = copy_text(text);
}
