#include "proxy/client_body.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace velquor {
namespace proxy {

namespace {

// Least bytes a block grows by.
constexpr std::size_t min_growth = 64000;

// Released body blocks of at least min_size bytes, kept for reuse: at most
// max_kept of them and max_bytes in all.
class block_store {
public:
    static constexpr std::size_t min_size = 256u << 10;
    static constexpr std::size_t max_kept = 2;
    static constexpr std::size_t max_bytes = 32u << 20;

    static block_store& instance() {
        static block_store* store = new block_store();  // lives as long as any block
        return *store;
    }

    // A block of at least wanted bytes: a kept one no more than twice as large,
    // or a new one (large ones rounded up to a multiple of min_size, so that
    // chunks of similar sizes fit each other's blocks).
    std::unique_ptr<char[]> take(std::size_t wanted, std::size_t& capacity) {
        if (wanted >= min_size) {
            std::lock_guard<std::mutex> guard(mutex_);
            auto best = kept_.end();
            for (auto it = kept_.begin(); it != kept_.end(); ++it)
                if (it->second >= wanted && it->second / 2 <= wanted &&
                    (best == kept_.end() || it->second < best->second))
                    best = it;
            if (best != kept_.end()) {
                std::unique_ptr<char[]> bytes = std::move(best->first);
                capacity = best->second;
                bytes_ -= capacity;
                kept_.erase(best);
                return bytes;
            }
            wanted = (wanted + min_size - 1) / min_size * min_size;
        }
        capacity = wanted;
        return std::unique_ptr<char[]>(new char[wanted]);
    }

    void give(std::unique_ptr<char[]> bytes, std::size_t capacity) {
        if (!bytes || capacity < min_size) return;
        std::lock_guard<std::mutex> guard(mutex_);
        if (kept_.size() < max_kept && bytes_ + capacity <= max_bytes) {
            bytes_ += capacity;
            kept_.emplace_back(std::move(bytes), capacity);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace

client_body::block::block(std::size_t wanted) { bytes = block_store::instance().take(wanted, capacity); }

client_body::block::~block() { block_store::instance().give(std::move(bytes), capacity); }

void client_body::reset() {
    size_.store(0, std::memory_order_release);
    std::atomic_store(&block_, std::shared_ptr<block>());
}

void client_body::reserve(std::size_t length) {
    if (length <= capacity()) return;
    auto fresh = std::make_shared<block>(length);
    const std::size_t final_bytes = size();
    if (final_bytes > 0) std::memcpy(fresh->bytes.get(), block_->bytes.get(), final_bytes);
    std::atomic_store(&block_, std::move(fresh));
}

boost::asio::mutable_buffer client_body::room(std::size_t max) {
    if (!block_) return boost::asio::mutable_buffer();
    const std::size_t final_bytes = size();
    return boost::asio::mutable_buffer(block_->bytes.get() + final_bytes,
                                       std::min(max, block_->capacity - final_bytes));
}

void client_body::commit(std::size_t n) { size_.fetch_add(n, std::memory_order_acq_rel); }

void client_body::append(const boost::asio::const_buffer& bytes) {
    if (bytes.size() == 0) return;
    const std::size_t final_bytes = size();
    if (capacity() - final_bytes < bytes.size())
        reserve(std::max(capacity() * 2, final_bytes + std::max(bytes.size(), min_growth)));
    std::memcpy(block_->bytes.get() + final_bytes, bytes.data(), bytes.size());
    commit(bytes.size());
}

bool client_body::view(std::size_t offset, std::size_t max, body_slice& slice) const {
    // The count first: every block published with or after it holds that many
    // final bytes.
    const std::size_t final_bytes = size();
    if (final_bytes <= offset) {
        slice = body_slice();
        return false;
    }
    std::shared_ptr<block> current = std::atomic_load(&block_);
    if (!current) {
        slice = body_slice();
        return false;
    }
    slice.data = current->bytes.get() + offset;
    slice.size = std::min(max, final_bytes - offset);
    slice.keep = std::move(current);
    return true;
}

std::vector<char> client_body::copy() const {
    body_slice all;
    if (!view(0, size(), all)) return std::vector<char>();
    return std::vector<char>(all.data, all.data + all.size);
}

}  // namespace proxy
}  // namespace velquor
