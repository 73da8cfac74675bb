// The player's view drawing its player's newest picture: placed by the fill
// mode over black (letterboxed when aspect fit), marked for display at each new
// picture, and watching the player's pictures only while it shows that player.
#include "platform/clip_player.hpp"
#include "platform/view_snapshot.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace velquor::platform;

namespace {

constexpr std::uint32_t kRed = 0xff0000, kBlue = 0x0000ff;
const Rgba kRedPx{255, 0, 0, 255}, kBluePx{0, 0, 255, 255}, kBlackPx{0, 0, 0, 255}, kGreenPx{0, 255, 0, 255};

// A picture whose left half is red and right half blue.
std::shared_ptr<VideoFrame> halves(int width, int height, double pixelAspect = 1.0) {
    auto frame = std::make_shared<VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->pixelAspect = pixelAspect;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame->pixels.push_back(x < width / 2 ? kRed : kBlue);
    return frame;
}

bool near(Rgba got, Rgba want) {
    return std::abs(got.r - want.r) < 8 && std::abs(got.g - want.g) < 8 && std::abs(got.b - want.b) < 8 &&
           std::abs(got.a - want.a) < 8;
}

struct PlayerPicture : ::testing::Test {
    vqtest::MainThread mainThread;
    std::shared_ptr<RunLoop> loop = mainThread.loop;
    std::shared_ptr<ScriptedClipPlayer> player = std::make_shared<ScriptedClipPlayer>(loop);
    std::shared_ptr<View> root = std::make_shared<View>(Rect::make(0, 0, 40, 40));
    std::shared_ptr<PlayerLayerView> layer = std::make_shared<PlayerLayerView>();

    void SetUp() override {
        root->background = Color{0, 1, 0, 1};
        layer->setFrame(Rect::make(0, 0, 40, 40));
        // As the ad's video element makes it.
        layer->background = Color::black();
        layer->opaque = false;
        root->addChild(layer);
    }
};

TEST_F(PlayerPicture, DrawsTheNewestPicturePlacedByItsFillMode) {
    struct Case {
        const char* what;
        Fitting mode;
        double pixelAspect;
        std::vector<std::pair<Point, Rgba>> expect;
    };
    const Case cases[] = {
        // 4x2 fits as 40x20 between black bars above and below.
        {"aspect fit", Fitting::aspectFit, 1.0,
         {{{5, 20}, kRedPx}, {{35, 20}, kBluePx}, {{20, 4}, kBlackPx}, {{20, 36}, kBlackPx}}},
        // 80x40 centred: the view shows the middle, no bars.
        {"aspect fill", Fitting::aspectFill, 1.0, {{{10, 4}, kRedPx}, {{30, 36}, kBluePx}, {{2, 2}, kRedPx}}},
        {"fill", Fitting::fill, 1.0, {{{5, 3}, kRedPx}, {{35, 37}, kBluePx}}},
        // Unscaled in the middle.
        {"none", Fitting::none, 1.0, {{{18, 20}, kRedPx}, {{21, 20}, kBluePx}, {{5, 5}, kBlackPx}}},
        // Pixels half as wide as high: shown square, filling the view.
        {"aspect fit, narrow pixels", Fitting::aspectFit, 0.5, {{{5, 3}, kRedPx}, {{35, 37}, kBluePx}}},
    };
    layer->setPlayer(player);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layer->setVideoFillMode(c.mode);
        player->deliverFrame(halves(4, 2, c.pixelAspect));
        Snapshot s = snapshotView(*root);
        for (const auto& [at, want] : c.expect) {
            Rgba got = s.pixel(int(at.x), int(at.y));
            EXPECT_TRUE(near(got, want)) << "at " << at.x << "," << at.y << ": " << int(got.r) << " " << int(got.g)
                                         << " " << int(got.b) << " " << int(got.a);
        }
    }
}

TEST_F(PlayerPicture, IsAHoleUntilThereIsAPictureAndItsChildrenLieOverThePicture) {
    auto ring = std::make_shared<View>(Rect::make(0, 10, 10, 10));
    ring->background = Color{0, 0, 1, 1};
    layer->addChild(ring);
    layer->setPlayer(player);
    // Nothing drawn of its own: what lies below shows.
    EXPECT_TRUE(near(snapshotView(*root).pixel(30, 5), kGreenPx));

    player->deliverFrame(halves(4, 2));
    Snapshot s = snapshotView(*root);
    EXPECT_TRUE(near(s.pixel(30, 5), kBlackPx));
    EXPECT_TRUE(near(s.pixel(35, 20), kBluePx));
    EXPECT_TRUE(near(s.pixel(5, 15), kBluePx));  // the child

    // A new file: no picture until its first.
    player->open("/ads/b.mp4");
    EXPECT_EQ(layer->picture(), nullptr);
    EXPECT_TRUE(near(snapshotView(*root).pixel(30, 5), kGreenPx));
}

TEST_F(PlayerPicture, MarksItselfForDisplayAtEachPictureAndWatchesOnlyWhileItShowsThePlayer) {
    player->deliverFrame(halves(4, 2));
    EXPECT_EQ(player->currentFrame(), nullptr);  // nobody watches: nothing kept

    layer->setPlayer(player);
    EXPECT_TRUE(player->framesObserved());
    root->displayPass();
    ASSERT_FALSE(layer->needsDisplay());
    auto first = halves(4, 2);
    player->deliverFrame(first);
    EXPECT_TRUE(layer->needsDisplay());
    EXPECT_EQ(layer->picture(), first);

    // Another player: the first one is watched no more.
    auto other = std::make_shared<ScriptedClipPlayer>(loop);
    layer->setPlayer(other);
    EXPECT_FALSE(player->framesObserved());
    EXPECT_EQ(player->currentFrame(), nullptr);
    EXPECT_EQ(layer->picture(), nullptr);
    EXPECT_TRUE(other->framesObserved());

    // Nor when the view goes.
    layer->detachFromParent();
    layer.reset();
    EXPECT_FALSE(other->framesObserved());
}

}  // namespace
