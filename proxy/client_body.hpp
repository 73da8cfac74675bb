#pragma once
// The body of a fetch as it arrives: written by the fetch's I/O thread only,
// read by any thread without a lock. Bytes [0, size()) are final; size() is
// published after the bytes it counts have landed, so a reader never waits for
// the writer while it receives.
//
// The bytes live in one block. Reads land in the block after the final bytes;
// a block that is full is replaced by a larger copy, so a slice handed out
// keeps the old block alive and unchanged. Large blocks go back to the store
// the body was given (the server's) when released and are handed out again.
#include "proxy/block_store.hpp"

#include <boost/asio/buffer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace velquor {
namespace proxy {

// A piece of a body that stays readable, and unchanged, while `keep` is held,
// whatever the client does meanwhile (writes straight from it need no copy).
struct body_slice {
    std::shared_ptr<const void> keep;
    const char* data = nullptr;
    std::size_t size = 0;
};

class client_body {
public:
    // store: where blocks come from and go back to; none: fresh memory each time.
    explicit client_body(std::shared_ptr<block_store> store = nullptr) : store_(std::move(store)) {}
    client_body(const client_body&) = delete;
    client_body& operator=(const client_body&) = delete;

    // Writer thread. Forgets every byte (a redirect starts again).
    void reset();
    // Writer thread. One block of `length` bytes for a body of announced length.
    void reserve(std::size_t length);
    // Writer thread. Room for a read straight into the block: at most `max`
    // bytes after the final ones, within the block as it is (0 when full or
    // when there is no block).
    boost::asio::mutable_buffer room(std::size_t max);
    // Writer thread. Publishes n bytes that a read put into room().
    void commit(std::size_t n);
    // Writer thread. Copies bytes after the final ones (the block grows when
    // needed) and publishes them.
    void append(const boost::asio::const_buffer& bytes);
    // Writer thread: the block's size (0 without one).
    std::size_t capacity() const { return block_ ? block_->capacity : 0; }

    // Any thread.
    std::size_t size() const { return size_.load(std::memory_order_acquire); }
    // When the body holds more than offset bytes: a slice of min(max, size -
    // offset) bytes from offset, true. Else an empty slice, false.
    bool view(std::size_t offset, std::size_t max, body_slice& slice) const;
    // The final bytes, copied.
    std::vector<char> copy() const;

private:
    struct block {
        block(std::size_t wanted, std::shared_ptr<block_store> from);
        ~block();
        std::shared_ptr<block_store> store;
        block(const block&) = delete;
        block& operator=(const block&) = delete;
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
    };
    std::shared_ptr<block_store> store_;
    // Read by other threads through atomic_load; replaced by the writer only.
    std::shared_ptr<block> block_;
    std::atomic<std::size_t> size_{0};
};

}  // namespace proxy
}  // namespace velquor
