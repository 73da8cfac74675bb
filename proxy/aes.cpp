/*
 * Implements AES-128-CBC encryption and decryption on OpenSSL's EVP interface. Keys are copied
 * into fixed 16-byte arrays and wiped on destruction. The cipher keeps its own key and IV, and
 * restart reloads the EVP context from them. phase_ records whether the context is at the start of
 * a message, partway through a streamed one, or used up. One-shot calls restart if needed and run
 * update then finish; streaming decryption calls update once per piece, then final.
 */
#include "proxy/aes.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace velquor {
namespace proxy {

namespace {

// EVP lengths are ints: large buffers go through in slices of this many bytes
// (a multiple of the block size).
constexpr std::size_t slice_size = std::size_t(1) << 30;

// Padding can add up to one whole block. The first test keeps length + 16 from overflowing.
// Example: capacity 32 accepts length 16, since 16 + 16 = 32, but rejects length 17, which needs
// 33.
bool capacity_enough(std::size_t capacity, std::size_t length) {
    return length <= std::numeric_limits<std::size_t>::max() - Aes128Cbc::block_size &&
           capacity >= length + Aes128Cbc::block_size;
}

}  // namespace

BaseKey::~BaseKey() = default;
BaseBlockCipher::~BaseBlockCipher() = default;

// The key is zeroed first, so only min(length, 16) bytes come from the caller. A 10-byte key
// leaves bytes 10 to 15 at zero, and a null pointer gives an all-zero key.
Aes128Key::Aes128Key(const void* bytes, std::size_t length) {
    std::memset(key_, 0, sizeof key_);
    if (bytes != nullptr) std::memcpy(key_, bytes, std::min(length, sizeof key_));
}

// Wipes the key bytes so they do not remain in memory once the object is gone.
Aes128Key::~Aes128Key() { OPENSSL_cleanse(key_, sizeof key_); }

void Aes128Key::data(const unsigned char*& bytes, std::size_t& bits) const {
    bytes = key_;
    bits = sizeof key_ * 8;
}

// The context can be null if allocation fails; valid() reports that, and createAes128Cbc checks
// it.
Aes128Cbc::Aes128Cbc() : ctx_(EVP_CIPHER_CTX_new()) {}

Aes128Cbc::~Aes128Cbc() {
    if (ctx_ != nullptr) EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
}

int Aes128Cbc::init(const BaseKey* key, const unsigned char* iv, int encrypt) {
    if (key != nullptr) {
        const unsigned char* bytes = nullptr;
        std::size_t bits = 0;
        key->data(bytes, bits);
        // Zeroing before the copy stops a shorter new key from leaving bytes of the old one in
        // place.
        std::memset(key_, 0, sizeof key_);
        if (bytes != nullptr) std::memcpy(key_, bytes, std::min(bits / 8, sizeof key_));
    }
    if (iv != nullptr) std::memcpy(iv_, iv, sizeof iv_);
    // Stores the direction as exactly 0 or 1, because EVP_CipherInit_ex and one_shot's direction
    // check use it that way.
    encrypt_ = encrypt != 0 ? 1 : 0;
    initialised_ = restart();
    return initialised_ ? 1 : 0;
}

bool Aes128Cbc::restart() {
    // Set to spent before any step that can fail, so a failed restart is retried by the next
    // operation.
    phase_ = phase::spent;
    if (ctx_ == nullptr) return false;
    if (EVP_CipherInit_ex(ctx_, EVP_aes_128_cbc(), nullptr, key_, iv_, encrypt_) != 1) return false;
    phase_ = phase::fresh;
    return true;
}

bool Aes128Cbc::set_key(const BaseKey* key) {
    if (key == nullptr) return false;
    const unsigned char* bytes = nullptr;
    std::size_t bits = 0;
    key->data(bytes, bits);
    if (bytes == nullptr) return false;
    std::memcpy(key_, bytes, std::min(bits / 8, sizeof key_));
    initialised_ = restart();
    return initialised_;
}

bool Aes128Cbc::set_iv(const unsigned char* iv) {
    if (iv == nullptr) return false;
    std::memcpy(iv_, iv, sizeof iv_);
    initialised_ = restart();
    return initialised_;
}

// Feeds EVP in slices of at most 1 GiB, because EVP lengths are int. Output offsets grow by what
// each call reports. With zero length the loop never runs and *out_length is 0.
bool Aes128Cbc::update(const unsigned char* in, unsigned char* out, std::size_t length,
                       std::size_t* out_length) {
    std::size_t written = 0;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min(slice_size, length - done);
        int n = 0;
        const int ok = encrypt_ != 0
                           ? EVP_EncryptUpdate(ctx_, out + written, &n, in + done, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx_, out + written, &n, in + done, static_cast<int>(piece));
        if (ok != 1 || n < 0) return false;
        written += static_cast<std::size_t>(n);
        done += piece;
    }
    *out_length = written;
    return true;
}

