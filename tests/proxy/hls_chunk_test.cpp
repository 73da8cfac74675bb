// Chunk downloads against raw-byte loopback servers: the upstream address,
// plain chunks offered while they arrive, encrypted chunks offered once
// decrypted (ciphertext made with the openssl command), failed decryption and
// release of a dropped download.
#include "proxy/hls_chunk.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

using namespace velquor::proxy;
using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;

namespace {

using namespace std::chrono_literals;

using vqtest::waitFor;

// A raw reply with Content-Length and Connection: close. Its Content-Disposition file name
// "<number>.ts" is where the chunk learns its number.
std::string chunk_reply(uint64_t number, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"" + std::to_string(number) +
           ".ts\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Deterministic bytes: the low byte of i*7 + i/251. For example, i = 1 gives 7 and i = 251 gives
// 1758 & 0xFF = 222. The i/251 term keeps the bytes from repeating every 256, so data copied from
// a wrong offset shows up.
std::string pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

// Lowercase hex, two digits per byte, the form that openssl's -K and -iv options take.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// AES-128-CBC with PKCS#7 padding by the openssl command.
std::string openssl_encrypt(const std::string& plain, const std::string& key_hex, const std::string& iv_hex) {
    // mkdtemp replaces the XXXXXX in the buffer and creates the folder.
    char folder_pattern[] = "/tmp/vqchunk-XXXXXX";
    const char* folder = mkdtemp(folder_pattern);
    // An empty result makes the tests' size assertions fail.
    if (folder == nullptr) return std::string();
    const std::string in = std::string(folder) + "/plain", out = std::string(folder) + "/cipher";
    std::ofstream(in, std::ios::binary) << plain;
    // openssl adds PKCS#7 padding up to the next multiple of 16, so 5000 bytes become 5008, and 64
    // bytes gain a whole block to become 80.
    const int status = vqtest::runCommand("openssl enc -aes-128-cbc -K " + key_hex + " -iv " + iv_hex + " -in " + in +
                                           " -out " + out);
    std::ifstream file(out, std::ios::binary);
    std::string cipher((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    // The folder is removed in both cases; the ciphertext is returned only if the command
    // succeeded.
    return status == 0 ? cipher : std::string();
}

// stream_path is the URL path without its extension and without the leading slash. For example,
// "/live/ch1/index.m3u8" gives "live/ch1/index", which is what stream_name returns in
// UpstreamAddress.
std::unique_ptr<request_header_t> stream_request(const std::string& stream_address) {
    auto r = std::make_unique<request_header_t>();
    r->stream_url = url(stream_address);
    const std::string path = r->stream_url.path_without_extension();
    r->stream_path = path.substr(1);
    return r;
}

// Copies everything available from offset 0. When copy refuses, the length is set to zero, so the
// result is empty.
std::string copy_all(hls_chunk& chunk) {
    std::string out(chunk.available(), '\0');
    size_t length = out.size();
    if (!chunk.copy(&out[0], length, 0)) length = 0;
    out.resize(length);
    return out;
}

// Runs io on its own thread. The work guard keeps run from returning while no work is queued.
// TearDown releases the guard, stops io and joins the thread.
class HlsChunkTest : public ::testing::Test {
protected:
    void SetUp() override {
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        work.reset();
        io.stop();
        thread.join();
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

}  // namespace

TEST_F(HlsChunkTest, UpstreamAddress) {
    // Rules these rows show: bandwidth and chunk number always come first. Only chunk 0 carries
    // shift, token, user and a trailing rand. The stream's own keys follow, sorted by name, and
    // "enc=aes" comes last.
    struct row {
        uint64_t number;
        int64_t shift;
        std::string token, user, query;
        bool aes;
        std::string target;  // after host[:port]
        bool rand;
    };
    const row rows[] = {
        {0, 2, "t", "u", "?k=v", false, "/live/ch1/index.ts?bandwidth=1500&chunk=0&shift=2&token=t&user=u&k=v", true},
        {57, 2, "t", "u", "?k=v", false, "/live/ch1/index.ts?bandwidth=1500&chunk=57&k=v", false},
        {0, 0, "", "", "", false, "/live/ch1/index.ts?bandwidth=1500&chunk=0", true},
        {9, 0, "t", "", "?k=v&a=1", true, "/live/ch1/index.ts?bandwidth=1500&chunk=9&a=1&k=v&enc=aes", false},
        // Values that would change the query's meaning are escaped.
        {0, 0, "a&b+c", "x", "", false, "/live/ch1/index.ts?bandwidth=1500&chunk=0&token=a%26b%2Bc&user=x", true},
    };
    const std::string body = "transport stream bytes";
    for (const row& r : rows) {
        SCOPED_TRACE(r.target);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            // Number 0 asks for the live chunk, and the server calls it 300, so learned_number
            // moves from 0 to 300.
            reply.bytes = chunk_reply(r.number == 0 ? 300 : r.number, body);
            return reply;
        });
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        auto request = stream_request("http://" + host + "/live/ch1/index.m3u8" + r.query);
        request->shift = r.shift;
        request->token = r.token;
        request->user = r.user;
        request->aes = r.aes;
        request->aes_key = std::string(16, 'k');

        // Building the chunk starts the download at once; the server sees the request without any
        // other call.
        hls_chunk chunk(io, host, *request, 1500, r.number);
        EXPECT_EQ(chunk.url(), "http://" + host + r.target);
        EXPECT_EQ(chunk.stream_name(), "live/ch1/index");
        EXPECT_EQ(chunk.number(), r.number);
        ASSERT_TRUE(server.waitForRequests(1, 10s));
        const std::string sent = server.requests()[0].target;
        if (r.rand) {
            // After "&rand=" (6 characters), only digits follow to the end of the target.
            ASSERT_EQ(sent.rfind(r.target + "&rand=", 0), 0u) << sent;
            EXPECT_EQ(sent.find_first_not_of("0123456789", r.target.size() + 6), std::string::npos) << sent;
        } else {
            EXPECT_EQ(sent, r.target);
        }

        ASSERT_TRUE(waitFor([&] { return chunk.client()->finished(); }));
        if (r.aes) continue;  // the body is no ciphertext here
        EXPECT_TRUE(chunk.complete());
        EXPECT_FALSE(chunk.failed());
        // The number comes from the reply's file name, not from the request.
        EXPECT_EQ(chunk.learned_number(), r.number == 0 ? 300u : r.number);
        EXPECT_EQ(chunk.available(), body.size());
        EXPECT_EQ(chunk.announced_length(), body.size());
        EXPECT_EQ(copy_all(chunk), body);
    }
}

TEST_F(HlsChunkTest, PlainChunkIsOfferedWhileItArrivesAndDroppingItReleasesTheDownload) {
    const std::string body = pattern(10000);
    // The answer waits until the test has seen the chunk before it: the chunk's work runs on the io thread.
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    LoopbackServer server([&](const LoopbackRequest&) {
        // The handler waits here, so learned_number is checked before any reply byte arrives.
        answered.wait_for(vqtest::patience(10s));
        LoopbackReply reply;
        const std::string whole = chunk_reply(77, body);
        // Sends the headers and the first 4000 body bytes, while Content-Length still announces
        // all 10000.
        reply.bytes = whole.substr(0, whole.size() - body.size() + 4000);
        reply.hold = true;  // the rest never comes
        return reply;
    });
    auto request = stream_request("http://127.0.0.1:" + std::to_string(server.port()) + "/s/ch.m3u8");
    auto chunk = std::make_unique<hls_chunk>(io, "127.0.0.1:" + std::to_string(server.port()), *request, 800, 0);
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    EXPECT_EQ(chunk->learned_number(), 0u);
    answer.set_value();
    ASSERT_TRUE(waitFor([&] { return chunk->available() == 4000; }));
    EXPECT_EQ(chunk->announced_length(), 10000u);
    EXPECT_EQ(chunk->learned_number(), 77u);
    EXPECT_FALSE(chunk->complete());
    EXPECT_FALSE(chunk->failed());

    char buffer[500];
    size_t length = sizeof buffer;
    // The request asks for 500 bytes at 3800, but only 200 are available, so length is cut to 200.
    ASSERT_TRUE(chunk->copy(buffer, length, 3800));
    EXPECT_EQ(std::string(buffer, length), body.substr(3800, 200));
    length = sizeof buffer;
    // At an offset equal to available(), copy answers false with length 0.
    EXPECT_FALSE(chunk->copy(buffer, length, 4000));
    EXPECT_EQ(length, 0u);

    // Destroying the chunk must also let its client go, even though the server holds the
    // connection open.
    std::weak_ptr<async_client> client = chunk->client();
    chunk.reset();
    EXPECT_TRUE(waitFor([&] { return client.expired(); }));
}

TEST_F(HlsChunkTest, EncryptedChunkIsOfferedWhenWholeAndDecryptedWithTheNumberAsIv) {
    const std::string key = "0123456789abcdef";
    const std::string plain = pattern(5000);
    // Chunk 1: fifteen zero bytes and one byte 1.
    const std::string cipher = openssl_encrypt(plain, hex(key), "00000000000000000000000000000001");
    // 5000 bytes of plaintext padded to the next multiple of 16.
    ASSERT_EQ(cipher.size(), 5008u);

    LoopbackServer server([&](const LoopbackRequest&) {
        LoopbackReply reply;
        reply.bytes = chunk_reply(1, cipher);
        // The first piece is everything except the last 1000 bytes.
        reply.piece = reply.bytes.size() - 1000;
        reply.pause = 1500ms;  // the last 1000 bytes come a second and a half later
        return reply;
    });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    auto request = stream_request("http://" + host + "/s/ch.m3u8");
    request->aes = true;
    request->aes_key = key;
    hls_chunk chunk(io, host, *request, 800, 0);

    // While the encrypted body is still arriving, the chunk offers nothing and announces no
    // length.
    ASSERT_TRUE(waitFor([&] { return chunk.client()->state() == client_state::body; }));
    EXPECT_EQ(chunk.announced_length(), 0u);
    EXPECT_EQ(chunk.available(), 0u);
    EXPECT_FALSE(chunk.complete());

    ASSERT_TRUE(waitFor([&] { return chunk.complete(); }));
    EXPECT_FALSE(chunk.failed());
    EXPECT_EQ(chunk.learned_number(), 1u);
    // Once decrypted, the announced length is the plaintext's 5000, not the 5008 of ciphertext.
    EXPECT_EQ(chunk.announced_length(), plain.size());
    EXPECT_EQ(chunk.available(), plain.size());
    EXPECT_EQ(copy_all(chunk), plain);
}

TEST_F(HlsChunkTest, FailedChunkReportsFailureAndDecryptionIsTriedOnce) {
    const std::string short_key = "01234567";
    // Valid for the short key padded with zeros: a padding implementation
    // would decrypt it; the short key is refused instead.
    const std::string padded_cipher =
        openssl_encrypt(pattern(64), hex(short_key) + "0000000000000000", "00000000000000000000000000000005");
    // 64 bytes are already a multiple of 16, so padding adds a whole block.
    ASSERT_EQ(padded_cipher.size(), 80u);
    struct row {
        const char* what;
        std::string key;
        std::string reply;
        bool aes;
        int decrypt_errors;
    };
    const row rows[] = {
        {"not a whole number of blocks", "0123456789abcdef", chunk_reply(5, pattern(100)), true, 1},
        {"key shorter than 16 bytes", short_key, chunk_reply(5, padded_cipher), true, 1},
        {"upstream 404", "", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply;
            reply.bytes = r.reply;
            return reply;
        });
        const std::string host = "127.0.0.1:" + std::to_string(server.port());
        auto request = stream_request("http://" + host + "/s/ch.m3u8");
        request->aes = r.aes;
        request->aes_key = r.key;
        hls_chunk chunk(io, host, *request, 800, 5);
        ASSERT_TRUE(waitFor([&] { return chunk.client()->finished(); }));

        // Captures stderr so the decryption error lines can be counted.
        testing::internal::CaptureStderr();
        // Asking three times must not try decryption again: each row still expects at most one
        // error line.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(chunk.available(), 0u);
            EXPECT_EQ(chunk.announced_length(), 0u);
            EXPECT_TRUE(chunk.failed());
            EXPECT_FALSE(chunk.complete());
        }
        char buffer[16];
        size_t length = sizeof buffer;
        EXPECT_FALSE(chunk.copy(buffer, length, 0));
        const std::string logged = testing::internal::GetCapturedStderr();

        int count = 0;
        const std::string line = "\n e [5] Error: can't decrypt chunk by AES";
        // Counts every occurrence of the log line, starting each search one character after the
        // previous match.
        for (size_t pos = logged.find(line); pos != std::string::npos; pos = logged.find(line, pos + 1)) ++count;
        EXPECT_EQ(count, r.decrypt_errors) << logged;
    }
}

// The test origin's live start, encrypted: the chunk learns the live number and
// decrypts to the very transport stream the origin serves in the clear.
TEST_F(HlsChunkTest, OriginLiveChunkDecryptsToThePlainChunk) {
    std::unique_ptr<vqtest::OriginProcess> origin;
    // Starting the origin process can throw, and ASSERT_NO_THROW turns that into a test failure.
    ASSERT_NO_THROW(origin = std::make_unique<vqtest::OriginProcess>());
    const vqtest::HttpReply key = vqtest::httpGet(origin->port(), "/live/ch1.key");
    ASSERT_EQ(key.status, 200);

    auto request = stream_request(origin->url("/live/ch1.m3u8?k=v"));
    request->token = "t";
    request->user = "u";
    request->aes = true;
    request->aes_key = key.body;
    // Number 0 asks for the live start, and the chunk learns the actual number from the reply.
    hls_chunk encrypted(io, origin->hostPort(), *request, 800, 0);
    ASSERT_TRUE(waitFor([&] { return encrypted.complete() || encrypted.failed(); }, 30s));
    ASSERT_TRUE(encrypted.complete());
    const uint64_t number = encrypted.learned_number();
    ASSERT_NE(number, 0u);

    request->aes = false;
    // Asks for that same number again, in the clear this time.
    hls_chunk plain(io, origin->hostPort(), *request, 800, number);
    ASSERT_TRUE(waitFor([&] { return plain.complete() || plain.failed(); }, 30s));
    ASSERT_TRUE(plain.complete());
    EXPECT_EQ(plain.learned_number(), number);
    const std::string clear = copy_all(plain);
    ASSERT_GT(clear.size(), 188u);
    EXPECT_EQ(clear[0], 0x47) << "an MPEG-TS sync byte";
    // The encrypted chunk announces the plaintext's size.
    EXPECT_EQ(encrypted.announced_length(), clear.size());
    EXPECT_EQ(copy_all(encrypted), clear);

    const auto asked = origin->waitLog(3);  // the key, then the two chunks
    ASSERT_GE(asked.size(), 3u);
    // asked[1] is the first chunk request, for number 0, so it carries the token and "enc=aes".
    const std::string first = asked[1].dump();
    EXPECT_NE(first.find("token=t"), std::string::npos) << first;
    EXPECT_NE(first.find("enc=aes"), std::string::npos) << first;
}
