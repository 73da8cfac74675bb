// Launch, activation and termination against real files under a temporary home.
#include "app_harness.hpp"

#include "platform/log.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

using namespace velquor;

namespace {

// Builds the path of a file in the Documents folder of the harness's temporary home, where the
// tests read and write console.log.
std::string documents(const vqtest::AppHarness& h, const char* name) {
    return (h.home.path() / "Documents" / name).string();
}

// At launch a log over the limit goes; one at the limit stays, and once the
// run's first line took it past the limit, the next cuts it to its newest lines.
TEST(Launch, ConsoleLogAtTheLimitIsKeptAndBeyondItReplaced) {
    // 3145728 bytes is the log limit: a log of exactly that size is kept at launch, and one byte
    // more is replaced.
    struct Case {
        std::uintmax_t size;
        bool kept;
    } cases[] = {{3145728, true}, {3145729, false}};
    for (const auto& c : cases) {
        vqtest::AppHarness h;
        h.make(vqtest::AppHarness::info("127.0.0.1:1"));
        // The two marker lines take 37 bytes: 16 for "the oldest line\n" and 21 for "\nthe newest
        // old line\n". The filler fills the rest, so the file is exactly c.size bytes.
        const std::string old = "the oldest line\n" + std::string(c.size - 37, 'x') + "\nthe newest old line\n";
        ASSERT_EQ(old.size(), c.size);
        vqtest::writeFile(documents(h, "console.log"), old);
        h.app->launch();
        platform::log("first line of this run");
        platform::log("second line of this run");
        std::string log = h.consoleLog();
        // The oldest line goes in both cases. A replaced log loses it at launch. A kept log loses
        // it when the run's first line takes it past the limit and the next line cuts it to its
        // newest lines.
        EXPECT_EQ(log.find("the oldest line"), std::string::npos) << c.size;
        EXPECT_EQ(log.find("the newest old line") != std::string::npos, c.kept) << c.size;
        EXPECT_NE(log.find("first line of this run"), std::string::npos);
        // In either case the log ends under the limit.
        EXPECT_LT(log.size(), 3145728u) << c.size;
    }
}

// While the app runs the log never grows far past the limit: at the limit it
// keeps its newest half, from a line's start, under a line that says so, and
// every line of the run's last part is there, whole.
TEST(Launch, ConsoleLogStaysUnderTheLimitWhileTheAppRuns) {
    vqtest::AppHarness h;
    h.make(vqtest::AppHarness::info("127.0.0.1:1"));
    h.app->launch();
    const std::string filler(1000, 'y');
    // There are 8000 lines of about 1010 bytes each, roughly 8 MB, so the log passes the limit
    // more than once and is trimmed repeatedly.
    for (int i = 0; i < 8000; ++i) platform::log("line %d %s", i, filler.c_str());
    // A raw write to standard error reaches the same file and must still be there after the trims.
    std::fprintf(stderr, "a write beside the platform log\n");
    std::fflush(stderr);
    platform::log("the last line");
    const std::string log = h.consoleLog();
    // The 2048 bytes of slack allow the log to be one line past the limit before it is cut.
    EXPECT_LE(log.size(), 3145728u + 2048u);
    EXPECT_GE(log.size(), 3145728u / 2);
    // The trim notice must start right after the first "] " in the log, and the next check puts
    // that inside the first line.
    EXPECT_EQ(log.find("[console] the log passed 3145728 bytes: its oldest "), log.find("] [console]") + 2);
    EXPECT_LT(log.find("] [console]"), log.find('\n'));
    // The first line of the run must have been cut away.
    EXPECT_EQ(log.find("line 0 "), std::string::npos);
    for (const char* whole : {"line 7999 ", "a write beside the platform log", "the last line"})
        EXPECT_NE(log.find(whole), std::string::npos) << whole;
    // Every line after the first is one of the run's, whole.
    std::size_t lines = 0;
    // The scan starts at the first newline, so the notice line is skipped. On the last line, next
    // is npos and substr takes the text up to the end.
    for (auto at = log.find('\n'); at + 1 < log.size(); at = log.find('\n', at + 1)) {
        const auto next = log.find('\n', at + 1);
        const std::string line = log.substr(at + 1, next - at - 1);
        if (line.find(" line ") != std::string::npos) {
            ++lines;
            // Each run line must end with the full 1000-byte filler. This shows the kept half
            // begins at the start of a line and no line was split.
            EXPECT_EQ(line.substr(line.size() - 1000), filler) << line.substr(0, 80);
        }
    }
    // Half the limit, about 1.5 MB, at about 1010 bytes a line, is over 1500 lines, so more than
    // 1000 must be found.
    EXPECT_GT(lines, 1000u);
}

TEST(Launch, TwoLaunchesAppendTheSecondRunAfterTheFirst) {
    vqtest::AppHarness h;
    h.make(vqtest::AppHarness::info("127.0.0.1:1"));
    h.app->launch();
    platform::log("run one");
    // Destroying the first app and launching a new one on the same home must append to the log,
    // not truncate it.
    h.app.reset();
    h.make(vqtest::AppHarness::info("127.0.0.1:1"));
    h.app->launch();
    platform::log("run two");
    // Writes of standard error that do not go through the platform log land there too.
    std::fprintf(stderr, "raw stderr line\n");
    std::fflush(stderr);
    std::string log = h.consoleLog();
    auto one = log.find("run one"), two = log.find("run two"), raw = log.find("raw stderr line");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_LT(two, raw);
}

TEST(Launch, ALogThatCannotBeOpenedLeavesStandardErrorWhereItWas) {
    vqtest::AppHarness h;
    vqtest::TempDir elsewhere;
    auto before = elsewhere.path() / "stderr.log";
    // Standard error is sent to a file outside the home, so the test can read what stays on the
    // old stream.
    h.stderrGuard.redirectTo(before);
    h.make(vqtest::AppHarness::info("127.0.0.1:1"));
    // A folder at the log's path makes opening the log fail.
    std::filesystem::create_directories(documents(h, "console.log"));  // a folder in the way
    h.app->launch();
    platform::log("still here");
    std::string text = vqtest::readAll(before);
    // The failure is reported on the previous standard error, and logging goes on there.
    EXPECT_NE(text.find("could not be opened"), std::string::npos);
    EXPECT_NE(text.find("still here"), std::string::npos);
}

TEST(Launch, HidesTheStatusBarAndRegistersTheUserAgentWithoutStoringIt) {
    vqtest::AppHarness h;
    h.make(vqtest::AppHarness::info("127.0.0.1:1"));
    EXPECT_FALSE(h.app->statusBarConcealed());
    EXPECT_TRUE(h.app->launch());
    EXPECT_TRUE(h.app->statusBarConcealed());
    EXPECT_EQ(h.app->defaults().string("UserAgent"), "vqplayer/ios");
    h.app->defaults().save();
    // The user agent is registered only as a fallback, so saving writes no defaults file.
    EXPECT_FALSE(std::filesystem::exists(h.app->defaults().file()));
}

struct Activation : ::testing::Test {
    vqtest::AppHarness h;
    void SetUp() override { h.start(vqtest::AppHarness::info("127.0.0.1:1")); }
    platform::MoviePlayer& player() { return *h.screen->moviePlayer(); }
};

TEST_F(Activation, EveryActivationStartsTheProxyAndTerminationStopsIt) {
    // After SetUp, the recorder already holds one "start".
    EXPECT_EQ(h.recording.calls, std::vector<std::string>{"start"});
    h.app->resignActive();
    h.app->becomeActive();
    h.app->terminate();
    // Resigning records nothing. Becoming active starts the proxy again, and terminating stops it.
    EXPECT_EQ(h.recording.calls, (std::vector<std::string>{"start", "start", "stop"}));
}

TEST_F(Activation, PlayingStreamIsPausedAndResumed) {
    // A page navigation with a percent-escaped stream address makes the player play that address.
    h.page("objc:*play:*http%3A%2F%2Ftv.example%2Flive.m3u8%3Fproxy%3D1");
    std::string content = player().source();
    h.app->resignActive();
    EXPECT_EQ(player().playerState(), platform::PlayerState::paused);
    // On resigning, the screen saves the source that was playing.
    EXPECT_EQ(h.screen->saved_playing_url(), content);
    h.app->becomeActive();
    EXPECT_EQ(player().playerState(), platform::PlayerState::playing);
    EXPECT_EQ(player().source(), content);
}

TEST_F(Activation, SavedAddressPlaysAgainUnchangedWhenThePlayerWasStopped) {
    h.page("objc:*play:*http%3A%2F%2Ftv.example%2Flive.m3u8%3Fproxy%3D1");
    std::string content = player().source();
    h.app->resignActive();
    // The player is stopped while inactive, but the saved address still plays again on activation.
    player().stop();
    h.app->becomeActive();
    EXPECT_EQ(player().source(), content);
    EXPECT_EQ(player().playerState(), platform::PlayerState::playing);
}

TEST_F(Activation, NothingPlaysWhenNothingWasPlayingAndFullScreenIsAnnounced) {
    h.app->resignActive();
    // Nothing was playing, so no address is saved.
    EXPECT_FALSE(h.screen->saved_playing_url());
    h.page("objc:*set:*fullScreen:*1");
    // Scripts are cleared after the full-screen flag is set, so only the scripts run on activation
    // are compared.
    h.web().clearEvaluatedScripts();
    h.app->becomeActive();
    EXPECT_EQ(player().source(), "");
    EXPECT_EQ(h.web().evaluatedScripts(), std::vector<std::string>{"toggleFullScreen();"});
}

}  // namespace
