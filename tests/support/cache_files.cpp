/*
 * Checks and decrypts a prefetch cache file without the program's own code. The tag is recomputed
 * with OpenSSL's HMAC, then the body is written to a scratch folder and handed to the openssl
 * command for AES-128-CBC. A separate check tests bytes for the MPEG-TS packet shape.
 */
#include "support/cache_files.hpp"

#include "support/files.hpp"
#include "support/process.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace vqtest {

namespace {

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string opensslDecrypt(const std::string& path, bool* ok) {
    if (ok) *ok = false;
    const std::string stored = readAll(path);
    if (stored.size() < 4 + 32 || stored.compare(0, 4, "VQC2") != 0) return std::string();
    // The layout is 4 magic bytes, then the body, then a 32-byte tag. A 100-byte file gives a
    // 64-byte body at offset 4 and the tag in its last 32 bytes.
    const std::string body = stored.substr(4, stored.size() - 36);
    const std::string macKey = md5Hex("check:" + path);
    const std::string signedText = "VQC2" + path + body;
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int tagSize = 0;
    HMAC(EVP_sha256(), macKey.data(), static_cast<int>(macKey.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), tag, &tagSize);
    // CRYPTO_memcmp compares in constant time, and tagSize must be the 32 bytes SHA-256 yields.
    if (tagSize != 32 || CRYPTO_memcmp(tag, stored.data() + stored.size() - 32, 32) != 0) return std::string();

    TempDir scratch("vq-decrypt-");
    const std::string bodyFile = scratch.str() + "/body";
    writeFile(bodyFile, body);
    static const char hex[] = "0123456789abcdef";
    std::string keyHex;  // the 16 key bytes are the characters of the digest's first half
    // Each of the 16 hex characters is hex-encoded again for -K, so a digest starting "a3" gives
    // key bytes 0x61 0x33, written "6133".
    for (char c : md5Hex(path).substr(0, 16)) {
        keyHex += hex[static_cast<unsigned char>(c) >> 4];
        keyHex += hex[static_cast<unsigned char>(c) & 15];
    }
    int status = -1;
    std::string out = runCapture({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv",
                                   std::string(32, '0'), "-in", bodyFile},
                                  60, &status);
    // The output is returned even when openssl fails, so only ok tells the caller whether to trust
    // it.
    if (ok) *ok = status == 0;
    return out;
}
bool looksLikeMpegts(const std::string& bytes) {
    // At least three 188-byte packets are required, and at most the first eight packet starts are
    // checked.
    if (bytes.size() < 188 * 3) return false;
    for (std::size_t at = 0; at + 188 <= bytes.size() && at < 188 * 8; at += 188)
        if (static_cast<unsigned char>(bytes[at]) != 0x47) return false;
    return true;
}

}  // namespace vqtest
