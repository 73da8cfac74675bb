#pragma once
// The encrypted files of the prefetch disk cache.
//
// A file holds its bytes AES-128-CBC encrypted (PKCS#7, zero IV) under a key
// made from the file's own path, and is written under a temporary name and
// renamed into place, so a reader sees a file whole or not at all. Stateless:
// any thread may call these.
#include <string>
#include <vector>

namespace velquor {
namespace proxy {
namespace cache_file {

// The 16 key bytes of a file: the first 16 characters of md5_hex of its path.
std::string key(const std::string& path);

// Reads and decrypts a file. False (out empty) when there is no file, it
// cannot be read, or it does not decrypt (wrong key, bad padding, truncated).
bool read(const std::string& path, std::vector<char>& out);

// Encrypts and writes bytes under a temporary name, then renames it into
// place. Empty bytes write nothing. False when nothing was stored.
bool write(const std::string& path, const std::vector<char>& bytes);

}  // namespace cache_file
}  // namespace proxy
}  // namespace velquor
