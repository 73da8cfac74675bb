/*
 * Keeps idle upstream sockets in one deque under one mutex, with the oldest at the front. put and
 * take each first close entries past the idle time, working from the front. put then makes room by
 * closing the oldest entry of its key or of the whole pool. take hands out the newest entry of the
 * key once a peek shows it is still quiet.
 */
#include "proxy/upstream_pool.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velquor {
namespace proxy {

namespace {

// Open and nothing to read: a reply that ended leaves the connection silent
// until the next request; a byte or the end of the stream means it is of no use.
bool still_usable(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // EAGAIN means the socket is open with nothing waiting; 0 (the peer closed it), a byte or any
    // other error means it is dropped.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

upstream_pool::upstream_pool() : bounds_(limits()) {}

upstream_pool::upstream_pool(limits bounds) : bounds_(bounds) {}

upstream_pool::~upstream_pool() {
    for (const auto& item : idle_) ::close(item.fd);
}

void upstream_pool::put(const std::string& key, int fd, clock::time_point now) {
    if (fd < 0) return;
    // When a bound is zero nothing can be kept, so the socket is closed at once.
    if (bounds_.per_host == 0 || bounds_.total == 0) {
        ::close(fd);
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    expire(now);
    const auto same = std::count_if(idle_.begin(), idle_.end(), [&](const kept& k) { return k.key == key; });
    // At the per-host bound only that key's oldest entry goes and the total stays the same;
    // otherwise the pool's oldest entry goes when the pool is full.
    if (static_cast<std::size_t>(same) >= bounds_.per_host) {
        const auto oldest = std::find_if(idle_.begin(), idle_.end(), [&](const kept& k) { return k.key == key; });
        ::close(oldest->fd);
        idle_.erase(oldest);
    } else if (idle_.size() >= bounds_.total) {
        ::close(idle_.front().fd);
        idle_.pop_front();
    }
    idle_.push_back(kept{key, fd, now});
}

int upstream_pool::take(const std::string& key, clock::time_point now) {
    std::lock_guard<std::mutex> guard(mutex_);
    expire(now);
    // Walks back from the newest entry; erase returns the element after the one removed, so the
    // decrement at the top reaches the earlier ones.
    for (auto it = idle_.end(); it != idle_.begin();) {
        --it;
        if (it->key != key) continue;
        const int fd = it->fd;
        it = idle_.erase(it);
        if (still_usable(fd)) return fd;
        ::close(fd);
    }
    return -1;
}

std::size_t upstream_pool::size() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return idle_.size();
}

void upstream_pool::expire(clock::time_point now) {
    while (!idle_.empty() && now - idle_.front().since >= bounds_.idle) {
        ::close(idle_.front().fd);
        idle_.pop_front();
    }
}

}  // namespace proxy
}  // namespace velquor
