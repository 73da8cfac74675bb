#include "proxy/relay_pipe.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velquor {
namespace proxy {

relay_pipe::~relay_pipe() { close(); }

void relay_pipe::close() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
    read_end_ = write_end_ = -1;
    capacity_ = held_ = 0;
    out_of_slots_ = false;
}

bool relay_pipe::open() {
    if (is_open()) return true;
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    read_end_ = ends[0];
    write_end_ = ends[1];
    // A larger pipe moves more per call; the system's own size otherwise.
    ::fcntl(write_end_, F_SETPIPE_SZ, static_cast<int>(wanted_capacity));
    const int size = ::fcntl(write_end_, F_GETPIPE_SZ);
    capacity_ = size > 0 ? static_cast<std::size_t>(size) : 65536;
    held_ = 0;
    out_of_slots_ = false;
    return true;
}

namespace {

// Whether the socket's receive queue holds bytes.
bool has_bytes(int fd) {
    int queued = 0;
    return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
}

}  // namespace

ssize_t relay_pipe::fill_from(int fd, std::size_t max) {
    if (max == 0) return 0;
    if (room() == 0) {
        errno = ENOBUFS;
        return -1;
    }
    // The kernel says EAGAIN both for a socket with nothing and for a pipe
    // without a free slot. Bytes in the socket that a second try does not
    // move (they may have come just after the first) mean the pipe is full.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ssize_t n = ::splice(fd, nullptr, write_end_, nullptr, std::min(max, room()),
                                   SPLICE_F_MOVE | SPLICE_F_NONBLOCK | SPLICE_F_MORE);
        if (n > 0) held_ += static_cast<std::size_t>(n);
        if (n >= 0 || errno != EAGAIN) return n;
        if (held_ == 0 || !has_bytes(fd)) {
            errno = EAGAIN;
            return -1;
        }
    }
    out_of_slots_ = true;
    errno = ENOBUFS;
    return -1;
}

ssize_t relay_pipe::drain_to(int fd) {
    if (held_ == 0) return 0;
    const ssize_t n = ::splice(read_end_, nullptr, fd, nullptr, held_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
        held_ -= static_cast<std::size_t>(n);
        out_of_slots_ = false;
    }
    return n;
}

}  // namespace proxy
}  // namespace velquor
