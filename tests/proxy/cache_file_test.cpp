// The files of the prefetch cache: encrypted and tagged, written whole, and a
// miss whenever they do not check.
#include "proxy/hls_cache.hpp"
#include "support/cache_files.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace velquor::proxy;
using vqtest::listFiles;
using vqtest::readAll;
using vqtest::writeFile;

namespace {

// Convert between the text the tests compare and the char vectors that write_file takes and
// read_file fills.
std::vector<char> bytes_of(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }
std::string text_of(const std::vector<char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets a fresh temporary folder as the cache path, with the three cache subfolders made
// up front so that every write has a folder to land in.
class CacheFileTest : public ::testing::Test {
protected:
    CacheFileTest() {
        config.cache_path = folder.path();
        config.ignore_querys = {"token", "vqproxy"};
        for (const char* sub : {hls_cache::PLAYLIST1, hls_cache::PLAYLIST2, hls_cache::CHUNKS})
            std::filesystem::create_directories(folder.str() + "/" + sub);
    }
    // Names the file the same way the cache does, so that find on the same address in the chunks
    // folder reads the very file a test wrote here.
    std::string path(const char* sub, const std::string& address) const {
        return hls_cache::file_path(config.cache_path, sub, hls_cache::cache_file_name(&config, address));
    }
    vqtest::TempDir folder{"vq-cache-file-"};
    config_t config;
};

}  // namespace

TEST_F(CacheFileTest, FilesAreEncryptedUnderTheKeyOfTheirPathAndWrittenWhole) {
    const std::string file = path(hls_cache::CHUNKS, "http://h/a/seg1.ts");
    const std::string plain = "#EXTM3U\n" + std::string(5000, 'x') + "\n";
    ASSERT_TRUE(hls_cache::write_file(file, bytes_of(plain)));

    const std::string stored = readAll(file);
    EXPECT_NE(stored, plain);
    EXPECT_EQ(stored.compare(0, 4, "VQC2"), 0);
    // The 5009 plain bytes pad to 5024 bytes of cipher blocks (314 blocks, as 32 plain bytes below
    // pad to 48), so the file holds 4 + 5024 + 32 = 5060 bytes.
    EXPECT_EQ((stored.size() - 4 - 32) % 16, 0u);  // magic, cipher blocks, tag
    EXPECT_EQ(stored.find("#EXTM3U"), std::string::npos);
    bool ok = false;
    EXPECT_EQ(vqtest::opensslDecrypt(file, &ok), plain);  // the format, read by another implementation
    EXPECT_TRUE(ok);
    std::vector<char> back;
    EXPECT_TRUE(hls_cache::read_file(file, back));
    EXPECT_EQ(text_of(back), plain);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(listFiles(folder.str() + "/chunks").size(), 1u);

    // Empty bytes store nothing.
    const std::string empty = path(hls_cache::CHUNKS, "http://h/a/seg2.ts");
    EXPECT_FALSE(hls_cache::write_file(empty, {}));
    EXPECT_FALSE(std::filesystem::exists(empty));
}

// A file that does not check or decrypt is a miss, never garbage: a flipped
// byte anywhere, a cut file, a file of the earlier format (no tag), another
// file's bytes.
TEST_F(CacheFileTest, ADamagedOrChangedFileIsAMissNeverGarbage) {
    const std::string address = "http://h/a/seg1.ts";
    const std::string file = path(hls_cache::CHUNKS, address);
    const std::string plain(32, 'p');  // two blocks of data and one of padding
    ASSERT_TRUE(hls_cache::write_file(file, bytes_of(plain)));
    const std::string good = readAll(file);
    ASSERT_EQ(good.size(), 4u + 48u + 32u);  // magic, cipher blocks, tag
    const std::string other_file = path(hls_cache::CHUNKS, "http://h/a/seg2.ts");
    ASSERT_TRUE(hls_cache::write_file(other_file, bytes_of(plain)));

    // Works on a copy of good and flips only the lowest bit, so good stays whole for the later
    // cases and the restore after the loop.
    auto flip = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"cut inside a block", good.substr(0, 40)},
        {"cut before the tag's end", good.substr(0, good.size() - 1)},
        {"flipped byte in the first block", flip(4 + 3)},  // decrypts with good padding
        {"flipped byte in the padding block", flip(4 + 47)},
        {"flipped byte in the tag", flip(good.size() - 1)},
        {"flipped byte in the magic", flip(0)},
        {"earlier format without a tag", good.substr(4, 48)},
        {"another file's bytes", readAll(other_file)},
        {"plain text", std::string(84, 'p')},
    };
    // writeFile puts the raw bytes on disk without encryption. Out starts non-empty to show that a
    // miss clears it rather than leaving the old contents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.bytes);
        std::vector<char> out = {'o', 'l', 'd'};
        EXPECT_FALSE(hls_cache::read_file(file, out));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(hls_cache::find(&config, address, out));
        EXPECT_TRUE(out.empty());
    }
    // Writing the good bytes back to the same path gives a hit, which shows that the misses above
    // came from the bytes and not from the path; once the file is removed, find misses again.
    writeFile(file, good);
    std::vector<char> out;
    EXPECT_TRUE(hls_cache::find(&config, address, out));
    EXPECT_EQ(text_of(out), plain);
    std::filesystem::remove(file);
    EXPECT_FALSE(hls_cache::find(&config, address, out));
}

// The two contents differ in size and in letter, so a read that mixed two rewrites, or caught a
// half-written file, would match neither a nor b.
TEST_F(CacheFileTest, AReaderSeesEveryRewriteWholeAndNeverAMiss) {
    const std::string file = path(hls_cache::CHUNKS, "http://h/a/seg1.ts");
    const std::string a(1 << 20, 'a');
    const std::string b((1 << 20) + 4000, 'b');
    ASSERT_TRUE(hls_cache::write_file(file, bytes_of(a)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The first rewrite (i = 0) writes b, so the content changes from the start.
        for (int i = 0; i < 60; ++i) hls_cache::write_file(file, bytes_of(i % 2 ? a : b));
        done = true;
    });
    int reads = 0, bad = 0;
    // Keeps reading until the writer has finished, and for at least 20 reads even if it finished
    // first.
    while (!done || reads < 20) {
        std::vector<char> out;
        const bool hit = hls_cache::read_file(file, out);
        const std::string got = text_of(out);
        if (!hit || (got != a && got != b)) ++bad;
        ++reads;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    // A single file left in the folder means the rewrites left no other files behind.
    EXPECT_EQ(listFiles(folder.str() + "/chunks").size(), 1u);
}

