// The page's player road end to end: the app with the GStreamer movie player
// (fake sinks that keep to the clock, so playback takes real time), the real
// streaming proxy on port 8081 and the test origin's VOD streams of 10-second
// chunks. These tests hold the "port8081" resource lock.
#include "app_harness.hpp"

#include "platform/gst_movie_player.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/origin_process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

using namespace velquor;
using Events = std::vector<std::string>;

namespace {

constexpr int kProxyPort = 8081;

struct PlayerRoad : ::testing::Test {
    static vqtest::OriginProcess* origin;
    // Programmes lie before the live number (chunks past it are not there yet);
    // 61 keeps chunk n on media chunk n - 1.
    static void SetUpTestSuite() { origin = new vqtest::OriginProcess({"--live-base", "61"}); }
    static void TearDownTestSuite() {
        delete origin;
        origin = nullptr;
    }

    app::CProxyControl proxy;
    vqtest::AppHarness h;

    void SetUp() override {
        std::string why;
        if (!platform::GstMoviePlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
        ASSERT_TRUE(vqtest::waitFor([] { return !vqtest::portListening(kProxyPort); }))
            << "port 8081 is taken by someone else";
        h.proxy = &proxy;
        h.systemClock = true;
        h.playerMaker = [](platform::Application& a) -> std::unique_ptr<platform::MoviePlayer> {
            return std::make_unique<platform::GstMoviePlayer>(a.notifications(), a.mainLoopPtr());
        };
        // Nobody listens at port 1: the middleware page does not load, which does
        // not matter here; the test plays the page's part.
        h.start(vqtest::AppHarness::info("127.0.0.1:1"));
        h.page("objc:*set:*event:*onPlayer");
    }
    void TearDown() override {
        if (!h.app) return;
        h.app->enterBackground();
        h.app->terminate();  // stops the proxy
    }

    // A VOD stream of chunks first..last, marked for the proxy: the app's rule
    // sends it through 8081.
    static std::string vod(int first = 1, int last = 1) {
        return origin->url("/vod/ch1.m3u8?bands=400.800.1600&chunk=" + std::to_string(first) +
                           "&end=" + std::to_string(last) + "&proxy=1");
    }
    void play(const std::string& address) { h.page("objc:*play:*" + vqtest::escapeQuery(address)); }

    platform::MoviePlayer& player() { return *h.screen->moviePlayer(); }
    bool received(const std::string& event) {
        auto all = h.playerEvents();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    bool receivedStartingWith(const std::string& prefix) {
        for (const auto& e : h.playerEvents())
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // Runs the app's main loop until cond holds (real time limit); a tick every
    // 50 ms has the condition looked at while nothing else happens.
    bool runUntil(const std::function<bool()>& cond, int seconds = 30) {
        auto tick = h.app->mainLoop().schedule(platform::seconds(0.05), platform::seconds(0.05),
                                               [](platform::Timer&) {});
        bool met = h.app->mainLoop().runUntil(cond, std::chrono::seconds(seconds));
        tick->cancel();
        return met;
    }
    std::string events() {
        std::string text;
        for (const auto& e : h.playerEvents()) text += e + " ";
        return text;
    }
};
vqtest::OriginProcess* PlayerRoad::origin = nullptr;

TEST_F(PlayerRoad, ProxiedVodStreamPlaysToItsEndWithItsEventsAndSubtitles) {
    // Positions count from the stream's first clock reference; the cues lie well
    // inside the programme's 10 s.
    const std::string srt =
        "\xEF\xBB\xBF" "1\r\n00:00:00,500 --> 00:00:02,000\r\nfirst\r\n\r\n"
        "2\r\n00:00:03,000 --> 00:00:04,000\r\nsecond\r\n\r\n"
        "3\r\n00:00:05,000 --> 00:00:06,000\r\nthird";
    vqtest::LoopbackServer subtitles([&](const vqtest::LoopbackRequest&) {
        vqtest::LoopbackReply reply;
        reply.bytes = vqtest::makeReply(200, srt, {"Content-Type: application/x-subrip"});
        return reply;
    });

    play(vod());
    h.page("objc:*set:*subtitles:*" + vqtest::escapeQuery(subtitles.baseUrl() + "/film.srt"));
    struct Sample {
        double position;
        std::string text;
    };
    std::vector<Sample> samples;
    auto label = h.screen->playerSubtitles()->subtitleLabel();
    ASSERT_TRUE(label);
    bool ended = runUntil([&] {
        samples.push_back({player().position(), label->text});
        return received("end_reached:0") || receivedStartingWith("encountered_error");
    });
    ASSERT_TRUE(ended) << events();

    auto all = h.playerEvents();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "playing:0") << events();
    EXPECT_TRUE(received("buffering:100")) << events();
    EXPECT_TRUE(received("ready:1")) << events();
    EXPECT_FALSE(receivedStartingWith("encountered_error")) << events();
    EXPECT_EQ(all.back(), "end_reached:0") << events();
    bool length = false;
    for (const auto& e : all)
        if (e.compare(0, 15, "length_changed:") == 0) length |= std::stod(e.substr(15)) > 0;
    EXPECT_TRUE(length) << events();
    // It played the whole programme in real time.
    EXPECT_GT(player().position(), 9.0);

    // Every text the label showed belongs to the playback time it showed at (a
    // refresh comes every half second), and every cue was shown.
    struct Cue {
        const char* text;
        double from, to;
    } cues[] = {{"first", 0.5, 2.0}, {"second", 3.0, 4.0}, {"third", 5.0, 6.0}};
    std::set<std::string> shown;
    bool gapShown = false;
    for (const auto& s : samples) {
        if (s.text.empty()) {
            gapShown |= s.position > 2.6 && s.position < 2.9;
            continue;
        }
        shown.insert(s.text);
        const Cue* cue = nullptr;
        for (const auto& c : cues)
            if (s.text == c.text) cue = &c;
        ASSERT_NE(cue, nullptr) << s.text;
        EXPECT_GE(s.position, cue->from - 0.05) << s.text;
        EXPECT_LE(s.position, cue->to + 0.6) << s.text;
    }
    EXPECT_EQ(shown, (std::set<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(gapShown);
    EXPECT_EQ(subtitles.requestCount(), 1u);
}

TEST_F(PlayerRoad, StopSendsStoppedAndNoEndOfStream) {
    play(vod());
    ASSERT_TRUE(runUntil([&] { return received("buffering:100") && player().position() > 0.5; })) << events();
    h.page("objc:*stop");
    EXPECT_TRUE(received("stopped:0")) << events();
    EXPECT_EQ(player().source(), "");
    // The stream would have gone on for seconds; nothing of it comes any more.
    size_t count = h.playerEvents().size();
    runUntil([] { return false; }, 2);
    EXPECT_EQ(h.playerEvents().size(), count) << events();
    EXPECT_FALSE(received("end_reached:0")) << events();
    EXPECT_FALSE(receivedStartingWith("encountered_error")) << events();
}

TEST_F(PlayerRoad, AddressThatCannotPlaySendsAnError) {
    play("http://127.0.0.1:9/nothing-here.m3u8");  // nobody listens at port 9
    ASSERT_TRUE(runUntil([&] { return receivedStartingWith("encountered_error"); })) << events();
    EXPECT_EQ(h.playerEvents().back(), "encountered_error:0");
    EXPECT_FALSE(received("end_reached:0")) << events();
    EXPECT_EQ(player().playerState(), platform::PlayerState::stopped);
}

TEST_F(PlayerRoad, RelativeSeekMovesTheRealPlaybackTime) {
    play(vod(1, 4));
    ASSERT_TRUE(runUntil([&] { return player().duration() > 0 && player().position() > 0.8; })) << events();
    double before = player().position();
    // Into the last of four 10 s chunks, past what the proxy fetched ahead, as a
    // share of the duration that the player knows.
    double duration = player().duration();
    ASSERT_GT(duration, 39.0);
    ASSERT_LT(duration, 41.0);
    char share[32];
    std::snprintf(share, sizeof share, "%.6f", 33.0 / duration);
    double target = std::atof(share) * duration;
    h.web().clearEvaluatedScripts();
    h.page(std::string("objc:*set:*relativePosition:*") + share);
    EXPECT_EQ(h.playerEvents(), Events{"buffering:0"});

    // The playback time jumps: it never passes the stretch it skipped, and
    // goes on playing from the target.
    std::vector<double> positions;
    ASSERT_TRUE(runUntil([&] {
        positions.push_back(player().position());
        return positions.back() > target + 0.5;
    })) << events();
    for (double p : positions) {
        EXPECT_FALSE(p > before + 0.6 && p < target - 0.1) << p;
    }
}

}  // namespace
