// Whole sessions on port 8081: the test origin serves real MPEG-TS chunks and a
// real player (ffprobe) reads them through the proxy, counting decoded frames.
#include "proxy/async_client.hpp"
#include "proxy/control.hpp"
#include "proxy/status.hpp"
#include "proxy/url.hpp"
#include "proxy/vqproxy.h"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace velquor::proxy;

namespace {

constexpr long FRAMES_PER_CHUNK = 250;  // 10 s chunks at 25 frames per second

class SessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string home = testing::TempDir() + "vqsession-" + std::to_string(::getpid());
        ::setenv("HOME", home.c_str(), 1);
        startProxy();
    }
    static void TearDownTestSuite() { stopProxy(); }
    void SetUp() override {
        ASSERT_TRUE(proxy_server()) << "the proxy did not start";
        Status::instance().clear();
        Status::instance().set_average(0);
    }

    // The proxy address of a stream of the origin.
    static std::string proxied(const std::string& path_and_query, const std::string& stream_address,
                               const char* play = "/vqplay.m3u8") {
        (void)path_and_query;
        return std::string("http://127.0.0.1:8081") + play + "?url=" + percent_encode(stream_address);
    }

    static bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit) {
        return vqtest::waitFor(condition, limit);
    }

    static size_t errors_with_code(unsigned code) {
        size_t n = 0;
        for (const auto& e : Status::instance().get_errors()) n += e.code == code;
        return n;
    }
};

// Programmes lie before the live number, as a chunk service has them (chunks past
// it are not there yet); a live number of 61 keeps chunk n on media chunk n - 1.
std::string vod(const vqtest::OriginProcess& origin, int first, int last, const std::string& extra = "") {
    return origin.url("/vod/ch1.m3u8?bands=400.800.1600&chunk=" + std::to_string(first) +
                      "&end=" + std::to_string(last) + extra);
}

// The origin's first `count` chunks of the 400 kbit/s band, as it serves them.
void originChunks(const vqtest::OriginProcess& origin, int count, std::vector<std::string>& chunks) {
    for (int n = 1; n <= count; ++n) {
        auto chunk = vqtest::httpGet(origin.port(), "/vod/ch1.ts?bandwidth=400&chunk=" + std::to_string(n));
        ASSERT_EQ(chunk.status, 200);
        chunks.push_back(chunk.body);
    }
}

}  // namespace

TEST_F(SessionTest, VodThroughTheHlsSessionDecodesEveryFramePlainAndEncrypted) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    for (const char* extra : {"", "&enc=aes"}) {
        SCOPED_TRACE(extra);
        std::string address = vod(origin, 3, 7, extra);
        long frames = vqtest::ffprobeCountFrames(proxied("", address));
        EXPECT_EQ(frames, 5 * FRAMES_PER_CHUNK);
    }
    // The chunk service was asked for exactly the programme's chunks, and the
    // encrypted run carried "enc=aes".
    bool saw_encrypted = false;
    for (const auto& entry : origin.log()) {
        if (entry["kind"] != "chunk") continue;
        long chunk = std::stol(entry["params"]["chunk"].get<std::string>());
        EXPECT_GE(chunk, 3);
        EXPECT_LE(chunk, 7);
        saw_encrypted |= entry["params"].contains("enc");
    }
    EXPECT_TRUE(saw_encrypted);
    EXPECT_EQ(errors_with_code(101), 0u);
}

TEST_F(SessionTest, VodThroughTheTransportStreamSessionDecodesEveryFramePlainAndEncrypted) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    for (const char* extra : {"", "&enc=aes"}) {
        SCOPED_TRACE(extra);
        std::string address = vod(origin, 2, 5, extra);
        long frames = vqtest::ffprobeCountFrames(proxied("", address, "/vqplay"));
        EXPECT_EQ(frames, 4 * FRAMES_PER_CHUNK);
    }
}

