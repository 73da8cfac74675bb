/*
 * Checks the proxy's AES-128-CBC cipher against a known-answer vector and against the openssl
 * command-line tool, through both the C-style wrappers and the cipher's own members. make_cipher
 * creates and initialises a cipher for one direction. one_shot runs a whole message through it
 * with an output buffer of input plus 128 bytes, trimmed to the length reported back. The fixture
 * gives each test a temporary directory, where openssl_enc writes the input, runs openssl enc with
 * the same key and IV, and reads the result back. The tests cover sizes, damaged input, piecewise
 * decryption, argument guards and key changes.
 */
#include "proxy/aes.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vp = velquor::proxy;

namespace {

using bytes = std::vector<unsigned char>;

// Reads two digits at a time, so "2b7e" gives {0x2b, 0x7e}. An odd trailing digit is dropped, and
// a non-hex pair makes stoi throw.
bytes from_hex(const std::string& hex) {
    bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lowercase, high nibble first: 0x2b becomes "2b", matching the expected strings below.
std::string to_hex(const bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bytes pattern(std::size_t n) {
    bytes out(n);
    // Fixed, varying bytes: index 0 gives 7, index 1 gives 138, and index 2 gives 269 & 0xff = 13.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 131 + 7) & 0xff);
    return out;
}

std::unique_ptr<vp::BaseBlockCipher> make_cipher(const bytes& key, const bytes& iv, bool encrypt) {
    vp::BaseBlockCipher* raw = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
    // void.
    EXPECT_EQ(vp::createAes128Cbc(&raw, 0), 1);
    // Ownership is taken before aesInit, so the cipher is released even if initialisation fails.
    std::unique_ptr<vp::BaseBlockCipher> cipher(raw);
    const vp::Aes128Key k(key.data(), key.size());
    EXPECT_TRUE(vp::aesInit(cipher.get(), &k, iv.data(), encrypt));
    return cipher;
}

// One-shot through the C-style wrappers, with the output buffer the callers use.
bool one_shot(bool encrypt, const bytes& key, const bytes& iv, const bytes& in, bytes& out) {
    auto cipher = make_cipher(key, iv, encrypt);
    out.assign(in.size() + 128, 0);
    // n goes in as the buffer's capacity and comes back as the number of bytes written. The resize
    // trims to it, so a failure that reports 0 leaves out empty.
    std::size_t n = out.size();
    const bool ok = encrypt ? vp::aesEncrypt(cipher.get(), in.data(), out.data(), in.size(), &n)
                            : vp::aesDecrypt(cipher.get(), in.data(), out.data(), in.size(), &n);
    out.resize(n);
    return ok;
}

const bytes nist_key = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
const bytes nist_iv = from_hex("000102030405060708090a0b0c0d0e0f");
const bytes other_key = from_hex("000102030405060708090a0b0c0d0e0f");

class AesTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the X's in place, hence a writable array rather than a string literal.
        char pattern_text[] = "/tmp/vqaes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern_text), nullptr);
        dir = pattern_text;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The openssl command's own AES-128-CBC over the same bytes.
    bytes openssl_enc(bool encrypt, const bytes& in) {
        const std::string src = dir + "/in", dst = dir + "/out";
        // The temporary stream is destroyed, and so flushed and closed, at the end of this
        // statement, before the command reads the file.
        std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(in.data()),
                                                   static_cast<std::streamsize>(in.size()));
        const std::string cmd = std::string("openssl enc -aes-128-cbc") + (encrypt ? "" : " -d") + " -K " +
                                to_hex(nist_key) + " -iv " + to_hex(nist_iv) + " -in " + src + " -out " + dst;
        EXPECT_EQ(vqtest::runCommand(cmd), 0) << cmd;
        std::ifstream f(dst, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    std::string dir;
};

TEST_F(AesTest, NistVectorThenOnePaddingBlock) {
    // SP 800-38A F.2.1 (CBC-AES128.Encrypt): four blocks of plain text.
    const bytes plain = from_hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher_text =
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
    bytes out;
    ASSERT_TRUE(one_shot(true, nist_key, nist_iv, plain, out));
    // 64 bytes is a whole number of blocks, so padding adds a full 16-byte block: 80.
    ASSERT_EQ(out.size(), 80u);  // a full block of padding after whole blocks
    EXPECT_EQ(to_hex(bytes(out.begin(), out.begin() + 64)), cipher_text);

    bytes back;
    ASSERT_TRUE(one_shot(false, nist_key, nist_iv, out, back));
    EXPECT_EQ(back, plain);
}

TEST_F(AesTest, SizesMatchTheOpensslCommandBothWays) {
    // The sizes straddle block edges; per (size / 16 + 1) * 16, 0 encrypts to 16 bytes, 15 to 16,
    // 16 to 32 and 17 to 32.
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u, 65537u}) {
        SCOPED_TRACE(size);
        const bytes plain = pattern(size);
        bytes ours;
        ASSERT_TRUE(one_shot(true, nist_key, nist_iv, plain, ours));
        EXPECT_EQ(ours.size(), (size / 16 + 1) * 16);
        // Matching openssl's ciphertext, and openssl's decryption of ours, shows that both the
        // cipher and the padding agree.
        EXPECT_EQ(ours, openssl_enc(true, plain));
        EXPECT_EQ(openssl_enc(false, ours), plain);

        bytes back;
        ASSERT_TRUE(one_shot(false, nist_key, nist_iv, ours, back));
        EXPECT_EQ(back, plain);
    }
}

TEST_F(AesTest, DamagedInputOrWrongKeyFails) {
    const bytes plain = pattern(100);
    bytes good;
    ASSERT_TRUE(one_shot(true, nist_key, nist_iv, plain, good));

    // 112 minus 5 leaves 107 bytes, not a multiple of 16.
    bytes ragged(good.begin(), good.end() - 5);
    // A flipped bit in the block before the last flips the same bit of the last
    // plain byte: the pad byte 12 reads 13, and the pad no longer checks out.
    bytes flipped_pad = good;
    // 100 plain bytes encrypt to 112, so index 95 is the last byte of the block before the last.
    flipped_pad[good.size() - 17] ^= 0x01;
    struct Case {
        const char* name;
        bytes key;
        bytes data;
    } cases[] = {
        {"wrong key", other_key, good},
        {"not whole blocks", nist_key, ragged},
        {"damaged last block", nist_key, flipped_pad},
        {"empty", nist_key, bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes out;
        // Each case must fail and report nothing; the empty input fails even though no byte is
        // damaged.
        EXPECT_FALSE(one_shot(false, c.key, nist_iv, c.data, out));
        EXPECT_TRUE(out.empty()) << "a failure reports no bytes";
    }
}

TEST_F(AesTest, StreamingInOddPiecesEqualsOneShot) {
    const bytes plain = pattern(5000);
    bytes cipher_text;
    ASSERT_TRUE(one_shot(true, nist_key, nist_iv, plain, cipher_text));

    auto cipher = make_cipher(nist_key, nist_iv, false);
    // Two messages through the same cipher: final ends one, the next piece starts
    // the next from the stored key and IV.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        bytes out;
        std::size_t pos = 0;
        std::size_t step = 1;
        while (pos < cipher_text.size()) {
            const std::size_t n = std::min(step, cipher_text.size() - pos);
            // Room for n plus one block, since one update may release bytes held back from earlier
            // pieces.
            bytes piece(n + 16);
            // This value is above n + 16 for every step size used here, so the ASSERT_LE below
            // fails if the call leaves it untouched.
            std::size_t written = 12345;
            ASSERT_TRUE(cipher->decrypt_update(cipher_text.data() + pos, piece.data(), n, &written));
            ASSERT_LE(written, n + 16);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(written));
            pos += n;
            step = step * 3 % 97 + 1;  // 1, 4, 13, 40, 24, ... never a block multiple for long
        }
        bytes tail(16);
        std::size_t written = 0;
        // final checks the padding and releases the remaining plain bytes, which fit the 16-byte
        // tail.
        ASSERT_TRUE(cipher->final(tail.data(), &written));
        out.insert(out.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(written));
        EXPECT_EQ(out, plain);
    }

