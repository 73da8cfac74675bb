// The player's events as the page receives them, with the scripted movie player
// moved through its states: each case starts a fresh app whose page named its
// event function, plays its steps and compares the events that reached the page.
#include "app_harness.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace velquor;
using platform::FinishReason;
using platform::PlayerState;
namespace bits = platform::load_bits;
using Events = std::vector<std::string>;

namespace {

// Two addresses that differ only in their file, so that playing the second while the first is
// loaded counts as switching streams; each goes through escapeQuery before it is put into the play
// command's argument field.
const std::string kPlay = "objc:*play:*" + vqtest::escapeQuery("http://tv.example/a.m3u8");
const std::string kPlayOther = "objc:*play:*" + vqtest::escapeQuery("http://tv.example/b.m3u8");

// Fixture for the tests that follow one app through several steps. Like the table test, it starts
// each test on a fresh harness whose page has already named its event function.
struct PlayerEvents : ::testing::Test {
    vqtest::AppHarness h;
    void SetUp() override {
        // Nobody listens at port 1; the page's load fails, which does not matter here.
        h.start(vqtest::AppHarness::info("127.0.0.1:1"));
        // Registers "onPlayer" as the page's event function before any step runs, so every later
        // report from the player has a function to reach.
        h.page("objc:*set:*event:*onPlayer");
    }
};

// Each row runs in its own harness, started the same way as the fixture's, so events and player
// state from one case never carry into the next.
TEST(PlayerEventTable, EachPlayerReportReachesThePageAsItsEvent) {
    struct Case {
        const char* what;
        // Setup runs before the scripts are cleared, so whatever it sends is not expected. In
        // "pause and resume", for example, the first play's own "playing:0" and "buffering:0" are
        // left out, and only pause and resume are compared.
        std::function<void(vqtest::AppHarness&)> setup;  // before the events are counted
        std::function<void(vqtest::AppHarness&)> steps;
        // The expected events in order, as "name:value" strings read back from the scripts the
        // page evaluated.
        Events events;
    } cases[] = {
        {"a stream starts before it can play through, then can, then stalls", nullptr,
         [](vqtest::AppHarness& h) {
             h.page(kPlay);
             // After the play has sent "playing:0" and "buffering:0", playthroughOK raises
             // buffering to 100 and stalled brings it back to 0. These are four events in all.
             h.player().setLoadBits(bits::playable | bits::playthroughOK);
             h.player().setLoadBits(bits::playable | bits::stalled);
         },
         {"playing:0", "buffering:0", "buffering:100", "buffering:0"}},
        {"a stream that can play through at once", [](vqtest::AppHarness& h) {
             // Here the bits are set before anything plays, so the play reports "playing:0" alone,
             // with no buffering event, unlike the first case.
             h.player().setLoadBits(bits::playable | bits::playthroughOK);
         },
         [](vqtest::AppHarness& h) { h.page(kPlay); }, {"playing:0"}},
        {"pause and resume", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) {
             h.page("objc:*pause:*");
             // A play command with no address resumes the paused stream and reports playing and
             // then buffering, as a fresh play does.
             h.page("objc:*play:*");
         },
         {"paused:0", "playing:0", "buffering:0"}},
        {"interrupted and seeking states send nothing", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) {
             // The three states are set one after another, and the expected list is empty: none of
             // them reaches the page.
             for (auto s : {PlayerState::interrupted, PlayerState::seekingForward, PlayerState::seekingBackward})
                 h.player().setState(s);
         },
         {}},
        {"the picture comes and goes", nullptr,
         [](vqtest::AppHarness& h) {
             // The picture's arrival and loss map to "ready:1" and "ready:0" and need no stream to
             // be playing.
             h.player().setPicture(true);
             h.player().setPicture(false);
         },
         {"ready:1", "ready:0"}},
        {"a stream that ends by itself", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) { h.player().finishPlayback(FinishReason::playbackEnded); },
         {"stopped:0", "end_reached:0"}},
        {"a stream that fails", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) { h.player().finishPlayback(FinishReason::playbackError, "no route"); },
         {"stopped:0", "encountered_error:0"}},
        {"the page stops the stream", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) { h.page("objc:*stop"); }, {"stopped:0"}},
        {"the page switches streams", [](vqtest::AppHarness& h) { h.page(kPlay); },
         [](vqtest::AppHarness& h) { h.page(kPlayOther); }, {"stopped:0", "playing:0", "buffering:0"}},
        {"an address that is no URL gives the player nothing to play", nullptr,
         [](vqtest::AppHarness& h) { h.page("objc:*play:*" + vqtest::escapeQuery("no address at all")); },
         {"encountered_error:0"}},
        {"a duration, then durations that are no numbers", nullptr,
         [](vqtest::AppHarness& h) {
             // A finite duration goes to the page with six decimals. NaN and infinity each go as
             // "length_changed:0.000000" and are not dropped.
             h.player().setDuration(600);
             h.player().setDuration(std::numeric_limits<double>::quiet_NaN());
             h.player().setDuration(std::numeric_limits<double>::infinity());
         },
         {"length_changed:600.000000", "length_changed:0.000000", "length_changed:0.000000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vqtest::AppHarness h;
        h.start(vqtest::AppHarness::info("127.0.0.1:1"));
        h.page("objc:*set:*event:*onPlayer");
        // Setup is optional. Rows with nullptr start from a page on which nothing plays.
        if (c.setup) c.setup(h);
        // This clear is what separates the setup's events from the ones compared below.
        h.web().clearEvaluatedScripts();
        c.steps(h);
        // playerEvents() holds only the events evaluated since the clear, in their order.
        EXPECT_EQ(h.playerEvents(), c.events);
    }
}

