// What a newcomer meets: the vqproxy daemon on port 8081, the test origin's 10 s chunks, and players no one here
// wrote (ffmpeg always; mpv and GStreamer's gst-launch-1.0 when installed) reading through both sessions.
#include "proxy/url.hpp"
#include "support/http_client.hpp"
#include "support/nginx_process.hpp"
#include "support/origin_process.hpp"
#include "support/process.hpp"
#include "support/proxy_daemon.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;

constexpr double kChunkSeconds = 10.0;
constexpr double kFps = 25.0;
const std::string kDaemon = std::string(VQ_BINARY_DIR) + "/bin/vqproxy";

bool installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

bool proxy_answers(int port = 8081) {
    return vqtest::httpGet(port, "/vqstatus", vqtest::patience(std::chrono::seconds(1))).status == 200;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Runs a shell command line with its standard error folded into its output.
std::string run_shell(const std::string& line, int timeout_s, int* exit_status) {
    return vqtest::runCapture({"sh", "-c", line + " 2>&1"}, timeout_s, exit_status);
}

// The last value of "key=<number>" in `text`, or -1.
double last_value(const std::string& text, const std::string& key) {
    double value = -1;
    std::regex pattern("(^|\\n|\\s)" + key + "=([0-9.]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it)
        value = std::atof((*it)[2].str().c_str());
    return value;
}

// What one player made of a stream.
struct play_result {
    int exit_status = -1;
    double announced = -1;  // programme duration the player shows, s; -1 when it shows none
    double played = -1;     // media seconds it decoded, first frame to last
    double first = -1;      // mpv: the position it first showed, s
    double span = -1;       // mpv: wall seconds from that first position to the end
    std::string output;     // everything it printed
};

// ffmpeg as the player: decodes the video to the null muxer and reports its frames. With probe, ffprobe then
// reads the duration the address announces: it opens the address again, which for a play address is a second
// session of its own.
play_result play_ffmpeg(const std::string& url, bool probe) {
    play_result r;
    r.output = run_shell("ffmpeg -hide_banner -nostdin -v error -i " + quoted(url) +
                             " -map 0:v:0 -f null -progress pipe:1 -",
                         180, &r.exit_status);
    double frames = last_value(r.output, "frame");
    r.played = frames < 0 ? -1 : frames / kFps;
    if (!probe) return r;
    int probe_status = 0;
    std::string probed = run_shell("ffprobe -v error -show_entries format=duration -of default=nw=1 " + quoted(url),
                                   60, &probe_status);
    r.announced = last_value(probed, "duration");
    return r;
}

// mpv without picture or sound, reporting through a small script; by default it does not keep to the clock.
play_result play_mpv(const std::string& url, const std::string& options = "--ao-null-untimed --untimed") {
    const std::string script = testing::TempDir() + "vqplayers-report.lua";
    std::ofstream(script) << "local last, first, since = nil, nil, nil\n"
                             "mp.observe_property('time-pos', 'number', function(_, v)\n"
                             "  if v and not first then first, since = v, mp.get_time() end\n"
                             "  if v then last = v end\n"
                             "end)\n"
                             "mp.register_event('file-loaded', function()\n"
                             "  io.stdout:write('duration=' .. tostring(mp.get_property_number('duration')) .. '\\n')\n"
                             "end)\n"
                             "mp.register_event('end-file', function(e)\n"
                             "  io.stdout:write('played=' .. tostring(last) .. '\\nreason=' .. e.reason .. '\\n')\n"
                             "  if since then io.stdout:write('first=' .. tostring(first) .. '\\nspan=' ..\n"
                             "    tostring(mp.get_time() - since) .. '\\n') end\n"
                             "end)\n";
    play_result r;
    r.output = run_shell("mpv --no-config --vo=null --ao=null --msg-level=all=warn " + options +
                             " --script=" + quoted(script) + " " + quoted(url),
                         180, &r.exit_status);
    r.announced = last_value(r.output, "duration");
    r.played = last_value(r.output, "played");
    r.first = last_value(r.output, "first");
    r.span = last_value(r.output, "span");
    return r;
}

// GStreamer's HTTP source, HLS demuxer (for the HLS session), transport-stream demuxer and H.264 decoder into
// fake sinks that do not keep to the clock; the video sink reports every frame. Not playbin: its buffering
// messages make gst-launch pause and restart the pipeline whenever the data comes slower than it decodes, and
// GStreamer's HLS demuxer was seen to stop for good at such a restart (the daemon had served the whole chunk).
play_result play_gst(const std::string& url, bool hls) {
    play_result r;
    r.output = run_shell("gst-launch-1.0 -v souphttpsrc location=" + quoted(url) + (hls ? " ! hlsdemux" : "") +
                             " ! tsdemux name=d"
                             " d. ! video/x-h264 ! queue ! h264parse ! avdec_h264"
                             " ! fakesink name=vsink sync=false silent=false"
                             " d. ! audio/mpeg ! queue ! fakesink sync=false",
                         180, &r.exit_status);
    std::regex frame("\\(vsink:sink\\)[^\\n]*pts: ([0-9]+):([0-9]+):([0-9.]+)");
    double first = -1;
    double last = -1;
    for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), frame); it != std::sregex_iterator(); ++it) {
        double t = std::stod((*it)[1]) * 3600 + std::stod((*it)[2]) * 60 + std::stod((*it)[3]);
        if (first < 0) first = t;
        last = t;
    }
    if (first >= 0) r.played = last - first + 1 / kFps;
    return r;
}

