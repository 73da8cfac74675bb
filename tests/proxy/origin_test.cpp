// The test origin itself, checked through real sockets, ffprobe and OpenSSL: the other end-to-end tests trust it.
#include "support/http_client.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqtest::HttpReply;
using vqtest::httpGet;
using vqtest::OriginProcess;

// Fixture sharing one origin process across the whole suite; tests talk to it only through HTTP
// requests and control commands, and SetUp resets it before each test.
class OriginTest : public ::testing::Test {
protected:
    // Started once per suite, so settings from one test would carry into the next without the
    // reset in SetUp.
    static void SetUpTestSuite() { origin_ = std::make_unique<OriginProcess>(); }
    static void TearDownTestSuite() { origin_.reset(); }
    // Resetting before every test keeps faults, live_base, keys, timestamp modes and the request
    // log of an earlier test from leaking into this one.
    void SetUp() override { origin().control("reset"); }

    static OriginProcess& origin() { return *origin_; }
    // The 30 s budget is passed through vqtest::patience before it reaches httpGet as the
    // request's limit.
    static HttpReply get(const std::string& target, std::chrono::milliseconds limit = vqtest::patience(std::chrono::seconds(30))) {
        return httpGet(origin().port(), target, limit);
    }
    // A programme's chunk (it names the programme's end, here the chunk itself):
    // there whatever the live number, as the numbers these tests ask for are past it.
    static std::string chunk_target(unsigned long long number, unsigned bandwidth = 400, bool aes = false) {
        // For example chunk_target(1005, 800, true) gives
        // "/live/ch1.ts?bandwidth=800&chunk=1005&end=1005&enc=aes".
        return "/live/ch1.ts?bandwidth=" + std::to_string(bandwidth) + "&chunk=" + std::to_string(number) +
               "&end=" + std::to_string(number) + (aes ? "&enc=aes" : "");
    }

private:
    // Owned by the fixture; the reset in TearDownTestSuite destroys it.
    static std::unique_ptr<OriginProcess> origin_;
};

std::unique_ptr<OriginProcess> OriginTest::origin_;

// The quoted form the origin sends by default, e.g. 1005 gives attachment; filename="1005.ts".
std::string disposition_for(unsigned long long number) {
    return "attachment; filename=\"" + std::to_string(number) + ".ts\"";
}

// The number in a 'attachment; filename="N.ts"' header, quoted or not; 0 when it has another form.
unsigned long long disposition_number(const HttpReply& reply) {
    // Trace for 'attachment; filename="5003.ts"': the prefix matches, the quotes are stripped to
    // "5003.ts", dot is 4 and 4 + 3 equals the length 7, all four leading characters are digits,
    // so the result is 5003.
    std::string value = reply.header("content-disposition");
    const std::string prefix = "attachment; filename=";
    if (value.compare(0, prefix.size(), prefix) != 0) return 0;
    std::string name = value.substr(prefix.size());
    // Quotes are removed only when both ends carry one; a lone quote stays and fails the digit
    // check below.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    auto dot = name.find(".ts");
    // ".ts" must close the name and follow at least one character: "1.ts.ts" finds dot 1, and 1 +
    // 3 is not 7, so it gives 0.
    if (dot == std::string::npos || dot == 0 || dot + 3 != name.size()) return 0;
    for (std::size_t i = 0; i < dot; ++i)
        if (name[i] < '0' || name[i] > '9') return 0;
    return std::stoull(name.substr(0, dot));
}

// Presentation time (90 kHz) of the first video packet of a chunk.
long long first_video_pts(const std::string& url) {
    // -read_intervals "%+#1" reads only the first packet, and nw=1:nk=1 prints the bare pts value
    // with no key or section wrapper.
    std::string out = vqtest::runCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                           "packet=pts", "-read_intervals", "%+#1", "-of", "default=nw=1:nk=1", url},
                                          60);
    // -1 when ffprobe prints nothing; callers assert the value is not negative before subtracting.
    return out.empty() ? -1 : std::stoll(out);
}

