/*
 * Runs one io_context per thread, each with a work guard so that run() does not return when its
 * queue empties, only after stop(). The destructor stops, joins and then shuts down, so queued
 * handlers are destroyed only after every thread has ended.
 */
#include "proxy/pool.hpp"

#include "proxy/log.hpp"

#include <stdexcept>

namespace velquor {
namespace proxy {

io_service_pool::io_service_pool(std::size_t size) {
    // An empty pool is refused, since get_io_service divides by the size.
    if (size == 0) throw std::runtime_error("io_service_pool size is 0");
    for (std::size_t i = 0; i < size; ++i) {
        auto io = std::make_shared<context>();
        io_services.push_back(io);
        works.push_back(std::make_shared<work_guard>(io->get_executor()));
    }
}

io_service_pool::~io_service_pool() {
    stop();
    join();
    shutdown();
}

void io_service_pool::run() {
    for (auto& io : io_services) {
        auto context = io;
        threads.create_thread([context] {
            // A handler that throws must not take the whole process down; the
            // handlers catch their own exceptions, this is the last guard.
            for (;;) {
                try {
                    // A throw unwinds run(); the loop logs it and runs the context again, and only
                    // a normal return, after stop(), ends the thread.
                    context->run();
                    return;
                } catch (const std::exception& e) {
                    log_exception("SERVER", "io_service_pool::run", e);
                }
            }
        });
    }
}

void io_service_pool::stop() {
    for (auto& io : io_services) io->stop();
}

void io_service_pool::join() {
    threads.join_all();
}

void io_service_pool::shutdown() {
    works.clear();
    for (auto& io : io_services) io->shutdown();
    io_services.clear();
}

boost::asio::io_context& io_service_pool::get_io_service() {
    return *io_services[next.fetch_add(1) % io_services.size()];
}

}  // namespace proxy
}  // namespace velquor