struct player_row {
    const char* player;  // the program that must be installed
    const char* play;    // "/vqplay.m3u8" (HLS session) or "/vqplay" (transport-stream session)
};

std::ostream& operator<<(std::ostream& out, const player_row& row) { return out << row.player << " " << row.play; }

// The daemon and the suite's origin, started once per suite.
class ProxyRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        origin_ = std::make_unique<vqtest::OriginProcess>();
        daemon_ = std::make_unique<vqtest::DaemonProcess>(kDaemon, 0, testing::TempDir() + "vqplayers");
    }
    static void TearDownTestSuite() {
        daemon_.reset();
        origin_.reset();
    }
    void SetUp() override { ASSERT_TRUE(daemon_->serving()) << "vqproxy does not answer on 8081\n" << daemon_->log(); }

    static std::string proxied(const std::string& play, const std::string& stream) {
        return "http://127.0.0.1:8081" + play + "?url=" + velquor::proxy::percent_encode(stream);
    }

    static std::unique_ptr<vqtest::OriginProcess> origin_;
    static std::unique_ptr<vqtest::DaemonProcess> daemon_;
};
std::unique_ptr<vqtest::OriginProcess> ProxyRoad::origin_;
std::unique_ptr<vqtest::DaemonProcess> ProxyRoad::daemon_;

class Players : public ProxyRoad, public ::testing::WithParamInterface<player_row> {
protected:
    // The transport stream announces no duration: ffprobe is asked only of the HLS session.
    static play_result play_with(const player_row& row, const std::string& url) {
        const std::string player = row.player;
        if (player == "mpv") return play_mpv(url);
        if (player == "gst-launch-1.0") return play_gst(url, std::string(row.play) == "/vqplay.m3u8");
        return play_ffmpeg(url, std::string(row.play) == "/vqplay.m3u8");
    }
};

