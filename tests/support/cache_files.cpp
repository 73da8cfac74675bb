#include "support/cache_files.hpp"

#include "support/process.hpp"

#include <openssl/evp.h>

namespace vqtest {

std::string opensslDecrypt(const std::string& path, bool* ok) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(path.data(), path.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string md5;
    for (unsigned int i = 0; i < size; ++i) {
        md5 += hex[digest[i] >> 4];
        md5 += hex[digest[i] & 15];
    }
    std::string keyHex;  // the 16 key bytes are the characters of the digest's first half
    for (char c : md5.substr(0, 16)) {
        keyHex += hex[static_cast<unsigned char>(c) >> 4];
        keyHex += hex[static_cast<unsigned char>(c) & 15];
    }
    int status = -1;
    std::string out = runCapture({"openssl", "enc", "-d", "-aes-128-cbc", "-K", keyHex, "-iv",
                                   std::string(32, '0'), "-in", path},
                                  60, &status);
    if (ok) *ok = status == 0;
    return out;
}

bool looksLikeMpegts(const std::string& bytes) {
    if (bytes.size() < 188 * 3) return false;
    for (std::size_t at = 0; at + 188 <= bytes.size() && at < 188 * 8; at += 188)
        if (static_cast<unsigned char>(bytes[at]) != 0x47) return false;
    return true;
}

}  // namespace vqtest