// Live from two chunks before the live chunk, on across it into the next one,
// which the origin has only 10 s later.
TEST_F(SessionTest, LiveStreamPlaysContinuously) {
    vqtest::OriginProcess origin({"--live-base", "500"});
    std::string address = origin.url("/live/ch2.m3u8?bands=800.1600");
    int status = 0;
    std::string out = vqtest::runCapture({"ffprobe", "-v", "error", "-read_intervals", "%+35", "-count_frames",
                                           "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of",
                                           "default=nw=1:nk=1", proxied("", address)},
                                          120, &status);
    long frames = std::atol(out.c_str());
    EXPECT_GE(frames, 35 * 25 - FRAMES_PER_CHUNK / 2) << out;
    // The first download asked for the live position (chunk 0), the later ones
    // for the two chunks before the one the origin named and the one after it.
    auto log = origin.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0]["params"]["chunk"], "0");
    std::map<std::string, int> asked;
    for (const auto& entry : log) ++asked[entry["params"]["chunk"].get<std::string>()];
    for (const char* chunk : {"498", "499", "501"}) EXPECT_EQ(asked[chunk], 1) << chunk;
}

TEST_F(SessionTest, ChunksFailingOnceStillGiveEveryFrame) {
    vqtest::OriginProcess origin({"--live-base", "61", "--fault", "fail=1"});
    long hls = vqtest::ffprobeCountFrames(proxied("", vod(origin, 1, 3)));
    EXPECT_EQ(hls, 3 * FRAMES_PER_CHUNK);
    origin.control("reset");
    origin.control("fail=1");
    long ts = vqtest::ffprobeCountFrames(proxied("", vod(origin, 4, 6), "/vqplay"));
    EXPECT_EQ(ts, 3 * FRAMES_PER_CHUNK);
    EXPECT_EQ(errors_with_code(101), 0u);
}

// A programme through the TS session ends as a whole reply: chunked framing
// with its last chunk, so that players take the end for the end.
TEST_F(SessionTest, TransportStreamProgrammeEndsWithTheLastChunkOfItsFraming) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    auto reply = vqtest::httpGet(8081, proxied("", vod(origin, 1, 2), "/vqplay").substr(21), vqtest::patience(std::chrono::milliseconds(60000)));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
    ASSERT_GT(reply.body.size(), 5u);
    EXPECT_EQ(reply.body.substr(reply.body.size() - 5), "0\r\n\r\n");
    // Every size line names the bytes that follow it.
    std::size_t pos = 0, payload = 0;
    for (;;) {
        const std::size_t end = reply.body.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::size_t size = std::stoul(reply.body.substr(pos, end - pos), nullptr, 16);
        if (size == 0) break;
        payload += size;
        pos = end + 2 + size;
        ASSERT_EQ(reply.body.compare(pos, 2, "\r\n"), 0);
        pos += 2;
    }
    EXPECT_EQ(pos + 5, reply.body.size());
    EXPECT_EQ(payload % 188, 0u) << "whole transport-stream packets";

    // ffmpeg reads the programme to its end without an input/output error.
    int exit_status = -1;
    const std::string said = vqtest::runCapture(
        {"sh", "-c", "ffmpeg -nostdin -v error -i '" + proxied("", vod(origin, 1, 2), "/vqplay") + "' -f null - 2>&1"},
        120, &exit_status);
    EXPECT_EQ(exit_status, 0) << said;
    EXPECT_EQ(said.find("Stream ends prematurely"), std::string::npos) << said;
    EXPECT_EQ(said.find("Input/output error"), std::string::npos) << said;
}

// The first download of chunk 2 ends half-way; the player already has that half
// when the retry comes, and gets only the rest of it.
TEST_F(SessionTest, TransportStreamRetryOfACutChunkSendsNoByteTwice) {
    vqtest::OriginProcess origin({"--live-base", "61", "--fault", "short&each=1&chunks=2"});
    long frames = vqtest::ffprobeCountFrames(proxied("", vod(origin, 1, 3), "/vqplay"));
    EXPECT_EQ(frames, 3 * FRAMES_PER_CHUNK);
    EXPECT_EQ(errors_with_code(101), 0u);
}