// The IV is the number big-endian in the last eight bytes, as HLS uses the media sequence number
// when a key names no IV: 1007 (0x3EF) gives iv[14] = 0x03, iv[15] = 0xEF and zeros elsewhere.
std::string aes128_cbc_decrypt(const std::string& key, unsigned long long iv_number, const std::string& in) {
    unsigned char iv[16] = {};
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<unsigned char>(iv_number >> (8 * i));
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // One extra block of room, because the decrypt calls may write up to a block more than they
    // are given.
    std::string out(in.size() + 16, '\0');
    int n1 = 0;
    int n2 = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Any failed step, such as bad padding, returns the text "decryption failed", which cannot
    // equal a chunk body in the comparisons.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           iv) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + n1, &n2) != 1)
        return "decryption failed";
    // n1 + n2 is the length once EVP_DecryptFinal_ex has removed the PKCS#7 padding.
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// 250 frames is 10 s at 25 frames per second, checked for each variant.
TEST_F(OriginTest, VodChunkIsTenSecondsOfFramesAtEveryBandwidth) {
    std::size_t previous_size = 0;
    for (unsigned bandwidth : {400u, 800u, 1600u}) {
        SCOPED_TRACE(bandwidth);
        HttpReply reply = get(chunk_target(1005, bandwidth));
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
        EXPECT_EQ(reply.header("content-disposition"), disposition_for(1005));
        EXPECT_EQ(reply.header("content-type"), "video/MP2T");
        ASSERT_FALSE(reply.body.empty());
        EXPECT_EQ(reply.body[0], '\x47');  // MPEG-TS sync byte
        // previous_size starts at 0, so the first variant passes with any body; later ones must
        // grow in the order 400, 800, 1600.
        EXPECT_GT(reply.body.size(), previous_size);
        previous_size = reply.body.size();
        // ffprobe fetches the chunk again by URL, separately from the reply checked above.
        EXPECT_EQ(vqtest::ffprobeCountFrames(origin().url(chunk_target(1005, bandwidth))), 250);
    }
    // A bandwidth between variants gets the nearest one.
    EXPECT_EQ(get(chunk_target(1005, 700)).body, get(chunk_target(1005, 800)).body);
}

// Timestamps are in 90 kHz ticks, so one 10 s chunk is 900000.
TEST_F(OriginTest, ChunksContinueTimestampsAndAlignAcrossBandwidths) {
    long long pts3 = first_video_pts(origin().url(chunk_target(1003, 400)));
    long long pts4 = first_video_pts(origin().url(chunk_target(1004, 400)));
    ASSERT_GE(pts3, 0);
    EXPECT_EQ(pts4 - pts3, 10 * 90000);  // 10 s chunks, as the operator's service has them
    // The same chunk number starts at the same pts at another bandwidth.
    EXPECT_EQ(first_video_pts(origin().url(chunk_target(1003, 1600))), pts3);
    // Chunk n plays at n x 10 s: on over the media's repeat (1006 is 1000's media again), and the chunks
    // before the first one (999 is 1005's media) lead into it.
    EXPECT_EQ(first_video_pts(origin().url(chunk_target(1006, 400))) - pts3, 3 * 10 * 90000);
    // 1003 - 999 = 4 chunks, 3600000 ticks, for a chunk before the media's first.
    EXPECT_EQ(pts3 - first_video_pts(origin().url(chunk_target(999, 800))), 4 * 10 * 90000);

    // The media's own timestamps, as an encoder's restart gives them: back by the media's length at the repeat.
    origin().control("timestamps=repeat");
    // In this mode chunk 1006 restarts at 1000's pts, and 1005 is 5 chunks (4500000 ticks) after
    // it.
    long long repeat0 = first_video_pts(origin().url(chunk_target(1000, 400)));
    EXPECT_EQ(first_video_pts(origin().url(chunk_target(1006, 400))), repeat0);
    EXPECT_EQ(first_video_pts(origin().url(chunk_target(1005, 400))) - repeat0, 5 * 10 * 90000);
}

TEST_F(OriginTest, LiveStartNamesTheCurrentChunk) {
    // The control reply carries the live number right after live_base is set.
    unsigned long long before = origin().control("live_base=5000").at("live").get<unsigned long long>();
    // chunk=0 asks for the live start; the extra parameters must not change which chunk is served.
    HttpReply reply = get("/live/ch1.ts?bandwidth=800&chunk=0&token=t&user=u&rand=7");
    // Read after the request, so the served number must lie between before and after even if the
    // live number moved meanwhile.
    unsigned long long after = origin().live();
    ASSERT_EQ(reply.status, 200);
    unsigned long long number = disposition_number(reply);
    EXPECT_EQ(before, 5000u);
    EXPECT_GE(number, before);
    EXPECT_LE(number, after);
    EXPECT_EQ(reply.header("content-disposition"), disposition_for(number));
    // The live start is the same bytes as the programme chunk of the number it names.
    EXPECT_EQ(reply.body, get(chunk_target(number, 800)).body);

    origin().control("disposition=unquoted");
    EXPECT_EQ(get(chunk_target(5003)).header("content-disposition"), "attachment; filename=5003.ts");
}

TEST_F(OriginTest, EncryptedChunkDecryptsWithItsNumberAsIv) {
    HttpReply key_reply = get("/live/ch1.key");
    ASSERT_EQ(key_reply.status, 200);
    // 16 bytes, the key size of AES-128.
    ASSERT_EQ(key_reply.body.size(), 16u);

    HttpReply plain = get(chunk_target(1007, 800));
    HttpReply cipher = get(chunk_target(1007, 800, true));
    ASSERT_EQ(cipher.status, 200);
    EXPECT_EQ(cipher.header("content-length"), std::to_string(cipher.body.size()));
    EXPECT_EQ(cipher.header("content-disposition"), disposition_for(1007));
    // PKCS#7 always adds 1 to 16 bytes: a 1000-byte plain body gives 1008, a 1008-byte one gives
    // 1024, and both match (size / 16 + 1) * 16.
    EXPECT_EQ(cipher.body.size(), (plain.body.size() / 16 + 1) * 16);
    EXPECT_EQ(aes128_cbc_decrypt(key_reply.body, 1007, cipher.body), plain.body);
    // In CBC a wrong IV garbles only the first 16-byte block, so the padding still checks and
    // decryption succeeds with a different result.
    EXPECT_NE(aes128_cbc_decrypt(key_reply.body, 1008, cipher.body), plain.body);

    // A new key applies at once; the live start is encrypted with the number it names.
    origin().control("key=f0e1d2c3b4a5968778695a4b3c2d1e0f");
    HttpReply live = get("/live/ch1.ts?bandwidth=800&chunk=0&enc=aes");
    unsigned long long number = disposition_number(live);
    // 0 means the disposition was missing or of another form, and the IV check below would be
    // meaningless.
    ASSERT_NE(number, 0u);
    // The key is fetched again here, so it must already be the new one.
    EXPECT_EQ(aes128_cbc_decrypt(get("/live/ch1.key").body, number, live.body), get(chunk_target(number, 800)).body);
}

TEST_F(OriginTest, KeyPlaylistNamesTheKey) {
    // chunk=1002 through end=1003 lists two chunks, and the media sequence starts at 1002.
    const std::string target = "/live/ch1.m3u8?bandwidth=800&enc=aes&chunk=1002&end=1003&token=t";
    struct row {
        const char* mode;
        std::string uri;
    } rows[] = {
        {"absolute", origin().url("/live/ch1.key")},
        {"relative", "ch1.key"},
        {"rooted", "/live/ch1.key"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        origin().control(std::string("key_uri=") + r.mode);
        HttpReply playlist = get(target);
        ASSERT_EQ(playlist.status, 200);
        // Each mode writes the key URI differently; absolute carries the origin's full URL.
        EXPECT_NE(playlist.body.find("#EXT-X-KEY:METHOD=AES-128,URI=\"" + r.uri + "\"\n"), std::string::npos)
            << playlist.body;
        EXPECT_NE(playlist.body.find("#EXT-X-MEDIA-SEQUENCE:1002\n"), std::string::npos);
        // Chunk lines keep the token and enc parameters of the playlist request.
        EXPECT_NE(playlist.body.find("ch1.ts?bandwidth=800&chunk=1003&end=1003&token=t&enc=aes\n"), std::string::npos);
    }
    // A real player decrypts the listed chunks with the media sequence number as IV: the chunk numbers.
    origin().control("key_uri=absolute");
    // 500 frames is the two listed chunks decoded whole, 20 s at 25 per second.
    EXPECT_EQ(vqtest::ffprobeCountFrames(origin().url(target)), 500);
    // Without enc=aes the playlist names no key.
    EXPECT_EQ(get("/live/ch1.m3u8?bandwidth=800").body.find("#EXT-X-KEY"), std::string::npos);
}

// A live chunk past the live number is not there yet; a programme's chunk of
// the same number is; live_edge=0 serves any number.
TEST_F(OriginTest, LiveChunksPastTheLiveEdgeAreNotThereYet) {
    const unsigned long long live = origin().control("live_base=2000").at("live").get<unsigned long long>();
    // Two past the live number, so live_edge=1 must refuse it.
    const std::string ahead = "/live/ch1.ts?bandwidth=400&chunk=" + std::to_string(live + 2);
    struct row {
        const char* setting;
        std::string target;
        int status;
    } rows[] = {
        {"live_edge=1", "/live/ch1.ts?bandwidth=400&chunk=" + std::to_string(live), 200},
        {"live_edge=1", ahead, 404},
        {"live_edge=1", chunk_target(live + 2), 200},
        {"live_edge=0", ahead, 200},
    };
    // Settings are not cleared between rows; each row sets live_edge itself before its request.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.target);
        origin().control(r.setting);
        EXPECT_EQ(get(r.target).status, r.status);
    }
    origin().control("reset");
}

TEST_F(OriginTest, FaultsShapeTheReply) {
    const std::string target = chunk_target(1003);
    const std::string full = get(target).body;
    // Over 2000 bytes, so the cuts at 1000 below fall inside the body.
    ASSERT_GT(full.size(), 2000u);

    for (int code : {404, 500, 503}) {
        // "clear&" drops the previous fault first, so each fault is checked alone.
        origin().control("clear&status=" + std::to_string(code));
        EXPECT_EQ(get(target).status, code);
    }

    origin().control("clear&no_length");
    HttpReply r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.hasHeader("content-length"));
    EXPECT_EQ(r.body, full);
    // Without a length the body can only end when the connection closes.
    EXPECT_TRUE(r.closed);

    origin().control("clear&no_disposition");
    r = get(target);
    EXPECT_FALSE(r.hasHeader("content-disposition"));
    EXPECT_EQ(r.header("content-length"), std::to_string(full.size()));

    origin().control("clear&rename=471");
    EXPECT_EQ(get(target).header("content-disposition"), disposition_for(471));

    // The headers still announce the full length, but the connection closes cleanly (not reset)
    // after 1000 bytes.
    origin().control("clear&short=1000");
    r = get(target);
    EXPECT_EQ(r.header("content-length"), std::to_string(full.size()));
    EXPECT_EQ(r.body, full.substr(0, 1000));
    EXPECT_TRUE(r.closed);
    EXPECT_FALSE(r.reset);

    // Unlike short, this ends in a reset, with at most 1000 bytes received.
    origin().control("clear&drop=1000");
    r = get(target);
    EXPECT_TRUE(r.closed);
    EXPECT_LE(r.body.size(), 1000u);
    EXPECT_TRUE(r.reset);

    origin().control("clear&long=500");
    r = get(target);
    EXPECT_EQ(r.header("content-length"), std::to_string(full.size()));
    // The announced length is unchanged while 500 more bytes arrive.
    EXPECT_EQ(r.body.size(), full.size() + 500);

    origin().control("clear&status=206");
    r = get(target);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.body, full);

    origin().control("clear&redirect=127.0.0.1:1");
    r = get(target);
    EXPECT_EQ(r.status, 302);
    // The Location keeps the request target and only swaps in the given host and port.
    EXPECT_EQ(r.header("location"), "http://127.0.0.1:1" + target);

    origin().control("clear&status=302");  // a redirect without a Location
    r = get(target);
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.hasHeader("location"));

    // on=key confines the fault to key requests; chunks are still served.
    origin().control("clear&status=404&on=key");
    EXPECT_EQ(get("/live/ch1.key").status, 404);
    EXPECT_EQ(get(target).status, 200);
}

