// Subtitles over the player: the page hands an SRT address (served by the
// stand-in server), the scripted player plays, and the manual clock moves the
// half-second refresh.
#include "app_harness.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using platform::PlayerState;

namespace {

const char* const kSrt =
    "1\r\n00:00:01,000 --> 00:00:04,000\r\nHello\r\n\r\n"
    "2\r\n00:00:05,000 --> 00:00:07,000\r\n  Two lines,\r\nthe second one  \r\n";

struct Subtitles : vqtest::StandInTest {

    vqtest::AppHarness h;

    void start(platform::InterfaceIdiom idiom = platform::InterfaceIdiom::pad) {
        platform::DeviceFacts facts;
        facts.idiom = idiom;
        facts.screenSize = {1280, 720};
        facts.screenScale = 2.0;
        h.start(vqtest::AppHarness::info("127.0.0.1:1"), facts);
        h.page("objc:*play:*" + vqtest::escapeQuery("http://tv.example/a.m3u8"));
    }
    // The page's "subtitles" for a file with this text.
    void load(const std::string& srt) { loadAddress(server->httpUrl("/echo?body=" + vqtest::escapeQuery(srt))); }
    // The page's "subtitles" for an address; waits until the file came (or failed).
    void loadAddress(const std::string& address) {
        h.page("objc:*set:*subtitles:*" + vqtest::escapeQuery(address));
        ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return !subtitles().loading(); }, vqtest::patience(std::chrono::seconds(10))));
    }
    app::PlayerSubtitles& subtitles() { return *h.screen->playerSubtitles(); }
    platform::Label& label() { return *subtitles().subtitleLabel(); }
    // Plays to `seconds`, then lets the refresh run once.
    std::string shownAt(double seconds) {
        h.player().setPosition(seconds);
        platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(0.5));
        return label().text;
    }
};

TEST_F(Subtitles, LabelShowsTheCueOfThePlaybackTimeEveryHalfSecond) {
    start();
    load(kSrt);
    ASSERT_TRUE(subtitles().subtitleLabel());
    // The label lies in the player's overlay view, 20 from the sides and 30
    // above the bottom, 30 high until it shows text.
    auto* overlay = h.player().view()->findTagged(platform::kPlayerOverlayTag);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(label().parent(), overlay);
    EXPECT_EQ(label().frame(), platform::Rect::make(20, 720 - 30 - 30, 1280 - 40, 30));
    EXPECT_FALSE(label().hidden);
    EXPECT_TRUE(label().font.bold);
    EXPECT_EQ(label().font.size, 40.0);
    EXPECT_EQ(label().textColor, platform::Color::white());
    EXPECT_EQ(label().background, platform::Color::clear());
    EXPECT_EQ(label().alignment, platform::TextAlignment::center);
    EXPECT_EQ(label().lines, 0);
    EXPECT_EQ(label().shadow.color, platform::Color::black());
    EXPECT_EQ(label().shadow.offset, (platform::Size{1.0, 1.0}));
    EXPECT_EQ(label().shadow.opacity, 0.9);
    EXPECT_EQ(label().shadow.radius, 1.0);
    EXPECT_TRUE(label().rasterized);
    EXPECT_EQ(label().rasterScale, 2.0);
    ASSERT_TRUE(subtitles().cues());
    EXPECT_EQ(subtitles().cues()->size(), 2u);

    // No refresh before half a second has passed.
    h.player().setPosition(2.0);
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(0.4));
    EXPECT_EQ(label().text, "");
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(0.1));
    EXPECT_EQ(label().text, "Hello");
    double height = label().textHeight(1240) + 5.0;
    EXPECT_EQ(label().frame(), platform::Rect::make(20, 720 - 30 - height, 1240, height));

    struct Moment {
        double t;
        const char* text;
    } moments[] = {{0.5, ""}, {1.0, "Hello"}, {4.0, "Hello"}, {4.5, ""},
                   {6.0, "Two lines,\nthe second one"}, {7.0, "Two lines,\nthe second one"}, {7.5, ""}};
    for (const auto& m : moments) EXPECT_EQ(shownAt(m.t), m.text) << m.t;
    // Two lines make the label higher.
    shownAt(6.0);
    EXPECT_GT(label().frame().height(), height);
}