TEST_F(SessionTest, TransportStreamMovesOnPastAChunkThatNeverComes) {
    vqtest::OriginProcess origin({"--live-base", "61", "--fault", "status=404&chunks=2"});
    // Chunk 2 is given up after its retries (status error 101); 1, 3 and 4 play.
    long frames = vqtest::ffprobeCountFrames(proxied("", vod(origin, 1, 4), "/vqplay"), {}, 180);
    EXPECT_EQ(frames, 3 * FRAMES_PER_CHUNK);
    EXPECT_GE(errors_with_code(101), 1u);
    auto status = vqtest::httpGet(8081, "/vqstatus");
    EXPECT_NE(status.body.find("\"code\": \"101\""), std::string::npos) << status.body;
}

// Chunk 1 never comes (the origin answers 404, or sends chunk 9 in its place):
// once the session gives it up (status error 101) the player's waiting request
// is answered 404 at once, and the next chunk plays.
TEST_F(SessionTest, HlsChunkThatNeverComesIsReportedAndItsRequestAnswered404AtOnce) {
    for (const char* fault : {"status=404&chunks=1", "rename=9&chunks=1"}) {
        SCOPED_TRACE(fault);
        Status::instance().clear();
        vqtest::OriginProcess origin({"--live-base", "61", "--fault", fault});
        auto master = vqtest::httpGet(8081, proxied("", vod(origin, 1, 3)).substr(21));
        ASSERT_EQ(master.status, 200);
        EXPECT_EQ(master.body, "#EXTM3U\n#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=1600000\nvqplaylist.m3u8\n\n");
        auto playlist = vqtest::httpGet(8081, "/vqplaylist.m3u8");
        EXPECT_EQ(playlist.body,
                  "#EXTM3U\n#EXT-X-TARGETDURATION:10\n"
                  "#EXTINF:10.00,\nvqchunk.ts?num=0\n#EXTINF:10.00,\nvqchunk.ts?num=1\n"
                  "#EXTINF:10.00,\nvqchunk.ts?num=2\n#EXT-X-ENDLIST\n\n");

        auto waiting =
            std::async(std::launch::async, [] { return vqtest::httpGet(8081, "/vqchunk.ts?num=0", vqtest::patience(std::chrono::milliseconds(60000))); });
        ASSERT_TRUE(wait_for([&] { return errors_with_code(101) >= 1; }, std::chrono::seconds(40)));
        auto status = vqtest::httpGet(8081, "/vqstatus");
        EXPECT_NE(status.body.find("chunk=1"), std::string::npos) << status.body;
        ASSERT_EQ(waiting.wait_for(vqtest::patience(std::chrono::seconds(1))), std::future_status::ready);
        EXPECT_EQ(waiting.get().status, 404);
        auto next = vqtest::httpGet(8081, "/vqchunk.ts?num=1", vqtest::patience(std::chrono::milliseconds(20000)));
        EXPECT_EQ(next.status, 200);
        EXPECT_GT(next.body.size(), 1000u);
    }
}

TEST_F(SessionTest, ThrottledOriginMakesTheSessionSwitchDown) {
    // 40 kB/s a connection: even three downloads at once stay below 1000 kbit/s. The
    // chunks are 2 s here: a 10 s chunk at 1600 kbit/s would take longer than the
    // session's 30 s stall limit at such a rate, and be restarted before it is measured.
    vqtest::OriginProcess origin({"--live-base", "61", "--chunk-duration", "2", "--fault", "rate=40000"});
    std::string address = vod(origin, 1, 12, "&first=high");
    auto player = std::async(std::launch::async, [&] {
        return vqtest::ffprobeCountFrames(proxied("", address), {"-read_intervals", "%+10"}, 120);
    });
    bool lower = wait_for([&] {
        for (const auto& entry : origin.log()) {
            if (entry["kind"] == "chunk" && entry["params"]["bandwidth"] != "1600") return true;
        }
        return false;
    }, std::chrono::seconds(60));
    EXPECT_TRUE(lower) << "no chunk asked for below the first bandwidth";
    EXPECT_LT(Status::instance().get_current_bandwidth(), 1600u);
    origin.control("clear");
    player.wait();
}