TEST_F(OriginTest, FaultsCountPerChunkAndOverall) {
    // Counted per chunk: chunks 3 and 4 each fail twice, while chunk 5 lies outside the range.
    origin().control("fail=2&chunks=3-4");
    EXPECT_EQ(get(chunk_target(3)).status, 503);
    EXPECT_EQ(get(chunk_target(4)).status, 503);
    EXPECT_EQ(get(chunk_target(3)).status, 503);
    EXPECT_EQ(get(chunk_target(3)).status, 200);
    EXPECT_EQ(get(chunk_target(5)).status, 200);

    // times=1 counts over all requests: only the first one gets 500.
    origin().control("clear&status=500&times=1");
    EXPECT_EQ(get(chunk_target(5)).status, 500);
    EXPECT_EQ(get(chunk_target(5)).status, 200);

    // Rules given at start-up.
    OriginProcess other({"--fault", "status=500&chunks=9", "--disposition", "unquoted"});
    // A second origin on its own port, taking its rules from the command line; it stops when the
    // test ends.
    EXPECT_EQ(httpGet(other.port(), chunk_target(9)).status, 500);
    EXPECT_EQ(httpGet(other.port(), chunk_target(10)).header("content-disposition"),
              "attachment; filename=10.ts");
}

TEST_F(OriginTest, StallHoldsTheReplyUntilCleared) {
    // Headers and the first 1000 bytes are sent, then the reply is held, so the 500 ms limit ends
    // the read.
    origin().control("stall=1000");
    HttpReply r = get(chunk_target(3), std::chrono::milliseconds(500));
    EXPECT_TRUE(r.timedOut);
    EXPECT_TRUE(r.headersComplete);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 1000u);

    // stall=head holds the reply before any header, so the waiter thread blocks.
    origin().control("clear&stall=head");
    HttpReply held;
    std::thread waiter([&] { held = get(chunk_target(3), vqtest::patience(std::chrono::seconds(60))); });
    // Waiting for the second log entry ensures the request has arrived before "clear"; sent
    // earlier, clear would let it be answered normally.
    origin().waitLog(2);  // the stalled request of the first part and this one
    origin().control("clear");
    waiter.join();
    EXPECT_FALSE(held.timedOut);
    EXPECT_TRUE(held.closed);
    // Clearing closes the held connection without a status line, which reads as status 0.
    EXPECT_EQ(held.status, 0);
}

