// Name look-ups on the shared pool: a stuck name holds up nothing else,
// numeric hosts need no look-up, a context that goes first gets nothing.
#include "proxy/proxy_context.hpp"
#include "proxy/resolver.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

using namespace velquor::proxy;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// A look-up that answers "127.0.0.1" for every name but "stuck.test", which
// it holds until released, as a name server that never answers would.
class scripted_lookup {
public:
    resolver_pool::lookup_fn fn() {
        return [this](const std::string& host, const std::string& port, boost::system::error_code& ec) {
            if (host == "stuck.test") {
                std::unique_lock<std::mutex> lock(mutex_);
                ++stuck_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
                ec = asio::error::host_not_found;
                return resolver_pool::endpoints();
            }
            const unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
            if (number == 0 || number > 65535) {
                ec = asio::error::service_not_found;
                return resolver_pool::endpoints();
            }
            return resolver_pool::endpoints{
                tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(number))};
        };
    }
    bool wait_stuck(int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, vqtest::patience(std::chrono::seconds(10)), [&] { return stuck_ >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int stuck_ = 0;
    bool released_ = false;
};

struct answer {
    std::atomic<bool> done{false};
    boost::system::error_code ec;
    resolver_pool::endpoints found;
    resolver_pool::handler handler() {
        return [this](const boost::system::error_code& e, const resolver_pool::endpoints& f) {
            ec = e;
            found = f;
            done = true;
        };
    }
};

// Runs io until the answer has come (or the wait gives up).
bool run_until(asio::io_context& io, const answer& a) {
    return vqtest::waitFor([&] {
        io.restart();
        io.run_for(std::chrono::milliseconds(10));
        return a.done.load();
    }, std::chrono::seconds(10));
}

}  // namespace

TEST(ResolverPool, AStuckNameHoldsUpNoOtherLookUp) {
    scripted_lookup lookup;
    resolver_pool pool(2, lookup.fn());
    asio::io_context io;
    answer stuck, other, after;
    pool.async_resolve(io, "stuck.test", "80", stuck.handler());
    ASSERT_TRUE(lookup.wait_stuck(1));
    pool.async_resolve(io, "origin.test", "8080", other.handler());
    ASSERT_TRUE(run_until(io, other));
    EXPECT_FALSE(other.ec);
    ASSERT_EQ(other.found.size(), 1u);
    EXPECT_EQ(other.found[0].port(), 8080);
    EXPECT_FALSE(stuck.done);

    // A second stuck name takes the other thread; what comes after waits for
    // a thread, then resolves, and the stuck ones fail when the server gives up.
    answer stuck2;
    pool.async_resolve(io, "stuck.test", "80", stuck2.handler());
    ASSERT_TRUE(lookup.wait_stuck(2));
    pool.async_resolve(io, "next.test", "81", after.handler());
    lookup.release();
    ASSERT_TRUE(run_until(io, after));
    ASSERT_TRUE(run_until(io, stuck));
    ASSERT_TRUE(run_until(io, stuck2));
    EXPECT_EQ(stuck.ec, asio::error::host_not_found);
    EXPECT_EQ(after.found.at(0).port(), 81);
}

TEST(ResolverPool, NumericHostsAndPortsNeedNoLookUp) {
    scripted_lookup lookup;
    resolver_pool pool(1, lookup.fn());
    asio::io_context io;
    struct Case {
        const char* host;
        const char* port;
        bool looked_up;
        bool ok;
    } cases[] = {
        {"127.0.0.1", "8080", false, true},
        {"::1", "443", false, true},
        {"192.168.1.20", "80", false, true},
        {"origin.test", "80", true, true},
        {"127.0.0.1", "http", true, false},   // a service name: the system resolver's business
        {"127.0.0.1", "99999", true, false},  // not a port: the look-up refuses it
    };
    std::size_t lookups = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        answer a;
        pool.async_resolve(io, c.host, c.port, a.handler());
        EXPECT_FALSE(a.done);  // never answered inside the call
        ASSERT_TRUE(run_until(io, a));
        if (c.looked_up) ++lookups;
        EXPECT_EQ(pool.lookups(), lookups);
        EXPECT_EQ(!a.ec, c.ok);
        if (!c.looked_up) {
            ASSERT_EQ(a.found.size(), 1u);
            EXPECT_EQ(a.found[0].address(), asio::ip::make_address(c.host));
            EXPECT_EQ(a.found[0].port(), std::stoi(c.port));
        }
    }
}

TEST(ResolverPool, AContextGoneBeforeTheAnswerGetsNothing) {
    scripted_lookup lookup;
    resolver_pool pool(1, lookup.fn());
    auto io = std::make_unique<asio::io_context>();
    auto called = std::make_shared<std::atomic<bool>>(false);
    // What the handler holds (a download's socket, say) goes with the context,
    // not later on a pool thread.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    pool.async_resolve(*io, "stuck.test", "80",
                       [called, held](const boost::system::error_code&, const resolver_pool::endpoints&) {
                           *called = true;
                       });
    held.reset();
    ASSERT_TRUE(lookup.wait_stuck(1));
    EXPECT_FALSE(watch.expired());
    io.reset();
    EXPECT_TRUE(watch.expired());
    lookup.release();
    // The pool is idle again and answers the next look-up.
    asio::io_context next;
    answer a;
    pool.async_resolve(next, "origin.test", "80", a.handler());
    ASSERT_TRUE(run_until(next, a));
    EXPECT_FALSE(*called);
}

TEST(ResolverPool, TheSystemLookUpResolvesLocalhost) {
    asio::io_context io;
    answer a;
    resolver_pool::shared().async_resolve(io, "localhost", "8080", a.handler());
    ASSERT_TRUE(run_until(io, a));
    EXPECT_FALSE(a.ec) << a.ec.message();
    ASSERT_FALSE(a.found.empty());
    EXPECT_TRUE(a.found[0].address().is_loopback());
}

// A server's downloads look names up on its own context's threads; downloads
// made on a context no server serves use the shared ones. Two servers' look-ups
// are apart, and go with their context.
TEST(ResolverPool, DownloadsOfAServedContextUseItsLookUps) {
    asio::io_context served, other, bare;
    auto first = std::make_shared<proxy_context>();
    auto second = std::make_shared<proxy_context>();
    first->serve_lookups_of(served);
    second->serve_lookups_of(other);
    EXPECT_EQ(&resolver_for(served), &first->lookups());
    EXPECT_EQ(&resolver_for(other), &second->lookups());
    EXPECT_EQ(&resolver_for(bare), &resolver_pool::shared());

    // The I/O context keeps the look-ups it was lent after the server's context went.
    resolver_pool* lent = &first->lookups();
    first.reset();
    answer a;
    resolver_for(served).async_resolve(served, "localhost", "8080", a.handler());
    EXPECT_EQ(&resolver_for(served), lent);
    ASSERT_TRUE(run_until(served, a));
    EXPECT_FALSE(a.ec) << a.ec.message();
}
