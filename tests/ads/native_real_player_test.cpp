// The native view on the real GStreamer clip player with clip A made by ffmpeg
// (6 s, 640 x 360) and the system clock: the first draw in the app's window,
// the poster's fade, the inline play with its marks in order, the end told to
// the app, the sound reaching the pipeline, and the background ending it.
#include "ads/presentation/zlv_video.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/view_dump.hpp"
#include "support/clip_media.hpp"
#include "support/time_budget.hpp"

#include "native_fixture.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace pf = velquor::platform;
using velquor::ads::ZelvaroNativeAdView;
using nlohmann::json;

namespace {

struct NativeRealRoad : vqtest::ClipMediaTest<pf::GstClipPlayer> {
    void SetUp() override {
        ClipMediaTest::SetUp();
        if (setUpStopped()) return;
        // Passes empty JSON objects for both settings, so the fixture runs on the system clock and
        // the play's timing is wall time; the watchdog ticks come from the real preroll limit.
        f = std::make_unique<adstest::NativeFixture>(json::object(), json::object(),
                                                     std::make_shared<pf::SystemClock>(),
                                                     adstest::realWatchdogTicks(vqtest::realPrerollLimitSeconds()));
        auto loop = f->a.app->mainLoopPtr();
        // The maker captures only the loop pointer, so each player the view asks for is a real
        // clip player that runs on this app's main loop.
        f->a.app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
        f->a.app->setMediaDurationProbe(vqtest::realMediaDuration);
        // Copies clip A over asset 3 of the ad and of its video child, replacing any file already
        // there; the tests call make() only after this, so the view finds the clip when it is
        // built.
        for (auto asset : {f->ad->getAsset(3), f->ad->getChild(velquor::ads::ZLVAd::kVideoSlot)->getAsset(3)})
            std::filesystem::copy_file(media->path() / "a.mp4", asset->contentPath(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    // Runs the app's main loop until `done` holds or the patience-scaled budget runs out, and
    // returns whether `done` was reached.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        return f->a.app->mainLoop().runUntil(done, vqtest::patience(pf::seconds(seconds)));
    }
    // Null when the view has no player or its player is not a GstClipPlayer, since dynamic_cast of
    // a null or foreign pointer gives null.
    pf::GstClipPlayer* gst() const { return dynamic_cast<pf::GstClipPlayer*>(f->view->player().get()); }

    std::unique_ptr<adstest::NativeFixture> f;
};

// The dump is taken right after adding the view, before any loop turn, so it shows the view as
// first drawn.
TEST_F(NativeRealRoad, PlaysInlineFromItsFirstDrawWithItsMarksInOrder) {
    auto& v = f->make();
    EXPECT_NEAR(v.videoDuration(), 6.0, 0.1);
    f->appRoot->view()->addChild(f->view);
    const std::string dump = pf::dumpViewTree(*f->appRoot->view());
    // The 320x220 view splits into the 320x180 video area and a 40-high button below it at y 180
    // (180 + 40 = 220); the player layer and the top-right button stay hidden until the play
    // starts.
    EXPECT_NE(dump.find("native-ad-view 0,0 320x220"), std::string::npos) << dump;
    EXPECT_NE(dump.find("view 0,0 320x180"), std::string::npos) << dump;
    EXPECT_NE(dump.find("button 0,180 320x40"), std::string::npos) << dump;
    EXPECT_NE(dump.find("player-layer 0,0 320x180 hidden"), std::string::npos) << dump;
    EXPECT_NE(dump.find("button 280,0 40x30 hidden"), std::string::npos) << dump;
    EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0);

    // The time from the first draw to kPlaying must be at least 0.95 s, so the play waits for the
    // poster's fade instead of starting at once.
    const auto drawn = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return v.state() == ZelvaroNativeAdView::kPlaying; }, 5));
    const double fade = std::chrono::duration<double>(std::chrono::steady_clock::now() - drawn).count();
    EXPECT_GE(fade, 0.95);
    // When playing begins, Start is the only event so far, the ad counts as expired and the app
    // has heard only "started".
    EXPECT_EQ(f->events(), std::vector<std::string>{"ZLVEventNativeVideoStart"});
    EXPECT_TRUE(f->sessionPlaying());
    EXPECT_TRUE(f->ad->expired());
    EXPECT_EQ(f->heard, std::vector<std::string>{"started"});
    ASSERT_NE(gst(), nullptr);
    // The volume reaches the pipeline on a later loop turn, so the test waits for a positive value
    // before checking that it is 0.05.
    EXPECT_TRUE(runUntil([&] { return gst()->pipelineVolume() > 0; }, 5));
    EXPECT_NEAR(gst()->pipelineVolume(), 0.05, 1e-6);

    // The 6 s clip gets 15 s of patience to finish; the four marks and Complete must arrive in
    // this order.
    ASSERT_TRUE(runUntil([&] { return f->heardCount("finished") > 0; }, 15));
    EXPECT_EQ(f->events(), (std::vector<std::string>{"ZLVEventNativeVideoStart", "ZLVEventNativeVideoFirstQuartile",
                                                     "ZLVEventNativeVideoMidPoint", "ZLVEventNativeVideoThirdQuartile",
                                                     "ZLVEventNativeVideoComplete"}));
    EXPECT_EQ(f->heard.back(), "finished-info inline shown zn");
    // After the end the view is done, the poster is fully opaque again and the view has let go of
    // its player.
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);
    EXPECT_DOUBLE_EQ(v.posterView()->opacity, 1.0);
    EXPECT_EQ(v.player(), nullptr);
}

