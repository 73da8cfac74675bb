// The ad video inside a whole play (the ad's start, its actions and stop): what
// the app hears for each way the video ends, the skip button with and without
// the reward warning, and the warning going with its play.
#include "ads/presentation/zlv_video.hpp"

#include "video_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Skip button settings shared by these tests. The delay of 2 means the button is unhidden at the
// first tick past position 2.0, which is 2.125 on the 0.125 s ticks used here.
json skipButton() {
    return {{"enabled", true}, {"delay", 2}, {"width", 40}, {"height", 30}, {"scale", 1}};
}

// dynamic_pointer_cast gives null when the skip slot is empty or holds another type, so callers
// that dereference the result rely on skip_video being enabled in the fixture's dictionary.
std::shared_ptr<ZLVSkipVideoButton> skipOf(const adstest::VideoFixture& f) {
    return std::dynamic_pointer_cast<ZLVSkipVideoButton>(f.video->getChild(ZLVVideo::kSkipSlot));
}

}  // namespace

// Each row gets a fresh fixture with its own file size and probed duration, then runs its script
// after the start. Every way of ending must leave the ad expired and in state 1; the rows differ
// only in what the app hears last and whether a completion was queued.
TEST(ZLVVideoPlay, HowTheVideoEndsDecidesWhatTheAppHears) {
    struct Row {
        const char* name;
        std::int64_t size;
        double probed;
        std::function<void(adstest::VideoFixture&)> run;
        const char* finished;
        bool complete;
    };
    const std::vector<Row> rows = {
        {"corrupted file", 19999, 30, [](adstest::VideoFixture&) {}, "finished notShown zv", false},
        {"invalid duration", 600000, 32.0, [](adstest::VideoFixture&) {}, "finished notShown zv", false},
        {"never ready", 600000, 30,
         [](adstest::VideoFixture& f) {
             // The player is never set ready, so every one of these ticks counts as frozen, and
             // the default watchdog fires on the 21st. Nothing was played, so the app hears
             // notShown.
             for (int i = 0; i < 21; ++i) f.adTickAt(0);
         },
         "finished notShown zv", false},
        {"frozen after playing", 600000, 30,
         [](adstest::VideoFixture& f) {
             f.player->setStatus(pf::ClipStatus::ready);
             // The move from 0 to 1.0 clears the watchdog, and the 21 frozen ticks after it fire
             // it. Because the video had already played, the attempt counts as shown.
             f.adTickAt(1.0);
             for (int i = 0; i < 21; ++i) f.adTickAt(1.0);
         },
         "finished shown zv", false},
        {"played to its end", 600000, 30,
         [](adstest::VideoFixture& f) {
             f.player->setStatus(pf::ClipStatus::ready);
             // 29.9 is within 0.5 s of the 30 s end, so the end of the item that follows is a
             // completion and not a cancel. runMain then delivers the work the end queued.
             f.adTickAt(29.9);
             f.player->finish();
             f.runMain();
         },
         "finished shown zv", true},
    };
    for (const auto& r : rows) {
        adstest::VideoFixture f(json::object(), r.size);
        // The fixture's probe lambda reads probed through this at the moment it is called, so
        // setting it after construction still governs the file check made at the start.
        f.probed = r.probed;
        f.startPlay();
        r.run(f);
        // An ASSERT inside the loop stops the whole test at the first row that heard nothing, so
        // later rows go unchecked.
        ASSERT_FALSE(f.heard.empty()) << r.name;
        EXPECT_EQ(f.heard.back(), r.finished) << r.name;
        EXPECT_EQ(f.count("ZLVEventVideoComplete"), r.complete ? 1u : 0u) << r.name;
        EXPECT_TRUE(f.ad->expired()) << r.name;
        EXPECT_EQ(f.ad->state(), 1) << r.name;
    }
}

TEST(ZLVVideoPlay, SkipWithoutRewardSkipsAtOnce) {
    adstest::VideoFixture f(json{{"skip_video", skipButton()}});
    ASSERT_TRUE(f.startPlay(false));
    f.player->setStatus(pf::ClipStatus::ready);
    f.adTickAt(2.125);
    // The 2.125 tick unhides the button, but it is still fading in, and a tap during the fade does
    // nothing.
    auto button = skipOf(f)->button();
    ASSERT_FALSE(button->hidden);
    EXPECT_EQ(button->simulateTap(), 0);  // still transparent
    pf::advanceAndRun(*f.a.clock, f.a.app->mainLoop(), pf::seconds(0.6));  // the fade runs out
    EXPECT_EQ(button->opacity, 1.0);
    EXPECT_EQ(button->simulateTap(), 1);
    // The skip ends the play through work posted to the main loop, so the loop must run before the
    // last delegate call is read. With no reward, no alert is raised.
    f.runMain();
    EXPECT_EQ(f.count("ZLVEventAdSkip"), 1u);
    EXPECT_EQ(f.a.app->alerts().count(), 0u);
    EXPECT_EQ(f.heard.back(), "finished shown zv");
}

