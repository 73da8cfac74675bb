#pragma once
// The bytes of one relayed reply that were read from upstream and not yet
// written to the player, in a ring: writes take what is staged from its oldest
// byte on, reads fill what is free after the newest, and nothing is ever moved.
// The memory of stages of the common size comes from the server's stage pool,
// goes back to it when the request ends, and is never zero-filled. Owned by one relayed request, used on its strand.
#include "proxy/block_store.hpp"

#include <sys/uio.h>

#include <cstddef>
#include <memory>

namespace velquor {
namespace proxy {

class relay_stage {
public:
    // Four slices of 64,000 bytes: what is read ahead of the player at most.
    static constexpr std::size_t common_size = 4 * 64000;

    relay_stage() = default;
    ~relay_stage();
    relay_stage(const relay_stage&) = delete;
    relay_stage& operator=(const relay_stage&) = delete;

    // Memory for `capacity` bytes: from pool when it is of the pool's size
    // (none: fresh memory).
    void open(std::size_t capacity, std::shared_ptr<stage_pool> pool = nullptr);
    std::size_t size() const { return filled_; }
    std::size_t room() const { return capacity_ - filled_; }

    // The staged bytes from the oldest on, at most max: one or two pieces.
    int staged(iovec pieces[2], std::size_t max) const;
    // The free bytes after the newest: one or two pieces.
    int free_room(iovec pieces[2]) const;

    void written(std::size_t n);  // n staged bytes went to the player
    void read(std::size_t n);     // n bytes were read into free_room

private:
    int pieces_of(std::size_t start, std::size_t length, iovec pieces[2]) const;
    void give_back();

    std::shared_ptr<stage_pool> pool_;
    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t head_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace proxy
}  // namespace velquor
