// How sessions end and keep to the live edge, seen from outside: the vqproxy
// daemon on a port of its own, the test origin answering 404 for a chunk past its
// live edge (as a live chunk service does), and real players.
#include "proxy/url.hpp"
#include "support/http_client.hpp"
#include "support/nginx_process.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/proxy_daemon.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;
using velquor::proxy::percent_encode;

const std::string kDaemon = std::string(VQ_BINARY_DIR) + "/bin/vqproxy";
constexpr long kFramesPerChunk = 250;  // 10 s chunks at 25 frames per second

std::size_t count(const std::string& text, const std::string& what, std::size_t from = 0) {
    std::size_t n = 0;
    for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

class SessionLife : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        origin_ = std::make_unique<vqtest::OriginProcess>(std::vector<std::string>{"--live-edge"});
    }
    static void TearDownTestSuite() { origin_.reset(); }
    void SetUp() override {
        origin_->control("reset");
        daemon_ = std::make_unique<vqtest::DaemonProcess>(kDaemon, vqtest::freePort(), testing::TempDir() + "vqlife");
        ASSERT_TRUE(daemon_->serving()) << daemon_->log();
    }
    void TearDown() override { daemon_.reset(); }

    std::string play(const char* path, const std::string& stream) const {
        return "http://127.0.0.1:" + std::to_string(daemon_->port()) + path + "?url=" + percent_encode(stream);
    }
    std::string target(const char* path, const std::string& stream) const {
        return std::string(path) + "?url=" + percent_encode(stream);
    }
    // The origin's chunk requests asking for `chunk` (all of them with -1).
    static std::size_t chunk_requests(const nlohmann::json& log, long chunk = -1) {
        std::size_t n = 0;
        for (const auto& entry : log)
            n += entry["kind"] == "chunk" && (chunk < 0 || entry["chunk"] == chunk);
        return n;
    }

    static std::unique_ptr<vqtest::OriginProcess> origin_;
    std::unique_ptr<vqtest::DaemonProcess> daemon_;
};

std::unique_ptr<vqtest::OriginProcess> SessionLife::origin_;

// The player of a live transport stream leaves: the session ends at once, and
// with it its downloads, its log lines and its use of the processor.
TEST_F(SessionLife, LiveTransportStreamWhosePlayerLeftFallsSilent) {
    {
        vqtest::LoopbackConnection player(daemon_->port());
        ASSERT_TRUE(player.send("GET " + target("/vqplay", origin_->url("/live/ch1.m3u8?bands=400")) +
                                " HTTP/1.0\r\n\r\n"));
        ASSERT_TRUE(player.readToEnd(vqtest::patience(30s), "\r\n\r\nG")) << daemon_->log();
    }  // the player leaves
    // The session sees it by the socket's end ("Player gone") or by a write
    // the player's side reset: either way its chunk goes.
    ASSERT_TRUE(vqtest::waitFor(
        [&] {
            const std::string log = daemon_->log();
            return log.find("Player gone") != std::string::npos || log.find("Destroy chunk") != std::string::npos;
        },
        10s))
        << daemon_->log();
    const std::string before = daemon_->log();
    const std::size_t asked = chunk_requests(origin_->log());
    const long long cpu = daemon_->cpuTicks();
    std::this_thread::sleep_for(3s);  // the span watched, not a wait for an event
    const std::string after = daemon_->log();
    EXPECT_EQ(count(after, "Init chunk"), count(before, "Init chunk")) << after.substr(before.size());
    EXPECT_LE(after.size() - before.size(), 200u) << after.substr(before.size());
    EXPECT_EQ(chunk_requests(origin_->log()), asked);
    EXPECT_LE(daemon_->cpuTicks() - cpu, 5) << "clock ticks of processor time in 3 s with no session at work";
}