// A programme of two 10 s chunks plays to its end with its true duration, without an error, through either
// session. Through the transport-stream session every chunk is asked of the origin once: a player that took the
// end for a broken connection would reconnect, and each reconnect is a new session. (Through the HLS session
// players may open the address more than once while they probe it.)
TEST_P(Players, VodPlaysToItsEndWithItsDuration) {
    const player_row row = GetParam();
    if (!installed(row.player)) GTEST_SKIP() << row.player << " is not installed";
    const double programme = 2 * kChunkSeconds;
    const std::size_t since = origin_->log().size();
    play_result r = play_with(row, proxied(row.play, origin_->url("/vod/ch1.m3u8?bands=400.800&chunk=1&end=2")));

    EXPECT_EQ(r.exit_status, 0) << r.output;
    EXPECT_NEAR(r.played, programme, kChunkSeconds / 2) << r.output;
    if (r.announced >= 0 && std::string(row.play) == "/vqplay.m3u8") {
        EXPECT_NEAR(r.announced, programme, kChunkSeconds) << r.output;
    }
    for (const char* error : {"Input/output error", "prematurely", "econnect", "ERROR"})
        EXPECT_EQ(r.output.find(error), std::string::npos) << error << "\n" << r.output;
    if (std::string(row.play) != "/vqplay") return;
    std::map<std::string, int> asked;
    for (const auto& entry : origin_->log(since))
        if (entry["kind"] == "chunk") ++asked[entry["params"]["chunk"].get<std::string>()];
    EXPECT_EQ(asked["1"], 1) << r.output;
    EXPECT_EQ(asked["2"], 1) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Sessions, Players,
                         ::testing::Values(player_row{"ffmpeg", "/vqplay.m3u8"}, player_row{"mpv", "/vqplay.m3u8"},
                                           player_row{"gst-launch-1.0", "/vqplay.m3u8"},
                                           player_row{"gst-launch-1.0", "/vqplay"}));

// The transport-stream reply is framed (chunked on HTTP/1.1), so players take the programme's end for its end:
// mpv and ffmpeg end once without reconnecting. (The second opening once seen with ffmpeg was this test's own
// ffprobe, which now reads only the HLS session.)
INSTANTIATE_TEST_SUITE_P(TransportStreamFraming, Players,
                         ::testing::Values(player_row{"mpv", "/vqplay"}, player_row{"ffmpeg", "/vqplay"}));

using ProxyDaemon = ProxyRoad;