TEST_F(Subtitles, PausingKeepsTheTextAndFinishingHidesTheLabelUntilTheNextLoad) {
    start();
    load(kSrt);
    EXPECT_EQ(shownAt(2.0), "Hello");
    h.page("objc:*pause:*");
    EXPECT_FALSE(subtitles().refreshing());
    EXPECT_EQ(shownAt(4.5), "Hello");
    h.page("objc:*play:*");
    EXPECT_TRUE(subtitles().refreshing());
    EXPECT_EQ(shownAt(4.5), "");

    EXPECT_EQ(shownAt(2.0), "Hello");
    h.player().finishPlayback(platform::FinishReason::playbackEnded);
    EXPECT_TRUE(label().hidden);
    EXPECT_FALSE(subtitles().refreshing());

    // The next stream's subtitles show the label again and replace every cue.
    h.page("objc:*play:*" + vqtest::escapeQuery("http://tv.example/b.m3u8"));
    load("9\n00:00:01,000 --> 00:00:03,000\nnext film\n");
    EXPECT_FALSE(label().hidden);
    EXPECT_EQ(subtitles().cues()->size(), 1u);
    EXPECT_EQ(shownAt(2.0), "next film");
    EXPECT_EQ(shownAt(6.0), "");
}

TEST_F(Subtitles, EachPlayerObservesOnceHoweverOftenItLoads) {
    start();
    auto& center = h.app->notifications();
    namespace names = platform::player_notifications;
    size_t state = center.observerCount(names::kStateChanged);
    size_t finished = center.observerCount(names::kFinished);
    for (int i = 0; i < 3; ++i) load(kSrt);
    EXPECT_EQ(center.observerCount(names::kStateChanged), state + 1);
    EXPECT_EQ(center.observerCount(names::kFinished), finished + 1);
    EXPECT_EQ(shownAt(2.0), "Hello");
}

TEST_F(Subtitles, FilesComeWhileTheLoopGoesOnAndANewerLoadWins) {
    start();
    // The stand-in holds this file for a second: the navigation returns at once.
    h.page("objc:*set:*subtitles:*" + vqtest::escapeQuery(server->httpUrl("/slow?seconds=1")));
    EXPECT_TRUE(subtitles().loading());
    EXPECT_FALSE(subtitles().cues());
    EXPECT_FALSE(label().hidden);
    // A newer load replaces it; the older one's answer never lands.
    load(kSrt);
    EXPECT_EQ(shownAt(2.0), "Hello");
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return h.app->urlLoader().runningConnections() == 0; },
                                           vqtest::patience(std::chrono::seconds(10))));
    h.app->mainLoop().runPending();
    EXPECT_EQ(shownAt(2.0), "Hello");
}

TEST_F(Subtitles, FilesThatCannotBeHadLeaveNoCues) {
    start(platform::InterfaceIdiom::phone);
    load(kSrt);
    EXPECT_EQ(label().font.size, 22.0);
    EXPECT_EQ(shownAt(2.0), "Hello");
    const std::string addresses[] = {
        server->httpUrl("/echo?status=404&body=" + vqtest::escapeQuery(kSrt)),
        server->httpUrl("/echo?body=" + vqtest::escapeQuery(std::string("1\n00:00:01,000 --> 00:00:04,000\n\xFF\xFE\n"))),
        "http://127.0.0.1:1/subtitles.srt",
        "file:///etc/passwd",
        "not an address",
    };
    for (const auto& address : addresses) {
        load(kSrt);
        loadAddress(address);
        ASSERT_TRUE(subtitles().cues()) << address;
        EXPECT_TRUE(subtitles().cues()->empty()) << address;
        EXPECT_EQ(shownAt(2.0), "") << address;
    }
}

}  // namespace
