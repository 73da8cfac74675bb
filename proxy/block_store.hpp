#pragma once
// Memory the downloads and the relay hand back when they are done with it, kept
// for the next ones so that chunk after chunk reuses the same pages instead of
// fresh ones. A server's proxy context owns one of each (tests make fresh
// ones); each block or stage taken holds its store alive. Any thread: every
// operation takes the store's own lock.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velquor {
namespace proxy {

// Released download bodies of at least min_size bytes: at most max_kept of them
// and max_bytes in all.
class block_store {
public:
    static constexpr std::size_t min_size = 256u << 10;
    static constexpr std::size_t max_kept = 2;
    static constexpr std::size_t max_bytes = 32u << 20;

    // A block of at least wanted bytes: a kept one no more than twice as large,
    // or a new one (large ones rounded up to a multiple of min_size, so that
    // chunks of similar sizes fit each other's blocks). capacity: its size.
    std::unique_ptr<char[]> take(std::size_t wanted, std::size_t& capacity);
    // Keeps a released block when it is large and the store has room.
    void give(std::unique_ptr<char[]> bytes, std::size_t capacity);
    std::size_t kept_bytes() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> kept_;
    std::size_t bytes_ = 0;
};

// Released relay stages of one size, at most max_kept of them.
class stage_pool {
public:
    static constexpr std::size_t max_kept = 16;

    explicit stage_pool(std::size_t stage_size) : size_(stage_size) {}
    std::size_t stage_size() const { return size_; }
    std::unique_ptr<char[]> take();
    void give(std::unique_ptr<char[]> bytes);
    std::size_t kept() const;

private:
    const std::size_t size_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> kept_;
};

}  // namespace proxy
}  // namespace velquor
