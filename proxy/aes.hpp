#pragma once
// AES-128-CBC with PKCS#7 padding on OpenSSL's EVP interface.
//
// A cipher is made by createAes128Cbc, set up once with init (key, IV and
// direction), then used either in one shot (decrypt / encrypt over a whole
// buffer) or in pieces while data arrives (decrypt_update for every piece, then
// final). Every failure is reported as false (or 0 from init); an output length
// is 0 after a failure, and no failed call leaves a partial result counted.
#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace velquor {
namespace proxy {

class BaseKey {
public:
    virtual ~BaseKey();
    // Pointer to the key bytes and the key length in bits.
    virtual void data(const unsigned char*& bytes, std::size_t& bits) const = 0;
};

class Aes128Key : public BaseKey {
public:
    static constexpr std::size_t size = 16;

    // Copies the first 16 bytes of the given bytes; a shorter key is padded with
    // zero bytes (refusing short keys is the caller's decision).
    Aes128Key(const void* bytes, std::size_t length);
    ~Aes128Key() override;

    void data(const unsigned char*& bytes, std::size_t& bits) const override;

private:
    unsigned char key_[size];
};

class BaseBlockCipher {
public:
    virtual ~BaseBlockCipher();

    // Key (may be null: keep the stored one), IV of 16 bytes (may be null: keep
    // the stored one), direction (non-zero encrypt, 0 decrypt). Returns 1 on
    // success, 0 on failure.
    virtual int init(const BaseKey* key, const unsigned char* iv, int encrypt) = 0;
    virtual bool set_key(const BaseKey* key) = 0;
    virtual bool set_iv(const unsigned char* iv) = 0;

    // One-shot operations over a whole buffer, each starting afresh from the
    // stored key and IV. *out_length: on entry the capacity of out, which must
    // be at least length + 16; on return the bytes written.
    virtual bool decrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                         std::size_t* out_length) = 0;
    virtual bool encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                         std::size_t* out_length) = 0;

    // Streaming decryption: one call per piece (out must hold length + 16
    // bytes), then final (out must hold 16 bytes). *out_length is set to the
    // bytes written. After final the next piece starts a new message with the
    // stored key and IV.
    virtual bool decrypt_update(const unsigned char* in, unsigned char* out, std::size_t length,
                                std::size_t* out_length) = 0;
    virtual bool final(unsigned char* out, std::size_t* out_length) = 0;
};

class Aes128Cbc : public BaseBlockCipher {
public:
    static constexpr std::size_t block_size = 16;

    // Use createAes128Cbc: it reports a context that could not be made.
    Aes128Cbc();
    ~Aes128Cbc() override;
    Aes128Cbc(const Aes128Cbc&) = delete;
    Aes128Cbc& operator=(const Aes128Cbc&) = delete;

    int init(const BaseKey* key, const unsigned char* iv, int encrypt) override;
    bool set_key(const BaseKey* key) override;
    bool set_iv(const unsigned char* iv) override;
    bool decrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                 std::size_t* out_length) override;
    bool encrypt(const unsigned char* in, unsigned char* out, std::size_t length,
                 std::size_t* out_length) override;
    bool decrypt_update(const unsigned char* in, unsigned char* out, std::size_t length,
                        std::size_t* out_length) override;
    bool final(unsigned char* out, std::size_t* out_length) override;

    bool valid() const { return ctx_ != nullptr; }

private:
    bool restart();
    bool update(const unsigned char* in, unsigned char* out, std::size_t length, std::size_t* out_length);
    bool finish(unsigned char* out, std::size_t* out_length);
    bool one_shot(bool encrypting, const unsigned char* in, unsigned char* out, std::size_t length,
                  std::size_t* out_length);

    unsigned char key_[16] = {};
    unsigned char iv_[16] = {};
    EVP_CIPHER_CTX* ctx_ = nullptr;
    int encrypt_ = 0;
    bool initialised_ = false;  // init (or set_key / set_iv) has succeeded
    // fresh: the context is at the start of a message; streaming: decrypt_update
    // has taken pieces of a message; spent: a message has ended (or failed), the
    // next operation starts again from the stored key and IV.
    enum class phase { fresh, streaming, spent } phase_ = phase::spent;
};

// Type 0 makes an Aes128Cbc, stores it in *cipher and returns 1; any other type
// (or a context that cannot be made) returns 0 and leaves *cipher unchanged.
// The caller deletes the cipher.
int createAes128Cbc(BaseBlockCipher** cipher, int type);

// init(key, iv, encrypt) != 0; false for a null cipher.
bool aesInit(BaseBlockCipher* cipher, const BaseKey* key, const unsigned char* iv, bool encrypt);
// decrypt / encrypt; *out_length is the capacity of out on entry. False for a
// null cipher.
bool aesDecrypt(BaseBlockCipher* cipher, const unsigned char* in, unsigned char* out, std::size_t length,
                std::size_t* out_length);
bool aesEncrypt(BaseBlockCipher* cipher, const unsigned char* in, unsigned char* out, std::size_t length,
                std::size_t* out_length);

}  // namespace proxy
}  // namespace velquor