// The player of a live HLS stream falls silent: while it is within the silence
// limit the session keeps to the live edge, past it the session asks the origin
// for nothing more, and once the player asks again the downloads go on. Chunks
// of 2 s, so that the edge moves often within the limit.
TEST_F(SessionLife, LiveHlsSessionWhosePlayerFellSilentStopsDownloading) {
    vqtest::OriginProcess origin({"--live-edge", "--chunk-duration", "2"});
    const int port = daemon_->port();
    ASSERT_EQ(vqtest::httpGet(port, target("/vqplay.m3u8", origin.url("/live/ch1.m3u8?bands=400"))).status, 200);
    const auto playlist = vqtest::httpGet(port, "/vqplaylist.m3u8", vqtest::patience(30s));
    const auto num = playlist.body.find("vqchunk.ts?num=");
    ASSERT_NE(num, std::string::npos) << playlist.body;
    const std::string first = playlist.body.substr(num, playlist.body.find('\n', num) - num);
    ASSERT_EQ(vqtest::httpGet(port, "/" + first, vqtest::patience(30s)).status, 200) << daemon_->log();
    const auto silent_since = std::chrono::steady_clock::now();
    const auto asked_at = [&](std::chrono::seconds after) {
        std::this_thread::sleep_until(silent_since + after);  // the span watched, not a wait for an event
        return chunk_requests(origin.log());
    };
    const std::size_t early = asked_at(4s);
    const std::size_t late = asked_at(26s);
    EXPECT_GE(late, early + 5) << "within the limit the downloads follow the live edge";
    const std::size_t past_limit = asked_at(31s);
    EXPECT_EQ(asked_at(39s), past_limit) << "a silent player's session downloads nothing\n" << daemon_->log();
    // The player is back: the downloads go on.
    ASSERT_EQ(vqtest::httpGet(port, "/vqplaylist.m3u8").status, 200);
    EXPECT_TRUE(vqtest::waitFor([&] { return chunk_requests(origin.log()) > past_limit; }, 10s)) << daemon_->log();
}

// A fast reader of a live transport stream gets the stream as the origin has it,
// not chunks from the future: in 14 s, the live chunk and the one after it.
TEST_F(SessionLife, LiveTransportStreamKeepsToTheLiveEdge) {
    const auto reply = vqtest::httpGet(daemon_->port(), target("/vqplay", origin_->url("/live/ch1.m3u8?bands=400")),
                                       14s);  // the span read, not a limit
    EXPECT_EQ(reply.status, 200);
    const auto log = origin_->log();
    ASSERT_GE(chunk_requests(log), 2u) << "the live chunk and the next one, once the origin has it";
    EXPECT_LE(chunk_requests(log), 3u);
    for (const auto& entry : log) EXPECT_NE(entry["status"], 404) << entry.dump();
}

