/*
 * Stores and loads the cache's encrypted files. write encrypts with crypt, tags the result with
 * check_tag, and writes magic, ciphertext and tag to a temporary file that is renamed into place.
 * read and valid load the whole file with read_whole and let checked_body test size, magic and
 * tag. valid stops there; read then decrypts. The key and the tag key both come from the path
 * alone, so the same path must be used to write and to read.
 */
#include "proxy/cache_file.hpp"

#include "proxy/aes.hpp"
#include "proxy/bandwidth.hpp"
#include "proxy/log.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace velquor {
namespace proxy {
namespace cache_file {

namespace fs = std::filesystem;

namespace {

constexpr const char* TAG = "CACHE";

const unsigned char ZERO_IV[16] = {};
const char MAGIC[] = "VQC2";
constexpr std::size_t MAGIC_SIZE = 4;
// The output length of HMAC-SHA256.
constexpr std::size_t TAG_SIZE = 32;

// Uses the error_code overload, so a file that cannot be removed is ignored rather than thrown.
void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// One whole-buffer AES-128-CBC pass with the file key of path.
bool crypt(const std::string& path, bool encrypt, const std::vector<char>& in, std::vector<char>& out) {
    // written enters as the room left in out; out is then cut to the count it holds after the
    // call. The 128 spare bytes leave room for padding when encrypting.
    out.clear();
    BaseBlockCipher* cipher = nullptr;
    if (!createAes128Cbc(&cipher, 0)) return false;
    // Owns the cipher from here on, so every later return releases it.
    std::unique_ptr<BaseBlockCipher> owner(cipher);
    const std::string key_text = key(path);
    const Aes128Key cipher_key(key_text.data(), key_text.size());
    if (!aesInit(cipher, &cipher_key, ZERO_IV, encrypt)) return false;
    out.resize(in.size() + 128);
    std::size_t written = out.size();
    const auto* input = reinterpret_cast<const unsigned char*>(in.data());
    auto* output = reinterpret_cast<unsigned char*>(out.data());
    const bool ok = encrypt ? aesEncrypt(cipher, input, output, in.size(), &written)
                            : aesDecrypt(cipher, input, output, in.size(), &written);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(written);
    return true;
}

// HMAC-SHA256 under the file's check key over the magic, the path and the
// encrypted bytes: a file moved under another name fails as well.
bool check_tag(const std::string& path, const char* encrypted, std::size_t size, unsigned char* tag) {
    const std::string mac_key = check_key(path);
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    // A writable array, because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
    std::size_t length = 0;
    const bool ok =
        ctx != nullptr &&
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(mac_key.data()), mac_key.size(), params) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(MAGIC), MAGIC_SIZE) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(path.data()), path.size()) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(encrypted), size) == 1 &&
        EVP_MAC_final(ctx, tag, &length, TAG_SIZE) == 1 && length == TAG_SIZE;
    // Reached on success and on failure alike; both free calls accept null.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

// The whole file at path; false when it cannot be read.
bool read_whole(const std::string& path, std::vector<char>& bytes) {
    // Opened at the end, so tellg gives the size. An empty file counts as unreadable.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), size));
}

// The encrypted bytes of a stored file (between its magic and its tag) when
// the file has this format and its tag checks; else empty.
std::vector<char> checked_body(const std::string& path, const std::vector<char>& stored) {
    // The smallest stored file holds the magic, one cipher block and the tag.
    if (stored.size() < MAGIC_SIZE + Aes128Cbc::block_size + TAG_SIZE) return {};
    const std::size_t body = stored.size() - MAGIC_SIZE - TAG_SIZE;
    if (body % Aes128Cbc::block_size != 0) return {};
    if (std::memcmp(stored.data(), MAGIC, MAGIC_SIZE) != 0) return {};
    unsigned char tag[TAG_SIZE];
    if (!check_tag(path, stored.data() + MAGIC_SIZE, body, tag)) return {};
    // A comparison whose time does not depend on where the bytes first differ.
    if (CRYPTO_memcmp(tag, stored.data() + MAGIC_SIZE + body, TAG_SIZE) != 0) return {};
    return std::vector<char>(stored.begin() + MAGIC_SIZE, stored.begin() + static_cast<std::ptrdiff_t>(MAGIC_SIZE + body));
}

}  // namespace

std::string check_key(const std::string& path) {
    return md5_hex("check:" + path);
}

// Only checks the tag; nothing is decrypted.
bool valid(const std::string& path) {
    try {
        std::vector<char> stored;
        return read_whole(path, stored) && !checked_body(path, stored).empty();
    } catch (const std::exception& e) {
        log_exception(TAG, "valid", e);
        return false;
    }
}

std::string key(const std::string& path) {
    return md5_hex(path).substr(0, 16);
}

// Any exception leaves out empty, so the result is false.
bool read(const std::string& path, std::vector<char>& out) {
    out.clear();
    try {
        std::vector<char> stored;
        if (!read_whole(path, stored)) return false;
        const std::vector<char> encrypted = checked_body(path, stored);
        if (encrypted.empty() || !crypt(path, false, encrypted, out)) return false;
    } catch (const std::exception& e) {
        log_exception(TAG, "read_file", e);
        out.clear();
    }
    return !out.empty();
}

bool write(const std::string& path, const std::vector<char>& bytes) {
    if (bytes.empty()) return false;
    // The process id and a per-process counter give each write its own temporary name, so writes
    // to the same path do not share a temporary file.
    static std::atomic<unsigned long> sequence{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    try {
        std::vector<char> encrypted;
        unsigned char tag[TAG_SIZE];
        if (!crypt(path, true, bytes, encrypted) || !check_tag(path, encrypted.data(), encrypted.size(), tag)) {
            log("\n e [%s] Can't encrypt %s", TAG, path.c_str());
            return false;
        }
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(MAGIC, MAGIC_SIZE);
            out.write(encrypted.data(), static_cast<std::streamsize>(encrypted.size()));
            out.write(reinterpret_cast<const char*>(tag), TAG_SIZE);
            // Closed before the check, so that an error in flushing buffered bytes also fails the
            // write.
            out.close();
            if (!out) {
                log("\n e [%s] Can't write %s", TAG, temporary.c_str());
                remove_file(temporary);
                return false;
            }
        }
        std::error_code ec;
        // Replaces any file already at path. Readers see the old file or the new one.
        fs::rename(temporary, path, ec);
        if (ec) {
            log("\n e [%s] Can't rename %s: %s", TAG, temporary.c_str(), ec.message().c_str());
            remove_file(temporary);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        log_exception(TAG, "write_file", e);
        remove_file(temporary);
        return false;
    }
}

}  // namespace cache_file
}  // namespace proxy
}  // namespace velquor
