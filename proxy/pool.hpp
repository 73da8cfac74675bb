#pragma once
// A pool of I/O contexts with one thread each; connections and streams are spread
// over them in turn.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace velquor {
namespace proxy {

class io_service_pool {
public:
    explicit io_service_pool(std::size_t size);
    ~io_service_pool();
    io_service_pool(const io_service_pool&) = delete;
    io_service_pool& operator=(const io_service_pool&) = delete;

    // Starts one thread per I/O context; returns without waiting.
    void run();
    // Stops every I/O context.
    void stop();
    // Waits for every pool thread to end.
    void join();
    // After stop and join: destroys every handler still queued (and what it holds)
    // and then the I/O contexts themselves. Nothing may use the pool afterwards.
    void shutdown();
    // Hands out the I/O contexts in turn.
    boost::asio::io_context& get_io_service();
    std::size_t size() const { return io_services.size(); }

private:
    // An I/O context whose pending handlers can be destroyed before any context of
    // the pool is: objects held by handlers may own I/O objects of other contexts.
    struct context : boost::asio::io_context {
        context() : boost::asio::io_context(1) {}
        using boost::asio::io_context::shutdown;
    };
    using work_guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::shared_ptr<context>> io_services;
    std::vector<std::shared_ptr<work_guard>> works;
    std::atomic<std::size_t> next{0};
    boost::thread_group threads;
};

}  // namespace proxy
}  // namespace velquor
