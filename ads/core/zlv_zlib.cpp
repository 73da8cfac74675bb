/*
 * Inflates a gzip file into another file, chunk by chunk. The zlib state is set up first, then
 * both files are opened, and a read loop feeds 16 KiB input chunks through inflate into a 16 KiB
 * output buffer. Each output buffer is written out in full. Fd closes each descriptor it still
 * holds when it goes out of scope, and writeAll retries short and interrupted writes. Success
 * needs at least one byte read, the end of the last member reached, output within the limit and a
 * clean close of the destination.
 */
#include "ads/core/zlv_zlib.hpp"

#include "ads/core/zlv_context.hpp"
#include "platform/log.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

namespace {

constexpr std::size_t kChunk = 16384;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool close() {
        int fd = fd_;
        fd_ = -1;
        // Marks the descriptor closed before closing it, so the destructor never closes it a
        // second time; an already closed Fd answers true.
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const unsigned char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so a descriptor that accepts nothing cannot
        // loop here forever.
        if (w <= 0) return false;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

const char* initError(int rc) {
    switch (rc) {
    case Z_VERSION_ERROR: return "The version of zlib.h and the version of the library linked do not match.";
    case Z_MEM_ERROR: return "Insufficient memory.";
    case Z_STREAM_ERROR: return "Invalid parameter passed into function.";
    default: return "Unknown error code.";
    }
}

}  // namespace

bool ZLVZlib::decompressFromURL(const std::filesystem::path& source, const std::filesystem::path& destination,
                                std::uint64_t limit, const ZLVContext* context) {
    auto warn = [context](const std::string& line) {
        if (context) context->log(zlv_level::warning, line);
    };
    z_stream z{};
    // 31 is 15 window bits plus 16, which makes zlib accept only a gzip wrapper; a plain or
    // zlib-wrapped body fails later with Z_DATA_ERROR.
    int rc = inflateInit2(&z, 31);
    if (rc != Z_OK) {
        platform::log("%s: inflateInit2() Error: \"%s\" Message: \"%s\"", "decompressFromURL:toURL:", initError(rc),
                      z.msg ? z.msg : "");
        return false;
    }
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    Fd out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The destination is opened last, so when it failed errno still holds its error; a failed
    // source alone gets a fixed line.
    if (out.get() < 0 || in.get() < 0) {
        if (out.get() < 0)
            warn(std::string("Error decompressing file: ") + std::strerror(errno));
        else
            warn("Error decompressing file: could not open input stream to compressed file.");
        inflateEnd(&z);
        return false;
    }
    std::vector<unsigned char> input(kChunk), output(kChunk);
    std::uint64_t produced = 0;
    bool ended = false;  // the last member is complete
    bool any = false;
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in.get(), input.data(), input.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        // A read error and end of file both leave the loop; only the error clears ok.
        if (n <= 0) break;
        any = true;
        z.next_in = input.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            // ended can also carry over from a chunk that stopped exactly at a member's end, so
            // the reset happens at the first byte of the next chunk.
            if (ended && z.avail_in > 0) {
                // Another member follows, as gzip -d reads it.
                inflateReset(&z);
                ended = false;
            }
            z.next_out = output.data();
            z.avail_out = static_cast<uInt>(output.size());
            rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
                warn("Zlib error during decompression.");
                ok = false;
                break;
            }
            std::size_t have = output.size() - z.avail_out;
            produced += have;
            // The count is checked before writing, so the chunk that crosses the limit is never
            // written; with limit 20000, the first 16384 bytes are written and the second full
            // buffer (32768 in all) is not.
            if (produced > limit || !writeAll(out.get(), output.data(), have)) ok = false;
            if (rc == Z_STREAM_END) ended = true;
        } while (ok && (z.avail_out == 0 || z.avail_in > 0));
        if (!ok) break;
    }
    inflateEnd(&z);
    if (!out.close()) ok = false;
    // any rejects an empty source, and ended rejects a stream cut off inside a member.
    return ok && any && ended;
}

}  // namespace ads
}  // namespace velquor
