#include "proxy/relay_stage.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace velquor {
namespace proxy {

namespace {

// Stages of the common size, kept when a request ends and handed to the next.
class stage_pool {
public:
    static constexpr std::size_t max_kept = 16;

    static stage_pool& instance() {
        static stage_pool* pool = new stage_pool();  // lives as long as any stage
        return *pool;
    }
    std::unique_ptr<char[]> take() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!kept_.empty()) {
                std::unique_ptr<char[]> bytes = std::move(kept_.back());
                kept_.pop_back();
                return bytes;
            }
        }
        return std::unique_ptr<char[]>(new char[relay_stage::common_size]);
    }
    void give(std::unique_ptr<char[]> bytes) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (kept_.size() < max_kept) kept_.push_back(std::move(bytes));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<char[]>> kept_;
};

}  // namespace

relay_stage::~relay_stage() {
    if (bytes_ && capacity_ == common_size) stage_pool::instance().give(std::move(bytes_));
}

void relay_stage::open(std::size_t capacity) {
    if (bytes_ && capacity_ == common_size) stage_pool::instance().give(std::move(bytes_));
    capacity_ = std::max<std::size_t>(capacity, 1);
    bytes_ = capacity_ == common_size ? stage_pool::instance().take() : std::unique_ptr<char[]>(new char[capacity_]);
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