TEST_F(PlayerEvents, FailuresAreLoggedWithTheirReasonOnly) {
    h.page(kPlay);
    // The error text goes only to the console log. The second failure, with no text, must produce
    // the other log line.
    h.player().finishPlayback(FinishReason::playbackError, "no route to host");
    h.page(kPlay);
    h.player().finishPlayback(FinishReason::playbackError);
    // Both failures happen in one harness, so both log lines are looked for in the same log.
    std::string log = h.consoleLog();
    EXPECT_NE(log.find("playback failed with error description: no route to host"), std::string::npos);
    EXPECT_NE(log.find("playback failed without any given reason"), std::string::npos);
    // The page hears only that an error happened.
    for (const auto& script : h.web().evaluatedScripts()) EXPECT_EQ(script.find("no route"), std::string::npos);
}

TEST_F(PlayerEvents, StopFlagHoldsFromAStopUntilTheNextPlaying) {
    h.page(kPlay);
    // A stream that is playing leaves the stop flag down.
    EXPECT_FALSE(h.screen->mStop());
    h.page("objc:*stop");
    // The stop command raises mStop before the player finishes.
    EXPECT_TRUE(h.screen->mStop());
    // A finish while stopped is no end of stream...
    h.player().finishPlayback(FinishReason::playbackEnded);
    EXPECT_EQ(h.playerEvents().back(), "stopped:0");
    // ...but once the next stream plays, its end is one.
    h.page(kPlayOther);
    EXPECT_FALSE(h.screen->mStop());
    h.player().finishPlayback(FinishReason::playbackEnded);
    EXPECT_EQ(h.playerEvents().back(), "end_reached:0");
    // The picture report also sets mReady on the screen, the flag behind the page's "ready:1".
    h.player().setPicture(true);
    EXPECT_TRUE(h.screen->mReady());
}

TEST_F(PlayerEvents, SeeksStayInsideTheStreamAndAnnounceBuffering) {
    auto& player = h.player();
    h.page(kPlay);
    // The 600-second duration bounds every seek in the table below.
    player.setDuration(600);
    // A seek as the page's command, paired with the position the player must reach.
    struct Seek {
        const char* command;
        double position;
    } seeks[] = {
        {"objc:*set:*relativePosition:*0.5", 300},  {"objc:*set:*timePosition:*12.5", 12.5},
        {"objc:*set:*timePosition:*900", 600},      {"objc:*set:*timePosition:*-3", 0},
        {"objc:*set:*relativePosition:*2", 600},    {"objc:*set:*timePosition:*abc", 0},
        {"objc:*set:*relativePosition:*0.25", 150},
    };
    // Worked through for duration 600: a relative 0.5 gives 300. Time 900 is held at 600 and -3 at
    // 0. A relative 2 would be 1200 and is held at 600. "abc" reads as 0. A relative 0.25 gives
    // 150.
    for (const auto& s : seeks) {
        // Cleared for each seek, so every seek is seen to send exactly one "buffering:0".
        h.web().clearEvaluatedScripts();
        h.page(s.command);
        EXPECT_DOUBLE_EQ(player.position(), s.position) << s.command;
        EXPECT_EQ(h.playerEvents(), Events{"buffering:0"}) << s.command;
    }
    // A stream whose duration is unknown is only kept from going below 0.
    player.setDuration(0);
    // With a duration of 0, only the lower bound applies, so 75 stays 75.
    h.page("objc:*set:*timePosition:*75");
    EXPECT_DOUBLE_EQ(player.position(), 75);
    player.setDuration(std::numeric_limits<double>::quiet_NaN());
    // With a NaN duration, a relative seek lands at 0, and the page's duration query reads
    // "0.000000".
    h.page("objc:*set:*relativePosition:*0.5");
    EXPECT_DOUBLE_EQ(player.position(), 0);
    EXPECT_EQ(h.page("objc:*get:*duration"), std::vector<std::string>{"ios_result=\"0.000000\";"});

    // A file source seeks without the buffering event.
    player.setDuration(600);
    // For a file source the seek still moves the position, but the expected event list is empty.
    player.setSourceKind(platform::SourceKind::file);
    h.web().clearEvaluatedScripts();
    h.page("objc:*set:*timePosition:*30");
    EXPECT_DOUBLE_EQ(player.position(), 30);
    EXPECT_EQ(h.playerEvents(), Events{});
}

}  // namespace
