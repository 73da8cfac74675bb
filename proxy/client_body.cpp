/*
 * Implements the single-writer body buffer. The writer fills one block and, when it is full,
 * copies the final bytes into a larger replacement published with atomic_store. Readers take the
 * byte count first and then atomic_load the block, so the block they see holds at least that many
 * bytes. A block gives its memory back to the store when destroyed, which happens once the body
 * and every slice holding it have let it go.
 */
#include "proxy/client_body.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velquor {
namespace proxy {

namespace {
// Least bytes a block grows by.
constexpr std::size_t min_growth = 64000;
}  // namespace

client_body::block::block(std::size_t wanted, std::shared_ptr<block_store> from) : store(std::move(from)) {
    if (store) {
        // capacity is set by take rather than assumed to equal wanted.
        bytes = store->take(wanted, capacity);
    } else {
        bytes.reset(new char[wanted]);
        capacity = wanted;
    }
}

client_body::block::~block() {
    if (store) store->give(std::move(bytes), capacity);
}
void client_body::reset() {
    // The count drops to zero before the block is dropped, so a reader still holding the old block
    // sees no final bytes to read.
    size_.store(0, std::memory_order_release);
    std::atomic_store(&block_, std::shared_ptr<block>());
}

void client_body::reserve(std::size_t length) {
    if (length <= capacity()) return;
    auto fresh = std::make_shared<block>(length, store_);
    const std::size_t final_bytes = size();
    // Only the final bytes are copied; a reader keeping the old block through a slice still sees
    // them unchanged.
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
