#pragma once
// The bytes of request headers that all unfinished requests of a server hold
// together, within a limit: a connection charges what it reads before it parses
// it and gives it all back when its header is done or it goes. A charge that
// would pass the limit is refused (the connection is answered and closed), so
// that many clients sending long headers cannot take the daemon's memory.
// Any thread: the count is atomic.
#include <atomic>
#include <cstddef>

namespace velquor {
namespace proxy {

class header_budget {
public:
    explicit header_budget(std::size_t limit) : limit_(limit) {}
    header_budget(const header_budget&) = delete;
    header_budget& operator=(const header_budget&) = delete;

    // Adds n to what is held when that stays within the limit; false (and
    // nothing added) otherwise.
    bool charge(std::size_t n);
    void release(std::size_t n) { held_.fetch_sub(n, std::memory_order_relaxed); }
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }
    std::size_t limit() const { return limit_; }
    // True for the first refusal of an episode: the caller logs it. An episode
    // ends once what is held fell to half the limit.
    bool first_refusal();

private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    std::atomic<bool> refusing_{false};
};

}  // namespace proxy
}  // namespace velquor