// Marks the message as ended even on failure. In decryption, EVP_DecryptFinal_ex checks the
// padding and fails when it is malformed.
bool Aes128Cbc::finish(unsigned char* out, std::size_t* out_length) {
    int n = 0;
    const int ok = encrypt_ != 0 ? EVP_EncryptFinal_ex(ctx_, out, &n) : EVP_DecryptFinal_ex(ctx_, out, &n);
    phase_ = phase::spent;
    if (ok != 1 || n < 0) return false;
    *out_length = static_cast<std::size_t>(n);
    return true;
}

bool Aes128Cbc::one_shot(bool encrypting, const unsigned char* in, unsigned char* out, std::size_t length,
                         std::size_t* out_length) {
    if (out_length == nullptr) return false;
    // Reads the capacity before *out_length is zeroed, so that every failure below reports 0.
    const std::size_t capacity = *out_length;
    *out_length = 0;
    if (!initialised_ || (encrypt_ != 0) != encrypting || out == nullptr || (in == nullptr && length > 0) ||
        !capacity_enough(capacity, length))
        return false;
    // Restarting a used context makes every one-shot call begin again from the stored IV.
    if (phase_ != phase::fresh && !restart()) return false;
    // Marked spent before the work, so even a failure partway through forces a restart next time.
    phase_ = phase::spent;
    std::size_t body = 0;
    std::size_t tail = 0;
    if (!update(in, out, length, &body) || !finish(out + body, &tail)) return false;
    *out_length = body + tail;
    return true;
}

bool Aes128Cbc::decrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                        std::size_t* out_length) {
    return one_shot(false, in, out, length, out_length);
}

bool Aes128Cbc::encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                        std::size_t* out_length) {
    return one_shot(true, in, out, length, out_length);
}

bool Aes128Cbc::decrypt_update(const unsigned char* in, unsigned char* out, std::size_t length,
                               std::size_t* out_length) {
    if (out_length == nullptr) return false;
    *out_length = 0;
    if (!initialised_ || encrypt_ != 0 || (length > 0 && (in == nullptr || out == nullptr))) return false;
    // A fresh or streaming context is used as it is; only a spent one is reloaded from the stored
    // key and IV.
    if (phase_ == phase::spent && !restart()) return false;
    phase_ = phase::streaming;
    std::size_t n = 0;
    if (!update(in, out, length, &n)) {
        // After a failure the next piece begins a new message instead of continuing a broken one.
        phase_ = phase::spent;
        return false;
    }
    *out_length = n;
    return true;
}

bool Aes128Cbc::final(unsigned char* out, std::size_t* out_length) {
    if (out_length == nullptr) return false;
    *out_length = 0;
    if (!initialised_ || out == nullptr) return false;
    if (phase_ == phase::spent && !restart()) return false;
    return finish(out, out_length);
}

int createAes128Cbc(BaseBlockCipher** cipher, int type) {
    if (cipher == nullptr || type != 0) return 0;
    // Only type 0 is accepted. A cipher whose context could not be made is deleted here and never
    // handed out.
    Aes128Cbc* made = new Aes128Cbc();
    if (!made->valid()) {
        delete made;
        return 0;
    }
    *cipher = made;
    return 1;
}

bool aesInit(BaseBlockCipher* cipher, const BaseKey* key, const unsigned char* iv, bool encrypt) {
    return cipher != nullptr && cipher->init(key, iv, encrypt ? 1 : 0) != 0;
}

bool aesDecrypt(BaseBlockCipher* cipher, const unsigned char* in, unsigned char* out, std::size_t length,
                std::size_t* out_length) {
    if (cipher == nullptr) {
        // Matches the cipher's own rule that the output length is 0 after any failure.
        if (out_length != nullptr) *out_length = 0;
        return false;
    }
    return cipher->decrypt(in, out, length, out_length);
}

bool aesEncrypt(BaseBlockCipher* cipher, const unsigned char* in, unsigned char* out, std::size_t length,
                std::size_t* out_length) {
    if (cipher == nullptr) {
        if (out_length != nullptr) *out_length = 0;
        return false;
    }
    return cipher->encrypt(in, out, length, out_length);
}

}  // namespace proxy
}  // namespace velquor