// The live playlist lists three chunks from its first answer: the live chunk the
// origin named and the two before it; no chunk from the future is listed,
// asked of the origin or served.
TEST_F(SessionTest, LivePlaylistStartsTwoChunksBeforeTheLiveChunkAndOffersNoFutureOne) {
    vqtest::OriginProcess origin({"--live-base", "700"});
    std::string target = proxied("", origin.url("/live/ch3.m3u8?bands=400")).substr(21);
    ASSERT_EQ(vqtest::httpGet(8081, target).status, 200);
    // Until the live edge moves on (10 s), the window is 698..700.
    EXPECT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8", vqtest::patience(std::chrono::seconds(30))).body,
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1\n"
              "#EXTINF:10.00,\nvqchunk.ts?num=1\n#EXTINF:10.00,\nvqchunk.ts?num=2\n"
              "#EXTINF:10.00,\nvqchunk.ts?num=3\n\n");
    struct row {
        int num;
        int status;
        const char* served;
    };
    for (const row& r : {row{1, 200, "698"}, row{3, 200, "700"}, row{4, 404, ""}, row{0, 404, ""}}) {
        SCOPED_TRACE(r.num);
        auto chunk = vqtest::httpGet(8081, "/vqchunk.ts?num=" + std::to_string(r.num),
                                     vqtest::patience(std::chrono::seconds(30)));
        ASSERT_EQ(chunk.status, r.status);
        if (r.status != 200) continue;
        EXPECT_EQ(chunk.header("Content-Disposition"), std::string("attachment; filename=\"") + r.served + ".ts\"");
        EXPECT_EQ(chunk.header("Content-Length"), std::to_string(chunk.body.size()));
        EXPECT_EQ(chunk.body[0], 0x47);  // an MPEG-TS sync byte
    }
    for (const auto& entry : origin.log()) EXPECT_NE(entry["params"]["chunk"], "701") << "asked for the future";
}

// A chunk before the live chunk that the origin does not have (404) is left
// out of the live playlist, which then starts after it, and a request for it is
// answered 404 at once. (The first playlist waits for the replies of the chunks
// before the live chunk.)
TEST_F(SessionTest, LivePlaylistLeavesOutAChunkBeforeTheLiveChunkThatTheOriginRefuses) {
    vqtest::OriginProcess origin({"--live-base", "700", "--fault", "status=404&chunks=698"});
    ASSERT_EQ(vqtest::httpGet(8081, proxied("", origin.url("/live/ch3.m3u8?bands=400")).substr(21)).status, 200);
    const auto limit = vqtest::patience(std::chrono::seconds(30));
    EXPECT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8", limit).body,
              "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:2\n"
              "#EXTINF:10.00,\nvqchunk.ts?num=2\n#EXTINF:10.00,\nvqchunk.ts?num=3\n\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vqtest::httpGet(8081, "/vqchunk.ts?num=1", limit).status, 404);
    EXPECT_LT(std::chrono::steady_clock::now() - started, vqtest::patience(std::chrono::seconds(1)));
    EXPECT_EQ(vqtest::httpGet(8081, "/vqchunk.ts?num=2", limit).header("Content-Disposition"),
              "attachment; filename=\"699.ts\"");
    EXPECT_EQ(errors_with_code(101), 0u) << "a chunk the origin has not is no failed download";
}

