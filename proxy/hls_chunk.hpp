#pragma once
// One download of one transport-stream chunk from the operator's chunk server.
// Plain chunks are offered while they arrive; encrypted chunks (the request
// asked for "enc=aes") once they have arrived whole and been decrypted with
// AES-128-CBC, the IV being the chunk number in big-endian form.
#include "proxy/async_client.hpp"
#include "proxy/request_parser.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace proxy {

class hls_chunk {
public:
    // host: host[:port] of the stream address; number 0 lets the server pick
    // the current chunk (and tells it shift, token and user).
    // progress: see async_client::create_chunk.
    hls_chunk(boost::asio::io_context& io, const std::string& host, const request_header_t& request,
              uint64_t bandwidth, uint64_t number, progress_fn progress = progress_fn());
    // Cancels a download that has not finished; the client is released once
    // its pending operations have ended.
    ~hls_chunk();
    hls_chunk(const hls_chunk&) = delete;
    hls_chunk& operator=(const hls_chunk&) = delete;

    // Bytes that can be sent now: the body received so far (plain), or the
    // decrypted bytes (encrypted; 0 until the whole chunk has arrived).
    uint64_t available();
    // The length the chunk will have: "Content-Length" (plain, once the body
    // arrives), or the decrypted size (encrypted, once decrypted).
    uint64_t announced_length();
    // As async_client::copy_body, over the plain or decrypted bytes.
    bool copy(char* buffer, size_t& length, size_t offset);
    // As async_client::body_view, over the plain or decrypted bytes.
    bool view(size_t offset, size_t max, body_slice& slice);
    // The chunk number the server reported; 0 until the body arrives.
    uint64_t learned_number();

    uint64_t number() const;  // the number asked for
    // The download completed (and, when encrypted, its decryption succeeded).
    bool complete() const;
    // The download failed, or the decryption of the completed chunk failed.
    bool failed() const;
    std::shared_ptr<async_client> client() const;
    std::string url() const;          // the full upstream address
    std::string stream_name() const;

private:
    bool encrypted() const { return request_.aes; }
    // The decrypted size (encrypted), or the client's reading once the body
    // arrives (plain); 0 before.
    template <class Reading>
    uint64_t measure(Reading reading);
    // Decrypts the body once the download has completed; at most once.
    void decrypt_if_due() const;

    mutable boost::shared_mutex mutex_;
    int64_t shift_ = 0;
    uint64_t learned_number_ = 0;
    uint64_t number_ = 0;
    std::string stream_name_;
    uint64_t bandwidth_ = 0;
    std::string url_;
    std::string host_;
    request_header_t request_;
    std::shared_ptr<async_client> client_;
    // Decryption result (encrypted streams): done once, successful or not. The
    // plain bytes lie in the download's block, where the ciphertext was.
    mutable body_slice plain_;
    mutable bool decrypted_ = false;
    mutable bool decrypt_failed_ = false;
};

}  // namespace proxy
}  // namespace velquor