TEST_F(ProxyDaemon, HelpAndVersionPrintAndExitUnknownOptionsAreRefusedWithTheUsage) {
    struct row {
        const char* args;
        int status;
        std::vector<const char*> shown;
    } rows[] = {
        {"--help", 0, {"Usage: vqproxy", "/vqplay.m3u8?url=", "bands"}},
        {"-h", 0, {"Usage: vqproxy"}},
        {"--version", 0, {"vqproxy 3.3.196\n"}},
        {"-V", 0, {"vqproxy 3.3.196\n"}},
        {"--port=9000", 2, {"unknown option or argument '--port=9000'", "Usage: vqproxy"}},
        {"--port", 2, {"'--port' needs a port number", "Usage: vqproxy"}},
        {"--port 0", 2, {"'0'", "Usage: vqproxy"}},
        {"--port 65536", 2, {"'65536'", "Usage: vqproxy"}},
        {"--port 80x", 2, {"'80x'", "Usage: vqproxy"}},
        {"--port -1", 2, {"'-1'", "Usage: vqproxy"}},
        {"--port 9000 extra", 2, {"'extra'", "Usage: vqproxy"}},
        {"--help extra", 2, {"'extra'", "Usage: vqproxy"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args);
        int status = -1;
        // Ten seconds: a command line that started a second daemon would be killed there and report -1.
        std::string out = run_shell(quoted(kDaemon) + " " + r.args, 10, &status);
        EXPECT_EQ(status, r.status) << out;
        for (const char* text : r.shown) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        EXPECT_EQ(out.find("Start proxy"), std::string::npos) << out;
    }
}

// A second daemon on a port of its own runs beside the one on 8081: each answers on its port, and the second
// one's stream goes through it.
TEST_F(ProxyDaemon, PortOptionRunsASecondDaemonBesideTheFirst) {
    const int port = vqtest::freePort();
    vqtest::DaemonProcess second(kDaemon, port, testing::TempDir() + "vqplayers");
    ASSERT_TRUE(second.serving()) << second.log();
    EXPECT_TRUE(proxy_answers(8081));
    const std::string stream = origin_->url("/vod/ch1.m3u8?bands=400&chunk=1&end=1");
    auto master = vqtest::httpGet(port, "/vqplay.m3u8?url=" + velquor::proxy::percent_encode(stream), vqtest::patience(10s));
    EXPECT_EQ(master.status, 200);
    EXPECT_NE(master.body.find("vqplaylist.m3u8"), std::string::npos) << master.body;
    EXPECT_NE(second.log().find("Listen port:      " + std::to_string(port)), std::string::npos) << second.log();
}

// What one player made of a live stream: the media time it read or showed against the wall clock.
struct live_result {
    double start = -1;   // wall seconds from its start to its first picture
    double media = 0;    // media seconds from its first picture to its last
    double behind = 0;   // the most the media fell behind the wall clock since the first picture
    std::size_t skips = 0;  // lines that report a chunk skipped or expired from the playlist
    std::string output;     // its last lines
};

struct live_row {
    const char* player;  // "ffmpeg-re", "mpv" or "playbin"
    int chunk_seconds;
};

std::ostream& operator<<(std::ostream& out, const live_row& row) {
    return out << row.player << " " << row.chunk_seconds << " s chunks";
}

// Runs the player on a live address until it has played `seconds` of media (or the wall clock is well past
// that), stamping every line it prints with the wall clock as it comes.
live_result play_live(const std::string& player, const std::string& url, double seconds) {
    std::string line;
    std::regex media;
    if (player == "ffmpeg-re") {
        line = "ffmpeg -hide_banner -nostdin -v verbose -re -i " + quoted(url) +
               " -map 0:v:0 -f null -progress pipe:1 -stats_period 0.25 -";
        media = std::regex("^out_time_us=([0-9]+)");
    } else if (player == "mpv") {
        const std::string script = testing::TempDir() + "vqplayers-position.lua";
        std::ofstream(script) << "mp.add_periodic_timer(0.25, function()\n"
                                 "  local v = mp.get_property_number('time-pos')\n"
                                 "  if v then io.stdout:write('pos=' .. tostring(v * 1000000) .. '\\n'); io.stdout:flush() end\n"
                                 "end)\n";
        line = "mpv --no-config --vo=null --ao=null --msg-level=all=warn,ffmpeg=v --script=" + quoted(script) + " " +
               quoted(url);
        media = std::regex("^pos=([0-9]+)");
    } else {
        line = "gst-launch-1.0 -v playbin uri=" + quoted(url) +
               " video-sink='fakesink name=vsink sync=true silent=false' audio-sink='fakesink sync=true'";
        media = std::regex("\\(vsink:sink\\)[^\\n]*pts: ([0-9]+):([0-9]+):([0-9]+)\\.([0-9]+)");
    }
    live_result r;
    vqtest::ChildProcess child({"sh", "-c", line + " 2>&1"}, {}, true);
    const auto began = std::chrono::steady_clock::now();
    const auto seconds_since = [](std::chrono::steady_clock::time_point from) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    };
    std::optional<std::pair<std::chrono::steady_clock::time_point, double>> first;
    std::vector<std::string> last_lines;
    while (r.media < seconds && seconds_since(began) < seconds + vqtest::patienceSeconds(60.0)) {
        const auto got = child.readLine(std::chrono::seconds(5));
        if (!got) {
            if (child.waitExit(std::chrono::milliseconds(0))) break;
            continue;
        }
        last_lines.push_back(*got);
        if (last_lines.size() > 20) last_lines.erase(last_lines.begin());
        if (std::regex_search(*got, std::regex("skipping|expired", std::regex::icase))) ++r.skips;
        std::smatch m;
        if (!std::regex_search(*got, m, media)) continue;
        const double t = m.size() == 2 ? std::stod(m[1]) / 1e6
                                       : std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]) +
                                             std::stod("0." + m[4].str());
        const auto now = std::chrono::steady_clock::now();
        if (!first) {
            first.emplace(now, t);
            r.start = std::chrono::duration<double>(now - began).count();
            continue;
        }
        r.media = std::max(r.media, t - first->second);
        r.behind = std::max(r.behind, seconds_since(first->first) - (t - first->second));
    }
    for (const auto& text : last_lines) r.output += text + "\n";
    return r;
}

