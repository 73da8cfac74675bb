/*
 * Builds the upstream request for one chunk and hands its body to readers. The constructor
 * composes the target path and query and creates the async client. Readers go through available
 * and announced_length (both via measure), copy and view, and each takes the exclusive lock. For
 * an encrypted chunk, each of these readers first calls decrypt_if_due, so whichever reader comes
 * first after the download completes does the one in-place decryption and sets plain_, decrypted_
 * and decrypt_failed_. Accessors of fields set in the constructor take only the shared lock.
 */
#include "proxy/hls_chunk.hpp"

#include "proxy/aes.hpp"
#include "proxy/log.hpp"
#include "proxy/url.hpp"

#include <boost/thread/locks.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velquor {
namespace proxy {

namespace {

// "key=value" with the value escaped as the address's own query values are
// (so "&", "+", blanks and the like reach the server as they were given).
std::string query_pair(const std::string& key, const std::string& value) {
    // A throwaway url carries just this one pair, so query_string escapes the value by the same
    // rules as the stream address's own query.
    url q;
    q.query[key] = value;
    return q.query_string();
}

// "/" + stream name + ".ts", escaped for a request line.
std::string chunk_path(const std::string& stream_name) {
    url p;
    p.path = "/" + stream_name + ".ts";
    return p.path_and_query();
}

}  // namespace

hls_chunk::hls_chunk(boost::asio::io_context& io, const std::string& host, const request_header_t& request,
                     uint64_t bandwidth, uint64_t number, progress_fn progress)
    : shift_(request.shift),
      number_(number),
      stream_name_(request.stream_path),
      bandwidth_(bandwidth),
      host_(host),
      request_(request) {
    log("\n i [%llu] Init chunk (%s, %zu)", static_cast<unsigned long long>(number_), stream_name_.c_str(),
        static_cast<size_t>(bandwidth_));

    // Stream "news", bandwidth 800000, number 0, shift 2, and no token, user or query gives
    // "/news.ts?bandwidth=800000&chunk=0&shift=2"; an encrypted request then gains "&enc=aes".
    std::string target = chunk_path(stream_name_);
    target += "?bandwidth=" + std::to_string(bandwidth_);
    target += "&chunk=" + std::to_string(number_);
    // Only the request for number 0 carries shift, token and user; numbered requests carry
    // bandwidth, chunk and the stream's own query. A shift below 1 is not sent.
    if (number_ == 0) {
        if (shift_ >= 1) target += "&shift=" + std::to_string(shift_);
        if (!request_.token.empty()) target += "&" + query_pair("token", request_.token);
        if (!request_.user.empty()) target += "&" + query_pair("user", request_.user);
    }
    if (!request_.stream_url.query.empty()) target += "&" + request_.stream_url.query_string();
    if (encrypted()) target += "&enc=aes";

    // url_ is kept for the log and url(); the client itself gets the host and the target
    // separately.
    url_ = "http://" + host_ + target;
    log("\n i GET %s", url_.c_str());
    client_ = async_client::create_chunk(io, host_, target, number_ != 0, std::to_string(number_),
                                         std::move(progress));
}

hls_chunk::~hls_chunk() {
    // The exclusive lock keeps any reader from touching client_ while it is being cancelled and
    // released.
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    log("\n i [%llu] Destroy chunk", static_cast<unsigned long long>(number_));
    if (client_ && !client_->finished()) client_->cancel();
    client_.reset();
}

// Under the exclusive lock. Runs once, when the download has completed.
void hls_chunk::decrypt_if_due() const {
    // Each flag makes this a one-time step, successful or not. With no client, or before
    // completion, it does nothing, so a later reader tries again.
    if (!encrypted() || decrypted_ || decrypt_failed_ || !client_) return;
    if (client_->state() != client_state::complete) return;

    // The plain bytes take the place of the ciphertext in the download's own
    // block: CBC decryption writes each block over the one it read, and the
    // padding only shortens the body. Nothing else reads an encrypted chunk's
    // raw bytes, and the download has ended, so nothing writes them any more.
    body_slice body;
    client_->body_view(0, client_->body_size(), body);
    // The cast drops const because the decryption overwrites the download's own buffer.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data));

    bool ok = false;
    std::size_t plain_size = 0;
    // A key of fewer than 16 bytes is refused rather than padded with zeros.
    if (request_.aes_key.size() >= Aes128Key::size && body.size > 0) {
        BaseBlockCipher* raw = nullptr;
        // A non-zero return is taken as success. The cipher then belongs to the unique_ptr, which
        // frees it on every path out of this block.
        if (createAes128Cbc(&raw, 0) != 0) {
            std::unique_ptr<BaseBlockCipher> cipher(raw);
            unsigned char iv[16] = {};
            const uint64_t number = client_->chunk_number();
            // The IV is the chunk number the server reported, not number_ (which may be 0). Its
            // eight bytes are big-endian in iv[8..15], and the first eight bytes stay zero. For
            // example, 258 (0x102) gives iv[14] = 0x01 and iv[15] = 0x02.
            for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(number >> (8 * i));
            const Aes128Key key(request_.aes_key.data(), Aes128Key::size);
            std::size_t head = 0;
            std::size_t tail = 0;
            // decrypt_update writes head bytes in place, and final writes the last tail bytes
            // right after them. The plain size is head + tail, which is shorter than the body by
            // the padding.
            ok = aesInit(cipher.get(), &key, iv, false) && cipher->decrypt_update(bytes, bytes, body.size, &head) &&
                 cipher->final(bytes + head, &tail);
            plain_size = head + tail;
        }
    }
    // On success plain_ points into the same block with the shorter size. On failure plain_ is
    // left empty, so available reports 0, failed reports true, and no retry happens.
    if (ok) {
        plain_ = body;
        plain_.size = plain_size;
        decrypted_ = true;
    } else {
        log("\n e [%llu] Error: can't decrypt chunk by AES", static_cast<unsigned long long>(number_));
        plain_ = body_slice();
        decrypt_failed_ = true;
    }
}

template <class Reading>
uint64_t hls_chunk::measure(Reading reading) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    // For an encrypted chunk the reading is ignored: available and announced_length both give 0
    // until decryption, and the same decrypted size after it.
    if (encrypted()) {
        decrypt_if_due();
        return plain_.size;
    }
    if (!client_) return 0;
    const client_state state = client_->state();
    // The member pointer selects body_size for available or content_length for announced_length.
    // Both give 0 before the body has started.
    return state == client_state::body || state == client_state::complete ? ((*client_).*reading)() : 0;
}

