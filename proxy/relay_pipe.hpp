#pragma once
// The kernel pipe a relayed reply's body passes through: spliced from the
// upstream socket into the pipe and from the pipe to the player's socket, so
// that its bytes never come up to the process. Both sockets must be in
// non-blocking mode. Owned by one relayed request, used on its strand.
#include <sys/types.h>

#include <cstddef>

namespace velquor {
namespace proxy {

class relay_pipe {
public:
    // What the pipe is asked to hold; the system may give less.
    static constexpr std::size_t wanted_capacity = 1u << 20;

    relay_pipe() = default;
    ~relay_pipe();
    relay_pipe(const relay_pipe&) = delete;
    relay_pipe& operator=(const relay_pipe&) = delete;

    // Makes the pipe; false when the system has none to give (the caller then
    // moves the bytes itself).
    bool open();
    void close();
    bool is_open() const { return read_end_ >= 0; }
    std::size_t held() const { return held_; }
    // Bytes the pipe takes before it is full: 0 also while its slots are used
    // up (see fill_from), until bytes leave it.
    std::size_t room() const { return out_of_slots_ ? 0 : capacity_ - held_; }

    // Moves at most max (and room()) bytes from socket fd into the pipe; as
    // read(2): the count, 0 at the end of the stream or when max is 0, -1 with
    // errno: EAGAIN when the socket has nothing yet; ENOBUFS when the socket
    // has bytes but the pipe takes none. The pipe holds its bytes in slots
    // (pages), and a slot holds what one piece of a socket buffer brought,
    // often less than a page: the slots may all be used while the byte count
    // still shows room. room() is then 0 until drain_to moves bytes out.
    ssize_t fill_from(int fd, std::size_t max = static_cast<std::size_t>(-1));
    // Moves what the pipe holds to socket fd; as write(2) (EAGAIN: it is full).
    ssize_t drain_to(int fd);

private:
    int read_end_ = -1;
    int write_end_ = -1;
    std::size_t capacity_ = 0;
    std::size_t held_ = 0;
    bool out_of_slots_ = false;
};

}  // namespace proxy
}  // namespace velquor
