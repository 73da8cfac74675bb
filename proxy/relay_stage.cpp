/*
 * Keeps a fixed ring of bytes between upstream reads and player writes. free_room and staged
 * describe the ring as one or two iovec pieces, and read and written advance the fill count and
 * head after the I/O; open must come first. Memory of the pool's stage size is taken from the pool
 * and handed back to it.
 */
#include "proxy/relay_stage.hpp"

#include <algorithm>
#include <utility>

namespace velquor {
namespace proxy {

relay_stage::~relay_stage() { give_back(); }

void relay_stage::give_back() {
    // Only memory of the pool's size goes back to the pool; any other buffer is freed by the
    // reset.
    if (bytes_ && pool_ && capacity_ == pool_->stage_size()) pool_->give(std::move(bytes_));
    bytes_.reset();
}

void relay_stage::open(std::size_t capacity, std::shared_ptr<stage_pool> pool) {
    give_back();
    pool_ = std::move(pool);
    // A capacity of at least 1 keeps the modulo in free_room and written from dividing by zero.
    capacity_ = std::max<std::size_t>(capacity, 1);
    bytes_ = pool_ && capacity_ == pool_->stage_size() ? pool_->take() : std::unique_ptr<char[]>(new char[capacity_]);
    head_ = 0;
    filled_ = 0;
}

int relay_stage::staged(iovec pieces[2], std::size_t max) const {
    return pieces_of(head_, std::min(filled_, max), pieces);
}

int relay_stage::free_room(iovec pieces[2]) const {
    return pieces_of((head_ + filled_) % capacity_, room(), pieces);
}

void relay_stage::written(std::size_t n) {
    head_ = (head_ + n) % capacity_;
    filled_ -= n;
    if (filled_ == 0) head_ = 0;  // the next read gets one piece
}

void relay_stage::read(std::size_t n) { filled_ += n; }

int relay_stage::pieces_of(std::size_t start, std::size_t length, iovec pieces[2]) const {
    const std::size_t first = std::min(length, capacity_ - start);
    pieces[0] = iovec{bytes_.get() + start, first};
    if (first == length) return 1;
    pieces[1] = iovec{bytes_.get(), length - first};
    return 2;
}

}  // namespace proxy
}  // namespace velquor
