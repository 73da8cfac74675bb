/*
 * Keeps the log's listeners. Each LogListener puts its callback under a fresh id into one
 * process-wide map guarded by a mutex and removes it on destruction. notifyLogListeners calls
 * every registered callback in id order while holding that mutex.
 */
#include "platform/log_listener.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace velquor {
namespace platform {

namespace {

struct Listeners {
    std::mutex lock;
    std::uint64_t next = 1;
    std::map<std::uint64_t, std::shared_ptr<std::function<void(const std::string&)>>> entries;
};

Listeners& listeners() {
    static Listeners* all = new Listeners;  // lives until exit: lines may come from any thread
    return *all;
}

}  // namespace

LogListener::LogListener(std::function<void(const std::string& text)> listener) {
    auto& all = listeners();
    std::lock_guard<std::mutex> guard(all.lock);
    id_ = all.next++;
    all.entries[id_] = std::make_shared<std::function<void(const std::string&)>>(std::move(listener));
}

LogListener::~LogListener() {
    auto& all = listeners();
    std::lock_guard<std::mutex> guard(all.lock);
    all.entries.erase(id_);
}

void notifyLogListeners(const std::string& text) {
    auto& all = listeners();
    std::lock_guard<std::mutex> guard(all.lock);
    // The lock is held through the callbacks, so a callback must not create or destroy a
    // LogListener; lines from several threads reach the listeners one at a time.
    for (auto& [id, listener] : all.entries) (*listener)(text);
}

}  // namespace platform
}  // namespace velquor
