#include "proxy/cache_file.hpp"

#include "proxy/aes.hpp"
#include "proxy/bandwidth.hpp"
#include "proxy/log.hpp"

#include <unistd.h>

#include <atomic>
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

void remove_file(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// One whole-buffer AES-128-CBC pass with the file key of path.
bool crypt(const std::string& path, bool encrypt, const std::vector<char>& in, std::vector<char>& out) {
    out.clear();
    BaseBlockCipher* cipher = nullptr;
    if (!createAes128Cbc(&cipher, 0)) return false;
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

}  // namespace

std::string key(const std::string& path) {
    return md5_hex(path).substr(0, 16);
}

bool read(const std::string& path, std::vector<char>& out) {
    out.clear();
    try {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return false;
        const std::streamoff size = in.tellg();
        if (size <= 0) return false;
        std::vector<char> encrypted(static_cast<std::size_t>(size));
        in.seekg(0);
        if (!in.read(encrypted.data(), size)) return false;
        // A whole file is a non-empty run of cipher blocks.
        if (encrypted.empty() || encrypted.size() % Aes128Cbc::block_size != 0) return false;
        if (!crypt(path, false, encrypted, out)) return false;
    } catch (const std::exception& e) {
        log_exception(TAG, "read_file", e);
        out.clear();
    }
    return !out.empty();
}

bool write(const std::string& path, const std::vector<char>& bytes) {
    if (bytes.empty()) return false;
    static std::atomic<unsigned long> sequence{0};
    const std::string temporary =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence.fetch_add(1));
    try {
        std::vector<char> encrypted;
        if (!crypt(path, true, bytes, encrypted)) {
            log("\n e [%s] Can't encrypt %s", TAG, path.c_str());
            return false;
        }
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(encrypted.data(), static_cast<std::streamsize>(encrypted.size()));
            out.close();
            if (!out) {
                log("\n e [%s] Can't write %s", TAG, temporary.c_str());
                remove_file(temporary);
                return false;
            }
        }
        std::error_code ec;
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