TEST(ZLVVideoPlay, RewardWarningGetRewardResumesFromTheWholeSecond) {
    adstest::VideoFixture f(json{{"skip_video", skipButton()}});
    ASSERT_TRUE(f.startPlay(true));
    f.player->setStatus(pf::ClipStatus::ready);
    // The push happens at 4.7; Get Reward later resumes from the whole second below it, 4.0.
    f.adTickAt(4.7);
    // Calling buttonPushed directly avoids waiting for the fade-in. In a reward play, the push
    // raises the warning instead of skipping and pauses the video with a lock.
    skipOf(f)->buttonPushed();
    auto& alerts = f.a.app->alerts();
    ASSERT_EQ(alerts.count(), 1u);
    const auto shown = alerts.shown().at(0);
    EXPECT_EQ(shown.title, "Alert!");
    EXPECT_EQ(shown.message, "You will not receive your reward if you skip the video(s)!");
    ASSERT_EQ(shown.actions.size(), 2u);
    EXPECT_EQ(shown.actions[0].title, "Get Reward");
    EXPECT_EQ(shown.actions[1].title, "Skip Video");
    EXPECT_EQ(f.video->desiredState(), 2);
    EXPECT_TRUE(f.video->pauseLocked());
    f.ad->resumeAd();  // the app coming back while the warning is up: nothing
    EXPECT_EQ(f.video->desiredState(), 2);
    // press(0, 0) presses the first alert's first action, Get Reward. It lifts the lock, seeks to
    // 4.0, plays at rate 1 and queues no skip.
    ASSERT_TRUE(alerts.press(0, 0));
    EXPECT_EQ(f.video->desiredState(), 1);
    EXPECT_EQ(f.player->lastSeek, 4.0);
    EXPECT_EQ(f.player->rate(), 1.0);
    EXPECT_EQ(f.count("ZLVEventAdSkip"), 0u);
}

TEST(ZLVVideoPlay, RewardWarningSkipVideoSkips) {
    adstest::VideoFixture f(json{{"skip_video", skipButton()}});
    ASSERT_TRUE(f.startPlay(true));
    f.player->setStatus(pf::ClipStatus::ready);
    f.adTickAt(3.0);
    skipOf(f)->buttonPushed();
    // The second action, Skip Video, ends the play with a skip, just as a tap does without reward.
    ASSERT_TRUE(f.a.app->alerts().press(0, 1));
    f.runMain();
    EXPECT_EQ(f.count("ZLVEventAdSkip"), 1u);
    EXPECT_EQ(f.heard.back(), "finished shown zv");
}

TEST(ZLVVideoPlay, NoWarningOnceTheFirstViewIsComplete) {
    adstest::VideoFixture f(json{{"skip_video", skipButton()}});
    ASSERT_TRUE(f.startPlay(true));
    f.player->setStatus(pf::ClipStatus::ready);
    f.adTickAt(3.0);
    // play() is copied into a local, so the changed flag reaches the ad only through setPlay.
    ZLVAdPlay play = f.ad->play();
    play.completedFirstView = true;
    f.ad->setPlay(play);
    // With completedFirstView set, the push skips at once, even in a reward play.
    skipOf(f)->buttonPushed();
    f.runMain();
    EXPECT_EQ(f.a.app->alerts().count(), 0u);
    EXPECT_EQ(f.count("ZLVEventAdSkip"), 1u);
}

// The warning's buttons belong to the play that raised it: when that play
// ends, the warning goes, and a later play of the ad is not touched by it.
TEST(ZLVVideoPlay, WarningGoesWithItsPlay) {
    adstest::VideoFixture f(json{{"skip_video", skipButton()}});
    ASSERT_TRUE(f.startPlay(true));
    f.player->setStatus(pf::ClipStatus::ready);
    f.adTickAt(3.0);
    skipOf(f)->buttonPushed();
    auto& alerts = f.a.app->alerts();
    ASSERT_TRUE(alerts.isUp(0));
    // Cancelling ends the play while the warning is up. Since the play had reached 3.0, the app
    // hears shown. The alert is then taken down, a late press on it returns false, and no skip is
    // queued.
    f.ad->cancelAd();
    f.runMain();
    EXPECT_EQ(f.heard.back(), "finished shown zv");
    EXPECT_FALSE(alerts.isUp(0));
    EXPECT_FALSE(alerts.press(0, 1));
    EXPECT_EQ(f.count("ZLVEventAdSkip"), 0u);
}