// A player that reads the first chunk of a live stream and then waits 5 s (with
// 2 s chunks the window has moved on by two meanwhile) gets every later chunk in
// turn, none skipped: a chunk the playlist listed stays there a while after the
// window has left it. The first playlist, asked at once, already gives the
// chunks' own length.
TEST_F(SessionTest, LivePlayerThatWaitsAfterItsFirstChunkSkipsNone) {
    vqtest::OriginProcess origin({"--chunk-duration", "2"});
    ASSERT_EQ(vqtest::httpGet(8081, proxied("", origin.url("/live/ch1.m3u8?bands=400")).substr(21)).status, 200);
    const auto limit = vqtest::patience(std::chrono::seconds(30));
    EXPECT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8", limit).body,
              "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n"
              "#EXTINF:2.00,\nvqchunk.ts?num=1\n#EXTINF:2.00,\nvqchunk.ts?num=2\n"
              "#EXTINF:2.00,\nvqchunk.ts?num=3\n\n");
    auto first = vqtest::httpGet(8081, "/vqchunk.ts?num=1", limit);
    ASSERT_EQ(first.status, 200);
    const long first_number = std::stol(first.header("Content-Disposition").substr(22));
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the player's pause, not a wait for an event
    for (int num = 2; num <= 6; ++num) {
        SCOPED_TRACE(num);
        // As a player does, it asks for the next chunk once a playlist lists it.
        ASSERT_TRUE(wait_for([&] {
            const std::string playlist = vqtest::httpGet(8081, "/vqplaylist.m3u8").body;
            const auto at = playlist.find("#EXT-X-MEDIA-SEQUENCE:");
            return at != std::string::npos && std::stol(playlist.substr(at + 22)) + 2 >= num;
        }, std::chrono::seconds(10)));
        auto chunk = vqtest::httpGet(8081, "/vqchunk.ts?num=" + std::to_string(num), limit);
        ASSERT_EQ(chunk.status, 200);
        EXPECT_EQ(chunk.header("Content-Disposition"),
                  "attachment; filename=\"" + std::to_string(first_number + num - 1) + ".ts\"");
    }
}

// A programme's chunk playlist is one text for the session's life: asked while
// the first chunk still downloads (slowly here) it already gives the length the
// chunks hold, 2 s, as it does later.
TEST_F(SessionTest, VodPlaylistIsTheSameTextBeforeAndAfterTheFirstChunk) {
    vqtest::OriginProcess origin({"--live-base", "61", "--chunk-duration", "2", "--fault", "rate=200000"});
    ASSERT_EQ(vqtest::httpGet(8081, proxied("", vod(origin, 1, 3)).substr(21)).status, 200);
    const auto limit = vqtest::patience(std::chrono::seconds(30));
    const std::string before = vqtest::httpGet(8081, "/vqplaylist.m3u8", limit).body;
    EXPECT_EQ(before,
              "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
              "#EXTINF:2.00,\nvqchunk.ts?num=0\n#EXTINF:2.00,\nvqchunk.ts?num=1\n"
              "#EXTINF:2.00,\nvqchunk.ts?num=2\n#EXT-X-ENDLIST\n\n");
    ASSERT_EQ(vqtest::httpGet(8081, "/vqchunk.ts?num=0", limit).status, 200);
    EXPECT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8", limit).body, before);
}

TEST_F(SessionTest, VodSeekRestartsTheDownloadsAtTheChunkAskedFor) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    ASSERT_EQ(vqtest::httpGet(8081, proxied("", vod(origin, 1, 10)).substr(21)).status, 200);
    struct Step {
        int num;
        const char* served;
    } steps[] = {{0, "1.ts"}, {7, "8.ts"}, {8, "9.ts"}, {2, "3.ts"}};  // forward, on, back
    for (const auto& step : steps) {
        SCOPED_TRACE(step.num);
        auto chunk = vqtest::httpGet(8081, "/vqchunk.ts?num=" + std::to_string(step.num), vqtest::patience(std::chrono::seconds(15)));
        ASSERT_EQ(chunk.status, 200);
        EXPECT_EQ(chunk.header("Content-Disposition"), std::string("attachment; filename=\"") + step.served + "\"");
        EXPECT_EQ(chunk.header("Content-Length"), std::to_string(chunk.body.size()));
    }
}

