// The clip players' shared behaviour on the scripted player and the manual
// clock (time observers, status and end observers, audio settings), and the
// player's view as a hole in the drawn views.
#include "platform/clip_player.hpp"
#include "platform/view_snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velquor::platform;

namespace {

// statuses records each status the player reports, and ends counts how many times the end observer
// is called.
struct ScriptedClip : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = RunLoop::create(clock);
    ScriptedClipPlayer player{loop};
    std::vector<ClipStatus> statuses;
    int ends = 0;

    void SetUp() override {
        loop->bindToCurrentThread();
        player.setStatusObserver([this](ClipStatus s) { statuses.push_back(s); });
        player.setEndObserver([this] { ++ends; });
    }
    // Moves the manual clock forward and runs the loop, so timers that fall due in that span fire.
    void advance(double s) { advanceAndRun(*clock, *loop, seconds(s)); }
};

TEST_F(ScriptedClip, PlaysOnlyOnceReadyAndTimeObserversHearOnlyWhilePlaying) {
    player.open("/ads/a.mp4");
    std::vector<double> heard;
    // Fires every 0.5 seconds of the manual clock, but only while the player is actually playing.
    int token = player.addTimeObserver(seconds(0.5), [&](double t) { heard.push_back(t); });
    player.play();
    // The play request is kept until the status becomes ready.
    EXPECT_EQ(player.rate(), 0.0);  // not ready yet
    player.setTime(0.25);
    advance(1.0);
    EXPECT_TRUE(heard.empty());

    player.setStatus(ClipStatus::ready);
    EXPECT_EQ(player.rate(), 1.0);  // the waiting play goes on
    player.setTime(1.5);
    advance(1.0);
    // Two ticks in one second. The scripted time does not move with the clock, so both report the
    // 1.5 that was set.
    EXPECT_EQ(heard, (std::vector<double>{1.5, 1.5}));

    player.pause();
    advance(1.0);
    EXPECT_EQ(heard.size(), 2u);
    player.play();
    player.removeTimeObserver(token);
    advance(1.0);
    EXPECT_EQ(heard.size(), 2u);
    // With its last observer removed, the player leaves no timer on the loop.
    EXPECT_EQ(loop->timerCount(), 0u);

    player.finish();
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_EQ(ends, 1);
    // Neither play, pause nor finish reports a status: ready is the only status change heard.
    EXPECT_EQ(statuses, (std::vector<ClipStatus>{ClipStatus::ready}));
}

TEST_F(ScriptedClip, FailureIsKeptUntilTheNextOpenAndSettingsAreClamped) {
    player.open("/ads/b.mp4");
    player.setStatus(ClipStatus::failed, "truncated");
    EXPECT_EQ(player.failure(), "truncated");
    player.open("/ads/a.mp4");
    // A new open resets the status to unknown and clears the failure text, and the observer hears
    // the reset.
    EXPECT_EQ(player.status(), ClipStatus::unknown);
    EXPECT_EQ(player.failure(), "");
    EXPECT_EQ(statuses, (std::vector<ClipStatus>{ClipStatus::failed, ClipStatus::unknown}));

    // Negative and NaN seek targets are clamped to 0.
    player.seek(-3);
    EXPECT_EQ(player.currentTime(), 0.0);
    player.seek(NAN);
    EXPECT_EQ(player.currentTime(), 0.0);
    // Volume is clamped to the range 0 to 1, and NaN becomes 0.
    for (auto [given, kept] : {std::pair<double, double>{0.05, 0.05}, {1.5, 1.0}, {-1, 0}, {NAN, 0}}) {
        player.setVolume(given);
        EXPECT_EQ(player.volume(), kept) << given;
    }
}

TEST_F(ScriptedClip, AnObserverMayDropThePlayerTimersWithIt) {
    auto owned = std::make_unique<ScriptedClipPlayer>(loop);
    owned->open("/ads/a.mp4");
    owned->setStatus(ClipStatus::ready);
    owned->play();
    owned->addTimeObserver(seconds(0.25), [](double) {});
    EXPECT_EQ(loop->timerCount(), 1u);
    // The player still has an active time observer when it is destroyed. Its timer must leave the
    // loop with it rather than fire into freed memory.
    owned.reset();  // its timers go with it
    advance(1.0);
    EXPECT_EQ(loop->timerCount(), 0u);
}

TEST(PlayerLayer, IsAHoleWithItsChildrenDrawnOverThePicture) {
    auto loop = RunLoop::create(std::make_shared<ManualClock>());
    loop->bindToCurrentThread();  // the layer and its player belong to the main thread
    auto root = std::make_shared<View>();
    root->setFrame(Rect::make(0, 0, 40, 40));
    root->background = Color{1, 0, 0, 1};
    auto layer = std::make_shared<PlayerLayerView>();
    layer->setFrame(Rect::make(0, 0, 40, 20));
    layer->background = Color::black();
    root->addChild(layer);
    auto ring = std::make_shared<View>();
    ring->setFrame(Rect::make(0, 10, 10, 10));
    ring->background = Color{0, 0, 1, 1};
    layer->addChild(ring);

    Snapshot s = snapshotView(*root);
    // Alpha 0 despite the black background: the layer leaves a transparent hole where the video
    // picture goes.
    EXPECT_EQ(s.pixel(30, 5).a, 0);   // the picture's place
    // The ring sits at 0,10 to 10,20 inside the layer, so this pixel is blue and drawn over the
    // hole.
    EXPECT_EQ(s.pixel(5, 15).b, 255);  // a child over it
    // The layer is 20 high, so this pixel shows the root's red.
    EXPECT_EQ(s.pixel(20, 30).r, 255);  // below the view
    layer->setPlayer(std::make_shared<ScriptedClipPlayer>(loop));
    EXPECT_NE(layer->player(), nullptr);
}

}  // namespace