TEST_F(NativeRealRoad, MuteReachesThePipelineAndTheBackgroundEndsThePlayOnce) {
    auto& v = f->make();
    f->appRoot->view()->addChild(f->view);
    ASSERT_TRUE(runUntil([&] { return v.state() == ZelvaroNativeAdView::kPlaying; }, 5));
    auto player = v.player();
    // The tap sets the view's muted flag and tells the app at once; the pipeline follows on a
    // later turn, so its state is polled.
    v.muteButton()->simulateTap();
    EXPECT_TRUE(v.muted());
    EXPECT_EQ(f->heard.back(), "muted yes");
    EXPECT_TRUE(runUntil([&] { return gst() && gst()->pipelineMuted(); }, 5));
    v.setMuted(false);
    EXPECT_TRUE(runUntil([&] { return gst() && !gst()->pipelineMuted(); }, 5));
    // Muting and then unmuting each give exactly one event.
    EXPECT_EQ(f->count("ZLVEventSoundMute"), 1u);
    EXPECT_EQ(f->count("ZLVEventSoundUnmute"), 1u);

    // Going to the background ends the play within the call, with a single inline finish and the
    // view in kDone.
    f->a.app->enterBackground();
    EXPECT_EQ(f->heardCount("finished-info inline"), 1u);
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);
    // The player taken before the mute is polled until its rate is 0, which shows that the
    // background also stopped the pipeline.
    EXPECT_TRUE(runUntil([&] { return player->rate() == 0.0; }, 5));
    f->a.app->enterForeground();
    f->a.app->becomeActive();
    v.resume();
    // Runs the loop for half a second with a condition that never holds, so any late resume would
    // have time to show up; none may, and the play finishes only once.
    runUntil([] { return false; }, 0.5);
    EXPECT_EQ(f->count("ZLVEventVideoResumed"), 0u);
    EXPECT_EQ(f->heardCount("finished"), 1u);
}

TEST_F(NativeRealRoad, ATapHandsOverToTheFullScreenPlayAtTheInlinePosition) {
    auto& v = f->make();
    f->appRoot->view()->addChild(f->view);
    ASSERT_TRUE(runUntil([&] { return v.state() == ZelvaroNativeAdView::kPlaying; }, 5));
    // Waits for at least 2 s of inline play so the hand-over position is well inside the clip.
    ASSERT_TRUE(runUntil([&] { return v.player() && v.player()->currentTime() >= 2.0; }, 8));
    const double inlineAt = v.player()->currentTime();
    // One tap expands the play: one Expanded event, the app hears "expanded" after "started", and
    // the inline view is done.
    EXPECT_EQ(v.playButton()->simulateTap(), 1);
    EXPECT_EQ(f->count("ZLVEventVideoExpanded"), 1u);
    EXPECT_EQ(f->heard, (std::vector<std::string>{"started", "expanded"}));
    EXPECT_EQ(v.state(), ZelvaroNativeAdView::kDone);

    auto video = std::dynamic_pointer_cast<velquor::ads::ZLVVideo>(f->ad->getChild(velquor::ads::ZLVAd::kVideoSlot));
    ASSERT_NE(video, nullptr);
    std::uint64_t frames = 0;
    double firstPosition = -1;
    // Every 10 ms, records the highest frame count of the full-screen player and its position the
    // first time it reports ready.
    auto watch = f->a.app->mainLoop().schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        if (auto p = video->player()) {
            frames = std::max(frames, p->framesRendered());
            if (firstPosition < 0 && p->status() == pf::ClipStatus::ready) firstPosition = p->currentTime();
        }
    });
    ASSERT_TRUE(runUntil([&] { return f->heardCount("finished") > 0; }, 15));
    watch->cancel();
    // The full-screen play starts near the whole second of the inline position: inline at 2.37 s
    // gives trunc 2.0, and the first ready position must lie within 0.3 of that.
    EXPECT_NEAR(firstPosition, std::trunc(inlineAt), 0.3);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(f->heard.back(), "finished-info expanded shown zn");
    EXPECT_EQ(f->count("ZLVEventVideoStart"), 0u);  // the inline start was the start
    // Marks only past the position the play started from.
    EXPECT_EQ(f->count("ZLVEventVideoFirstQuartile"), 0u);
    // Of a 6 s clip the marks fall at 1.5 s, 3 s and 4.5 s; starting at 2 s or later leaves only
    // the mid point, the third quartile and Complete to report.
    EXPECT_EQ(f->count("ZLVEventVideoMidPoint"), 1u);
    EXPECT_EQ(f->count("ZLVEventVideoThirdQuartile"), 1u);
    EXPECT_EQ(f->count("ZLVEventVideoComplete"), 1u);
    // The only finish the app hears is the expanded one; the inline play reports none of its own.
    EXPECT_EQ(f->heardCount("finished-info inline"), 0u);
}

}  // namespace
