/*
 * Two recycling pools. block_store keeps a few large download blocks and hands back the smallest
 * kept one that fits within twice the request. stage_pool keeps relay stages of one fixed size and
 * reuses them last in, first out. Each take either reuses memory or allocates. Each give keeps the
 * memory, or lets it free itself when the pool is full.
 */
#include "proxy/block_store.hpp"

namespace velquor {
namespace proxy {

std::unique_ptr<char[]> block_store::take(std::size_t wanted, std::size_t& capacity) {
    // Requests under min_size bypass the store and its lock and get exactly wanted bytes.
    if (wanted >= min_size) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto best = kept_.end();
        for (auto it = kept_.begin(); it != kept_.end(); ++it)
            if (it->second >= wanted && it->second / 2 <= wanted && (best == kept_.end() || it->second < best->second))
                best = it;
        if (best != kept_.end()) {
            std::unique_ptr<char[]> bytes = std::move(best->first);
            capacity = best->second;
            bytes_ -= capacity;
            kept_.erase(best);
            return bytes;
        }
        // Example: a new block for 300 KiB is rounded up to 512 KiB, two units of 256 KiB.
        wanted = (wanted + min_size - 1) / min_size * min_size;
    }
    capacity = wanted;
    return std::unique_ptr<char[]>(new char[wanted]);
}

void block_store::give(std::unique_ptr<char[]> bytes, std::size_t capacity) {
    // A block that is dropped here or below is freed when bytes goes out of scope.
    if (!bytes || capacity < min_size) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (kept_.size() < max_kept && bytes_ + capacity <= max_bytes) {
        bytes_ += capacity;
        kept_.emplace_back(std::move(bytes), capacity);
    }
}

std::size_t block_store::kept_bytes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bytes_;
}

std::unique_ptr<char[]> stage_pool::take() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!kept_.empty()) {
            std::unique_ptr<char[]> bytes = std::move(kept_.back());
            kept_.pop_back();
            return bytes;
        }
    }
    // Allocated outside the lock so other threads are not held up.
    return std::unique_ptr<char[]>(new char[size_]);
}

void stage_pool::give(std::unique_ptr<char[]> bytes) {
    if (!bytes) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (kept_.size() < max_kept) kept_.push_back(std::move(bytes));
}

std::size_t stage_pool::kept() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return kept_.size();
}

}  // namespace proxy
}  // namespace velquor
