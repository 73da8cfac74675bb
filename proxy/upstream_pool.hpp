#pragma once
// The relay's idle upstream connections, kept after a reply whose end was
// known so that the next request to the same host and port goes out on them
// instead of on a new connection. Bounded per host and in all; a connection
// idle for longer than the idle time, or closed by its peer, is closed at the
// next look (nothing is armed while the pool sits idle).
//
// Any thread: one lock of its own.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace velquor {
namespace proxy {

class upstream_pool {
public:
    using clock = std::chrono::steady_clock;

    struct limits {
        std::size_t per_host = 8;
        std::size_t total = 32;
        std::chrono::milliseconds idle{15000};
    };

    upstream_pool();
    explicit upstream_pool(limits bounds);
    // Closes every connection still kept.
    ~upstream_pool();
    upstream_pool(const upstream_pool&) = delete;
    upstream_pool& operator=(const upstream_pool&) = delete;

    // Keeps the connected socket fd (its last reply read to its end) for key;
    // the oldest of that key, or of all, is closed to make room.
    void put(const std::string& key, int fd, clock::time_point now = clock::now());
    // The newest connection kept for key that is still open and silent, or -1.
    // The caller owns it. Those found closed or past the idle time are closed.
    int take(const std::string& key, clock::time_point now = clock::now());
    std::size_t size() const;

private:
    struct kept {
        std::string key;
        int fd;
        clock::time_point since;
    };
    void expire(clock::time_point now);  // under the lock

    const limits bounds_;
    mutable std::mutex mutex_;
    std::deque<kept> idle_;  // oldest first
};

}  // namespace proxy
}  // namespace velquor