uint64_t hls_chunk::available() { return measure(&async_client::body_size); }

uint64_t hls_chunk::announced_length() { return measure(&async_client::content_length); }

// On entry length is the buffer's capacity; on return it is the number of bytes copied. The result
// is view's.
bool hls_chunk::copy(char* buffer, size_t& length, size_t offset) {
    body_slice slice;
    const bool some = view(offset, length, slice);
    length = slice.size;
    if (length > 0) std::memcpy(buffer, slice.data, length);
    return some;
}

bool hls_chunk::view(size_t offset, size_t max, body_slice& slice) {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    if (!encrypted()) {
        if (!client_) {
            slice = body_slice();
            return false;
        }
        return client_->body_view(offset, max, slice);
    }
    decrypt_if_due();
    const size_t size = plain_.size;
    // An offset at or past the end, including any offset before decryption (size 0), gives an
    // empty slice and false.
    if (size <= offset) {
        slice = body_slice();
        return false;
    }
    // For example, with 1000 plain bytes, offset 900 and max 4096, the slice holds the last 100
    // bytes.
    slice.keep = plain_.keep;
    slice.data = plain_.data + offset;
    slice.size = std::min(max, size - offset);
    return true;
}

uint64_t hls_chunk::learned_number() {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    // 0 means not yet learned. Once a non-zero number is read from the client it is kept and the
    // client is no longer asked.
    if (learned_number_ == 0 && client_) {
        const client_state state = client_->state();
        if (state == client_state::body || state == client_state::complete)
            learned_number_ = client_->chunk_number();
    }
    return learned_number_;
}

uint64_t hls_chunk::number() const {
    // Fields that never change after construction need only the shared lock.
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return number_;
}

bool hls_chunk::complete() const {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    // This may trigger the decryption. It stays false when decryption fails, even though the
    // download completed.
    if (!client_ || client_->state() != client_state::complete) return false;
    decrypt_if_due();
    return !decrypt_failed_;
}

bool hls_chunk::failed() const {
    boost::unique_lock<boost::shared_mutex> lock(mutex_);
    // A download still in progress is not failed: decrypt_if_due does nothing until completion.
    if (!client_) return false;
    if (client_->state() == client_state::error) return true;
    decrypt_if_due();
    return decrypt_failed_;
}

std::shared_ptr<async_client> hls_chunk::client() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return client_;
}

std::string hls_chunk::url() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return url_;
}

std::string hls_chunk::stream_name() const {
    boost::shared_lock<boost::shared_mutex> lock(mutex_);
    return stream_name_;
}

}  // namespace proxy
}  // namespace velquor