TEST_F(OriginTest, ThrottledRateSpreadsTheBody) {
    const std::size_t size = get(chunk_target(3)).body.size();
    const std::size_t rate = 200000;
    origin().control("rate=" + std::to_string(rate));
    auto start = std::chrono::steady_clock::now();
    HttpReply r = get(chunk_target(3));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.body.size(), size);
    // size / rate is the throttle's minimum time, with 10% slack: 500000 bytes at 200000 per
    // second must take at least 2.25 s.
    EXPECT_GE(seconds, 0.9 * static_cast<double>(size) / rate);  // never faster than the throttle allows
}

TEST_F(OriginTest, LogRecordsWhatWasAsked) {
    HttpReply r = httpGet(origin().port(), "/live/ch1.ts?bandwidth=800&chunk=0&shift=2&token=t&rand=99&k=v",
                                vqtest::patience(std::chrono::seconds(30)), {"X-Test: yes"});
    ASSERT_EQ(r.status, 200);
    nlohmann::json log = origin().log();
    // Exactly one entry, since this request is the first since SetUp's reset.
    ASSERT_EQ(log.size(), 1u);
    const auto& e = log[0];
    EXPECT_EQ(e.at("path"), "/live/ch1.ts");
    EXPECT_EQ(e.at("query"), "bandwidth=800&chunk=0&shift=2&token=t&rand=99&k=v");
    EXPECT_EQ(e.at("params").at("shift"), "2");
    EXPECT_EQ(e.at("headers").at("X-Test"), "yes");
    EXPECT_EQ(e.at("kind"), "chunk");
    // chunk is the 0 that was asked for; number is the live chunk it resolved to, the same one the
    // disposition names.
    EXPECT_EQ(e.at("chunk"), 0);
    EXPECT_EQ(e.at("number").get<unsigned long long>(), disposition_number(r));
    EXPECT_EQ(e.at("status"), 200);

    EXPECT_EQ(get("/nothing/here").status, 404);
    // log(1) returns the entries from index 1 on: only the 404.
    EXPECT_EQ(origin().log(1).size(), 1u);
    // An unknown control key is refused by throwing std::runtime_error.
    EXPECT_THROW(origin().control("no_such_key=1"), std::runtime_error);
}

}  // namespace
