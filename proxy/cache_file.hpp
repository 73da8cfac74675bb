#pragma once
// The encrypted files of the prefetch disk cache.
//
// A file is "VQC2", then its bytes AES-128-CBC encrypted (PKCS#7, zero IV)
// under a key made from the file's own path, then a 32-byte HMAC-SHA256 tag
// over the magic, the path and the encrypted bytes, keyed by check_key(path).
// A file whose tag does not check (a flipped byte, a cut file, a file of the
// earlier format without a tag, a file renamed) is a miss. Files are written
// under a temporary name and renamed into place, so a reader sees a file whole
// or not at all. Stateless: any thread may call these.
#include <string>
#include <vector>

namespace velquor {
namespace proxy {
namespace cache_file {

// The 16 key bytes of a file: the first 16 characters of md5_hex of its path.
std::string key(const std::string& path);

// The key of a file's tag: md5_hex of "check:" and its path (32 characters).
// Like the cipher key it is made from the path and never stored: the tag finds
// damage and changed files, it does not hide how a file is made.
std::string check_key(const std::string& path);

// Whether a file is there, whole and unchanged (its tag checks).
bool valid(const std::string& path);

// Reads, checks and decrypts a file. False (out empty) when there is no file, it
// cannot be read, its tag does not check, or it does not decrypt.
bool read(const std::string& path, std::vector<char>& out);

// Encrypts and writes bytes under a temporary name, then renames it into
// place. Empty bytes write nothing. False when nothing was stored.
bool write(const std::string& path, const std::vector<char>& bytes);

}  // namespace cache_file
}  // namespace proxy
}  // namespace velquor
