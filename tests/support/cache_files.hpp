#pragma once
// Test helpers around the prefetch disk cache: an independent decryption of
// cache files with the openssl command, and a look at MPEG-TS bytes.
#include <string>

namespace vqtest {

// Reads a cache file as another implementation would: the magic "VQC2", the
// encrypted bytes and a 32-byte HMAC-SHA256 tag over magic, path and encrypted
// bytes keyed by the MD5 hex digest of "check:" and the path; the bytes are
// decrypted with "openssl enc -d -aes-128-cbc", the key being the first 16
// characters of the MD5 hex digest of path and the IV zero. ok is false when
// the magic or the tag is wrong or openssl refuses (bad padding, wrong length).
std::string opensslDecrypt(const std::string& path, bool* ok = nullptr);

// True when the bytes look like MPEG-TS: a sync byte 0x47 every 188 bytes over
// the first packets.
bool looksLikeMpegts(const std::string& bytes);

}  // namespace vqtest