// A new play request replaces the transport-stream session: its player's
// connection is closed and it asks the origin for nothing more, also once the
// live edge has moved on.
TEST_F(SessionLife, AReplacedTransportStreamSessionEndsWithItsDownloads) {
    vqtest::LoopbackConnection first(daemon_->port());
    ASSERT_TRUE(first.send("GET " + target("/vqplay", origin_->url("/live/ch1.m3u8?bands=400")) + " HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(first.readToEnd(vqtest::patience(30s), "\r\n\r\nG")) << daemon_->log();
    const auto replaced = std::chrono::steady_clock::now();
    const std::string programme = origin_->url("/vod/ch1.m3u8?bands=400&chunk=1&end=3");
    ASSERT_EQ(vqtest::httpGet(daemon_->port(), target("/vqplay.m3u8", programme)).status, 200);
    EXPECT_TRUE(first.readToEnd(vqtest::patience(20s))) << "the replaced session's player is still connected";
    auto live_requests = [&] {
        std::size_t n = 0;
        for (const auto& entry : origin_->log()) n += entry["kind"] == "chunk" && entry["path"] == "/live/ch1.ts";
        return n;
    };
    const std::size_t asked = live_requests();
    EXPECT_EQ(asked, 1u);
    // Past the moment the old session's live edge would have moved on.
    std::this_thread::sleep_until(replaced + 12s);  // the span watched, not a wait for an event
    EXPECT_EQ(live_requests(), asked) << daemon_->log();
}

// A chunk that fails is asked for three more times, 5 s apart, then given up,
// and the next chunk plays: also a programme's first chunk, which the session
// asks for alone (no other chunk could have come meanwhile, so its loss says
// nothing of the origin), and also two chunks in a row, the second counting its
// own three retries (the limit never grows).
TEST_F(SessionLife, TransportStreamRetriesAChunkThreeTimesThenGoesOn) {
    struct row {
        const char* failing;  // the origin's fault rule: these chunks always answer 503
        int end;              // the programme is chunks 1..end
        std::vector<long> given_up;
    };
    for (const row& r : {row{"1", 3, {1}}, row{"2-3", 5, {2, 3}}}) {
        SCOPED_TRACE(r.failing);
        origin_->control("reset");
        origin_->control(std::string("status=503&chunks=") + r.failing);
        const std::size_t logged = daemon_->log().size();
        const std::string programme = origin_->url("/vod/ch1.m3u8?bands=400&chunk=1&end=" + std::to_string(r.end));
        const long frames = vqtest::ffprobeCountFrames(play("/vqplay", programme), {}, vqtest::patienceSeconds(120));
        EXPECT_EQ(frames, (r.end - static_cast<long>(r.given_up.size())) * kFramesPerChunk);
        const auto log = origin_->log();
        for (long chunk = 1; chunk <= r.end; ++chunk) {
            const bool lost = std::find(r.given_up.begin(), r.given_up.end(), chunk) != r.given_up.end();
            EXPECT_EQ(chunk_requests(log, chunk), lost ? 4u : 1u) << "chunk " << chunk;
        }
        const std::string daemon_log = daemon_->log().substr(logged);
        EXPECT_EQ(count(daemon_log, "Limit download failed over (3 > 3)"), r.given_up.size()) << daemon_log;
        EXPECT_EQ(count(daemon_log, "Limit download failed over"), r.given_up.size()) << daemon_log;
        EXPECT_EQ(count(daemon_log, "The origin is gone"), 0u) << daemon_log;
    }
}

// The origin dies in the middle of a programme: both sessions end the player's
// stream after one chunk's retries, and the players exit.
TEST_F(SessionLife, DeadOriginEndsThePlayersOfBothSessions) {
    struct row {
        const char* path;
        const char* player;
    };
    for (const row& r : {row{"/vqplay", "ffmpeg"}, row{"/vqplay.m3u8", "mpv"}}) {
        SCOPED_TRACE(r.player);
        if (!installed(r.player)) continue;
        auto origin = std::make_unique<vqtest::OriginProcess>(std::vector<std::string>{"--fault", "stall=head&chunks=2-9"});
        const std::string url = play(r.path, origin->url("/vod/ch1.m3u8?bands=400&chunk=1&end=6"));
        const std::string line = std::string(r.player) == "mpv"
                                     ? "mpv --no-config --vo=null --ao=null --untimed --ao-null-untimed '" + url + "'"
                                     : "ffmpeg -hide_banner -nostdin -v error -i '" + url + "' -map 0:v:0 -f null -";
        auto player = std::async(std::launch::async, [&] {
            int status = -1;
            vqtest::runCapture({"sh", "-c", line + " 2>&1"}, vqtest::patienceSeconds(240), &status);
            return status;
        });
        ASSERT_TRUE(vqtest::waitFor([&] { return chunk_requests(origin->log(), 2) >= 1; }, 60s));
        origin.reset();
        const auto died = std::chrono::steady_clock::now();
        ASSERT_EQ(player.wait_for(vqtest::patience(90s)), std::future_status::ready) << daemon_->log();
        // One chunk's retries (three, 5 s apart) with nothing else coming: the
        // session ends with that chunk, not after another chunk's retries too.
        EXPECT_LT(std::chrono::steady_clock::now() - died, vqtest::patience(32s));
        player.get();
        EXPECT_NE(daemon_->log().find("The origin is gone"), std::string::npos);
    }
}

// A daemon that cannot listen says so and ends with a non-zero status.
TEST_F(SessionLife, DaemonThatCannotListenExitsNonZero) {
    int status = 0;
    const std::string out = vqtest::runCapture(
        {"sh", "-c", "HOME='" + testing::TempDir() + "' '" + kDaemon + "' --port " + std::to_string(daemon_->port()) + " 2>&1"},
        vqtest::patienceSeconds(20), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Exception startProxy: bind: Address already in use"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot listen"), std::string::npos) << out;
}

}  // namespace
