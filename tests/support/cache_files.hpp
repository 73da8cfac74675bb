#pragma once
// Test helpers around the prefetch disk cache: temporary folders, file listings
// and an independent decryption of cache files with the openssl command.
#include <string>
#include <vector>

namespace vqtest {

// A fresh folder under the temporary folder, removed with everything in it by
// the destructor.
class temp_folder {
public:
    explicit temp_folder(const std::string& stem = "vq-test-");
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Names of the regular files in a folder, sorted; empty when it does not exist.
std::vector<std::string> list_files(const std::string& folder);

// The whole file; empty when it cannot be read.
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

// Decrypts a cache file with "openssl enc -d -aes-128-cbc", the key being the
// first 16 characters of the MD5 hex digest of path and the IV zero. ok is false
// when openssl refuses (bad padding, wrong length).
std::string openssl_decrypt(const std::string& path, bool* ok = nullptr);

// True when the bytes look like MPEG-TS: a sync byte 0x47 every 188 bytes over
// the first packets.
bool looks_like_mpegts(const std::string& bytes);

}  // namespace vqtest
