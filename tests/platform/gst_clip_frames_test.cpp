// The GStreamer clip player's pictures on a real clip made with ffmpeg whose
// colours tell where and when a picture was taken (headless fake sinks that keep
// to the clock: the 2 s clip plays in real time, every wait bounded).
#include "platform/gst_clip_player.hpp"
#include "support/clip_media.hpp"
#include "support/files.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velquor::platform;
using vqtest::ClipColour;

namespace {

// A picture's pixel (0x00RRGGBB) near a colour of the clip (its encoding
// moves colours by a few steps).
bool near(std::uint32_t px, ClipColour c, int tolerance = 24) {
    const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    return std::abs(r - c.r) <= tolerance && std::abs(g - c.g) <= tolerance && std::abs(b - c.b) <= tolerance;
}

struct GstClipFrames : ::testing::Test {
    static vqtest::TempDir* media;
    static void SetUpTestSuite() {
        media = new vqtest::TempDir("vqframes");
        vqtest::makeColourClip(media->path() / "colours.mp4");
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    static std::string clip() { return (media->path() / "colours.mp4").string(); }

    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<SystemClock>());
    std::unique_ptr<GstClipPlayer> player;

    void SetUp() override {
        std::string why;
        if (!GstClipPlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
        ASSERT_TRUE(std::filesystem::exists(clip())) << "ffmpeg made no clip";
        loop->bindToCurrentThread();
        GstPlayerOptions options;
        options.prerollLimitSeconds = vqtest::patienceSeconds(options.prerollLimitSeconds);
        player = std::make_unique<GstClipPlayer>(loop, options);
    }
    void TearDown() override { player.reset(); }

    bool runUntil(const std::function<bool()>& cond, double secs = 10) {
        auto tick = loop->schedule(seconds(0.01), seconds(0.01), [](Timer&) {});
        bool met = loop->runUntil(cond, vqtest::patience(seconds(secs)));
        tick->cancel();
        return met;
    }
    bool showsLeftAndRight(const std::shared_ptr<const VideoFrame>& f) {
        return f && near(f->at(80, 90), vqtest::kClipLeft) && near(f->at(240, 90), vqtest::kClipRight);
    }
    bool showsLater(const std::shared_ptr<const VideoFrame>& f) {
        return f && near(f->at(80, 90), vqtest::kClipLater) && near(f->at(240, 90), vqtest::kClipLater);
    }
};
vqtest::TempDir* GstClipFrames::media = nullptr;

TEST_F(GstClipFrames, KeepsTheNewestPictureFromThePrerollToTheEndOnTheMainThread) {
    int heard = 0;
    bool onMain = true;
    const int token = player->addFrameObserver([&] {
        ++heard;
        onMain &= loop->isCurrent();
    });
    int ends = 0;
    player->setEndObserver([&] { ++ends; });
    player->open(clip());
    // The paused player's first picture, before any play.
    ASSERT_TRUE(runUntil([&] { return player->currentFrame() != nullptr; }));
    auto first = player->currentFrame();
    EXPECT_EQ(first->width, 320);
    EXPECT_EQ(first->height, 180);
    EXPECT_DOUBLE_EQ(first->pixelAspect, 1.0);
    EXPECT_TRUE(showsLeftAndRight(first)) << std::hex << first->at(80, 90) << " " << first->at(240, 90);

    player->play();
    ASSERT_TRUE(runUntil([&] { return ends == 1; }));
    ASSERT_TRUE(runUntil([&] { return showsLater(player->currentFrame()); }));
    EXPECT_GT(player->currentFrame()->sequence, first->sequence);
    EXPECT_GE(heard, 10);  // pictures came all along, not only at the start and the end
    EXPECT_TRUE(onMain);
    // The sink still counts every picture.
    EXPECT_NEAR(static_cast<double>(player->framesRendered()), 50, 3);

    player->removeFrameObserver(token);
    EXPECT_EQ(player->currentFrame(), nullptr);
    player->open("");
    EXPECT_EQ(player->currentFrame(), nullptr);
}

TEST_F(GstClipFrames, UnwatchedMakesNoPicturesAndAWatcherGetsThePausedOneAndThoseOfSeeks) {
    player->open(clip());
    ASSERT_TRUE(runUntil([&] { return player->status() == ClipStatus::ready; })) << player->failure();
    EXPECT_EQ(player->currentFrame(), nullptr);

    int heard = 0;
    player->addFrameObserver([&] { ++heard; });
    // Paused: no buffer comes, the sink's picture is copied.
    ASSERT_TRUE(runUntil([&] { return player->currentFrame() != nullptr; }));
    EXPECT_TRUE(showsLeftAndRight(player->currentFrame()));

    // A seek while paused shows the picture there.
    player->seek(1.5);
    ASSERT_TRUE(runUntil([&] { return showsLater(player->currentFrame()); }));
    EXPECT_EQ(player->rate(), 0.0);
    player->seek(0.2);
    ASSERT_TRUE(runUntil([&] { return showsLeftAndRight(player->currentFrame()); }));
    EXPECT_GE(heard, 3);
}

}  // namespace