class LivePlayers : public ProxyRoad, public ::testing::WithParamInterface<live_row> {};

// A live stream through the HLS session, as a person watches it: the player keeps to its clock for a minute
// from its first picture, and the media it shows keeps up with that clock (no stall: it falls behind by no
// more than the output's own granularity) and skips no chunk. On 2 s chunks a first playlist that gave 10 s
// made ffmpeg wait 10 s before it read the playlist again and skip the chunks the window had dropped meanwhile
// (8 s behind, one chunk skipped), and a start at the live chunk alone left GStreamer's playbin 3 s behind;
// mpv plays 10 s chunks. The other players and chunk lengths are measured by bench/live_players.py (README
// gives the figures).
TEST_P(LivePlayers, PlayALiveStreamForAMinuteAtRealTime) {
    const live_row row = GetParam();
    const std::string program = std::string(row.player) == "playbin"     ? "gst-launch-1.0"
                                : std::string(row.player) == "ffmpeg-re" ? "ffmpeg"
                                                                         : row.player;
    if (!installed(program)) GTEST_SKIP() << program << " is not installed";
    vqtest::OriginProcess origin({"--chunk-duration", std::to_string(row.chunk_seconds)});
    const live_result r =
        play_live(row.player, proxied("/vqplay.m3u8", origin.url("/live/ch1.m3u8?bands=400.800")), 60.0);
    ASSERT_GE(r.start, 0) << r.output << daemon_->log();
    EXPECT_LT(r.start, vqtest::patienceSeconds(10.0)) << r.output;
    EXPECT_GE(r.media, 60.0) << r.output;
    EXPECT_LE(r.behind, vqtest::patienceSeconds(1.0)) << r.output;
    EXPECT_EQ(r.skips, 0u) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Live, LivePlayers,
                         ::testing::Values(live_row{"ffmpeg-re", 2}, live_row{"playbin", 2}, live_row{"mpv", 10}));

// The origin dies while the player waits for the programme's second chunk. The session gives the chunk up after
// its retries (error 101, about 20 s) and the waiting request is answered, so the player ends instead of
// waiting for ever. ffmpeg asks for a chunk again after its 404: that too is a 404 at once, where it used to
// be taken for a seek that started the downloads over (and the wait again, without end).
// The origin is stopped only once the player has asked the daemon for the second chunk, so the first one has
// reached it whole however slowly the machine runs (the session asks the origin for both chunks at once).
TEST_F(ProxyDaemon, DeadOriginEndsTheHlsPlayerWithinTheSessionsLimits) {
    auto origin = std::make_unique<vqtest::OriginProcess>(std::vector<std::string>{"--fault", "stall=head&chunks=2-9"});
    const std::string url = proxied("/vqplay.m3u8", origin->url("/vod/ch1.m3u8?bands=400&chunk=1&end=4"));
    const std::size_t logged = daemon_->log().size();
    auto player = std::async(std::launch::async, [&] {
        int status = -1;
        return run_shell("ffmpeg -hide_banner -nostdin -v error -i " + quoted(url) +
                             " -map 0:v:0 -f null -progress pipe:1 -",
                         180, &status);
    });
    ASSERT_TRUE(vqtest::waitFor([&] {
        return daemon_->log().find("Chunk request (num = 1)", logged) != std::string::npos;
    }, 60s)) << daemon_->log().substr(logged);
    origin.reset();
    const auto died = std::chrono::steady_clock::now();
    ASSERT_EQ(player.wait_for(vqtest::patience(60s)), std::future_status::ready) << "the player still waits a minute on";
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - died).count();
    EXPECT_LT(waited, 45.0);
    const std::string out = player.get();
    EXPECT_EQ(last_value(out, "frame"), kChunkSeconds * kFps) << out;  // the first chunk, all of it
}

}  // namespace