// A player that takes little at a time (a small receive window) gets every byte
// of its chunks in order through both sessions, however large the writes that
// the proxy offers its socket.
TEST_F(SessionTest, PlayerWithASmallReceiveWindowGetsEveryByteInOrder) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    std::vector<std::string> chunks;
    ASSERT_NO_FATAL_FAILURE(originChunks(origin, 2, chunks));
    const auto limit = vqtest::patience(std::chrono::milliseconds(60000));
    const auto read_slowly = [&](const std::string& target) {
        vqtest::LoopbackConnection player(8081, 4096);
        EXPECT_TRUE(player.send("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:8081\r\n\r\n"));
        EXPECT_TRUE(player.readToEnd(limit));
        return vqtest::parseReply(player.received());
    };
    const std::string stream = origin.url("/vod/ch1.m3u8?bands=400&chunk=1&end=2");

    const auto ts = read_slowly(proxied("", stream, "/vqplay").substr(21));
    EXPECT_EQ(ts.status, 200);
    EXPECT_EQ(ts.body.size(), chunks[0].size() + chunks[1].size());
    EXPECT_TRUE(ts.body == chunks[0] + chunks[1]) << "the transport-stream reply differs from the origin's chunks";

    ASSERT_EQ(vqtest::httpGet(8081, proxied("", stream).substr(21)).status, 200);
    ASSERT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8").status, 200);
    const auto chunk = read_slowly("/vqchunk.ts?num=0");
    EXPECT_EQ(chunk.status, 200);
    EXPECT_EQ(chunk.body.size(), chunks[0].size());
    EXPECT_TRUE(chunk.body == chunks[0]) << "the HLS chunk differs from the origin's first chunk";
}

// A player whose connection stalls in the middle of a chunk (its window full,
// the proxy's write waiting) and that asks for the chunk again on a new one
// gets it whole there; once it has left the first, the next chunk comes whole.
TEST_F(SessionTest, ChunkAskedForAgainWhileItsFirstConnectionStallsComesWhole) {
    vqtest::OriginProcess origin({"--live-base", "61"});
    std::vector<std::string> chunks;
    ASSERT_NO_FATAL_FAILURE(originChunks(origin, 2, chunks));
    const std::string stream = origin.url("/vod/ch1.m3u8?bands=400&chunk=1&end=2");
    ASSERT_EQ(vqtest::httpGet(8081, proxied("", stream).substr(21)).status, 200);
    ASSERT_EQ(vqtest::httpGet(8081, "/vqplaylist.m3u8").status, 200);
    const auto limit = vqtest::patience(std::chrono::milliseconds(20000));
    {
        vqtest::LoopbackConnection stalled(8081, 4096);
        ASSERT_TRUE(stalled.send("GET /vqchunk.ts?num=0 HTTP/1.1\r\nHost: 127.0.0.1:8081\r\n\r\n"));
        ASSERT_TRUE(stalled.readToEnd(limit, "\r\n\r\n"));
        EXPECT_EQ(stalled.received().compare(0, 15, "HTTP/1.1 200 OK"), 0) << stalled.received().substr(0, 100);
        const auto again = vqtest::httpGet(8081, "/vqchunk.ts?num=0", limit);
        EXPECT_EQ(again.status, 200);
        EXPECT_TRUE(again.body == chunks[0]) << "chunk 0 differs from the origin's: " << again.body.size() << " bytes";
    }
    const auto next = vqtest::httpGet(8081, "/vqchunk.ts?num=1", limit);
    EXPECT_EQ(next.status, 200);
    EXPECT_TRUE(next.body == chunks[1]) << "chunk 1 differs from the origin's: " << next.body.size() << " bytes";
}
