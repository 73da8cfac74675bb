#include "support/cache_files.hpp"

#include "support/origin_process.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vqtest {

namespace fs = std::filesystem;

temp_folder::temp_folder(const std::string& stem) {
    std::string pattern = (fs::temp_directory_path() / (stem + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = buffer.data();
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> list_files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string openssl_decrypt(const std::string& path, bool* ok) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(path.data(), path.size(), digest, &size, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string md5;
    for (unsigned int i = 0; i < size; ++i) {
        md5 += hex[digest[i] >> 4];
        md5 += hex[digest[i] & 15];
    }
    std::string key_hex;  // the 16 key bytes are the characters of the digest's first half
    for (char c : md5.substr(0, 16)) {
        key_hex += hex[static_cast<unsigned char>(c) >> 4];
        key_hex += hex[static_cast<unsigned char>(c) & 15];
    }
    int status = -1;
    std::string out = run_capture({"openssl", "enc", "-d", "-aes-128-cbc", "-K", key_hex, "-iv",
                                   std::string(32, '0'), "-in", path},
                                  60, &status);
    if (ok) *ok = status == 0;
    return out;
}

bool looks_like_mpegts(const std::string& bytes) {
    if (bytes.size() < 188 * 3) return false;
    for (std::size_t at = 0; at + 188 <= bytes.size() && at < 188 * 8; at += 188)
        if (static_cast<unsigned char>(bytes[at]) != 0x47) return false;
    return true;
}

}  // namespace vqtest