    // A streamed message under the wrong key fails at its end.
    auto wrong = make_cipher(other_key, nist_iv, false);
    bytes sink(cipher_text.size() + 16);
    std::size_t written = 0;
    // Under the wrong key every update still succeeds; only final's padding check fails, with
    // nothing written.
    ASSERT_TRUE(wrong->decrypt_update(cipher_text.data(), sink.data(), cipher_text.size(), &written));
    EXPECT_FALSE(wrong->final(sink.data(), &written));
    EXPECT_EQ(written, 0u);
}

TEST_F(AesTest, FactoryWrappersAndGuards) {
    // A sentinel pointer shows that a refused create leaves the out-parameter untouched.
    vp::BaseBlockCipher* untouched = reinterpret_cast<vp::BaseBlockCipher*>(0x1);
    EXPECT_EQ(vp::createAes128Cbc(&untouched, 1), 0);
    EXPECT_EQ(untouched, reinterpret_cast<vp::BaseBlockCipher*>(0x1));

    const bytes plain = pattern(32);
    bytes out(plain.size() + 128);
    std::size_t n = out.size();
    EXPECT_FALSE(vp::aesEncrypt(nullptr, plain.data(), out.data(), plain.size(), &n));
    EXPECT_FALSE(vp::aesInit(nullptr, nullptr, nullptr, true));

    // An output buffer smaller than the input plus one block is refused, not overrun.
    auto enc = make_cipher(nist_key, nist_iv, true);
    // 32 bytes need 48 bytes of output, so a capacity of 47 is refused and n is reset to 0.
    n = plain.size() + 15;
    EXPECT_FALSE(enc->encrypt(plain.data(), out.data(), plain.size(), &n));
    EXPECT_EQ(n, 0u);
    // A cipher set up for one direction does not run the other.
    n = out.size();
    EXPECT_FALSE(enc->decrypt(plain.data(), out.data(), plain.size(), &n));
    // One-shot calls are independent: the same input gives the same output twice.
    bytes first(out.size()), second(out.size());
    std::size_t n1 = first.size(), n2 = second.size();
    ASSERT_TRUE(enc->encrypt(plain.data(), first.data(), plain.size(), &n1));
    ASSERT_TRUE(enc->encrypt(plain.data(), second.data(), plain.size(), &n2));
    // 32 bytes of whole blocks plus a full padding block: 48.
    EXPECT_EQ(n1, 48u);
    EXPECT_EQ(first, second);

    // set_key and set_iv take effect on the next message.
    bytes expected;
    // The expected text uses other_key as both key and IV, the same pair that is set below.
    ASSERT_TRUE(one_shot(true, other_key, other_key, plain, expected));
    const vp::Aes128Key k(other_key.data(), other_key.size());
    ASSERT_TRUE(enc->set_key(&k));
    ASSERT_TRUE(enc->set_iv(other_key.data()));
    // A rejected null key leaves the key set just above in place, as the final comparison shows.
    EXPECT_FALSE(enc->set_key(nullptr));
    n = out.size();
    ASSERT_TRUE(enc->encrypt(plain.data(), out.data(), plain.size(), &n));
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)), expected);
}

}  // namespace
