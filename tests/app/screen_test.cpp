// The player's place on the screen: the aspect codes on views of several shapes,
// full screen, and the orientation the page forces, with the rotation it makes.
#include "app_harness.hpp"

#include "app/vq_force_controller.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using platform::Orientation;
using platform::Rect;

namespace {

platform::DeviceFacts screenOf(double width, double height) {
    platform::DeviceFacts facts;
    facts.screenSize = {width, height};
    return facts;
}

void expectNear(const Rect& actual, const Rect& expected, const std::string& what) {
    EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-6) << what;
    EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-6) << what;
    EXPECT_NEAR(actual.width(), expected.width(), 1e-6) << what;
    EXPECT_NEAR(actual.height(), expected.height(), 1e-6) << what;
}

TEST(Aspect, CodesFitTheirRatioIntoTheViewThatHoldsThePlayer) {
    struct Case {
        double width, height;
        const char* code;
        Rect frame;
    } cases[] = {
        // Wider than every ratio but 2.21:1: centred horizontally, full height.
        {1600, 600, "2", Rect::make(266.66666666666669, 0, 1066.6666666666667, 600)},
        {1600, 600, "3", Rect::make(400, 0, 800, 600)},
        {1600, 600, "4", Rect::make(500, 0, 600, 600)},
        {1600, 600, "5", Rect::make(137, 0, 1326, 600)},
        // Exactly 16:9: code 2 keeps the whole view.
        {1280, 720, "2", Rect::make(0, 0, 1280, 720)},
        {1280, 720, "3", Rect::make(160, 0, 960, 720)},
        {1280, 720, "4", Rect::make(280, 0, 720, 720)},
        {1280, 720, "5", Rect::make(0, 70.407239819004434, 1280, 579.18552036199095)},
        // Narrow (portrait): centred vertically, full width.
        {768, 1024, "2", Rect::make(0, 296, 768, 432)},
        {768, 1024, "3", Rect::make(0, 224, 768, 576)},
        {768, 1024, "4", Rect::make(0, 128, 768, 768)},
        {768, 1024, "5", Rect::make(0, 338.24434389140274, 768, 347.51131221719457)},
        // Exactly 4:3 and square.
        {1024, 768, "3", Rect::make(0, 0, 1024, 768)},
        {800, 800, "4", Rect::make(0, 0, 800, 800)},
        // Whole view: fill, aspect fit, and a code outside the table.
        {1600, 600, "0", Rect::make(0, 0, 1600, 600)},
        {768, 1024, "1", Rect::make(0, 0, 768, 1024)},
        {1600, 600, "7", Rect::make(0, 0, 1600, 600)},
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)) + " code " + c.code;
        vqtest::AppHarness h;
        h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(c.width, c.height));
        h.page("objc:*set:*aspect:*3");  // a code other than the case's, to see what changes
        h.page(std::string("objc:*set:*aspect:*") + c.code);
        auto& player = h.player();
        expectNear(player.view()->frame(), c.frame, what);
        EXPECT_EQ(player.view()->bounds().size, player.view()->frame().size) << what;
        bool known = std::string("012345").find(c.code) != std::string::npos;
        EXPECT_EQ(h.page("objc:*get:*aspect"),
                  std::vector<std::string>{std::string("ios_result=\"") + (known ? c.code : "3") + "\";"})
            << what;
        EXPECT_EQ(player.fitting(), std::string(c.code) == "1" ? platform::Fitting::aspectFit
                                                               : platform::Fitting::fill)
            << what;
    }
}

TEST(Aspect, GeometryFollowsTheHoldingViewWhenTheScreenDiffers) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(1280, 720));
    // The screen is 16:9, the view that holds the player is square.
    h.screen->view()->setFrame(Rect::make(0, 0, 720, 720));
    h.page("objc:*set:*aspect:*2");
    EXPECT_EQ(h.player().view()->frame(), Rect::make(0, 157.5, 720, 405));
}

TEST(Aspect, FullScreenAndResizePlaceThePlayer) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(1280, 720));
    auto view = h.player().view();
    EXPECT_EQ(view->frame(), Rect::make(0, 0, 1280, 720));  // the view appeared
    h.page("objc:*resize:*x:*10:*20:*320:*180:*0");
    h.page("objc:*onfs:*0");
    EXPECT_EQ(view->frame(), Rect::make(10, 20, 320, 180));
    h.page("objc:*onfs:*1");
    EXPECT_EQ(view->frame(), Rect::make(0, 0, 1280, 720));
    EXPECT_NE(h.consoleLog().find("Resize called with:10,20,320,180,0"), std::string::npos);
    // The overlay of the player follows its size.
    auto* overlay = view->findTagged(platform::kPlayerOverlayTag);
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->frame().size, (platform::Size{1280, 720}));
}

TEST(Orientation, WordsGiveTheirMasksAndPreferredOrientations) {
    struct Case {
        std::optional<std::string> word;
        unsigned mask;
        Orientation preferred;  // unknown: the current one
    } cases[] = {
        {std::string("landscape"), 24, Orientation::landscapeRight},
        {std::string("portrait"), 6, Orientation::portrait},
        {std::string("sideways"), 30, Orientation::unknown},
        {std::string(""), 30, Orientation::unknown},
        {std::nullopt, 30, Orientation::unknown},
    };
    for (const auto& c : cases) {
        std::string what = c.word.value_or("(none)");
        EXPECT_EQ(app::orientationMaskFor(c.word), c.mask) << what;
        for (auto current : {Orientation::portrait, Orientation::landscapeLeft}) {
            auto expected = c.preferred == Orientation::unknown ? current : c.preferred;
            EXPECT_EQ(app::preferredOrientationFor(c.word, current), expected) << what;
        }
        if (c.word) {
            app::VQForceController force(*c.word);
            EXPECT_EQ(force.supportedOrientations(), c.mask) << what;
        }
    }
}

TEST(Orientation, ForcingAWordRotatesOnceAndHoldsTheInterface) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(768, 1024));  // a portrait screen
    auto& window = h.app->window();
    int rotations = 0;
    auto counting = h.app->notifications().observe(platform::notifications::kOrientationChanged, nullptr,
                                                   [&](const platform::Notification&) { ++rotations; });
    h.page("objc:*set:*aspect:*2");
    h.page("objc:*set:*airplay:*1");
    ASSERT_EQ(window.orientation(), Orientation::portrait);

    h.page("objc:*set:*orientation:*landscape");
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
    EXPECT_EQ(rotations, 1);
    EXPECT_EQ(window.presentationCount(), 1u);
    EXPECT_EQ(h.screen->coveringController(), nullptr);  // shown and taken away at once
    // The screen turned with it: the page, the player (aspect 2 again) and the route button.
    EXPECT_EQ(h.screen->view()->bounds().size, (platform::Size{1024, 768}));
    EXPECT_EQ(h.screen->mWebView()->frame(), Rect::make(0, 0, 1024, 768));
    EXPECT_EQ(h.player().view()->frame(), Rect::make(0, 96, 1024, 576));
    EXPECT_EQ(h.screen->mVolumeView()->frame(), Rect::make(1024 - 50, 10, 30, 30));
    EXPECT_EQ(h.screen->supportedOrientations(), 24u);

    // The same word again shows nothing.
    h.page("objc:*set:*orientation:*landscape");
    EXPECT_EQ(window.presentationCount(), 1u);
    EXPECT_EQ(rotations, 1);
    // The device turning to portrait is refused while landscape is forced...
    window.deviceTurned(Orientation::portrait);
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
    window.deviceTurned(Orientation::landscapeLeft);
    EXPECT_EQ(window.orientation(), Orientation::landscapeLeft);

    // ...portrait holds portrait and upside down until another word comes...
    h.page("objc:*set:*orientation:*portrait");
    EXPECT_EQ(window.orientation(), Orientation::portrait);
    EXPECT_EQ(h.screen->supportedOrientations(), 6u);
    window.deviceTurned(Orientation::landscapeRight);
    EXPECT_EQ(window.orientation(), Orientation::portrait);
    window.deviceTurned(Orientation::portraitUpsideDown);
    EXPECT_EQ(window.orientation(), Orientation::portraitUpsideDown);

    // ...and any other word lets the interface follow the device again.
    h.page("objc:*set:*orientation:*free");
    EXPECT_EQ(window.orientation(), Orientation::portraitUpsideDown);
    EXPECT_EQ(h.screen->preferredOrientation(), Orientation::portraitUpsideDown);
    window.deviceTurned(Orientation::landscapeRight);
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
}

TEST(Orientation, RotationWhileAnAdIsShownLeavesThePlayerAndRouteButton) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(1280, 720));
    h.page("objc:*set:*airplay:*1");
    h.page("objc:*set:*aspect:*4");
    auto player = h.player().view()->frame();
    auto button = h.screen->mVolumeView()->frame();
    h.screen->zelvaroViewController()->setStatus("1");
    h.app->window().deviceTurned(Orientation::portrait);
    EXPECT_EQ(h.app->window().orientation(), Orientation::portrait);
    EXPECT_EQ(h.player().view()->frame(), player);
    EXPECT_EQ(h.screen->mVolumeView()->frame(), button);

    h.screen->zelvaroViewController()->setStatus("0");
    h.app->window().deviceTurned(Orientation::landscapeLeft);
    h.app->window().deviceTurned(Orientation::portrait);
    EXPECT_EQ(h.player().view()->frame(), Rect::make(0, 280, 720, 720));
    EXPECT_EQ(h.screen->mVolumeView()->frame(), Rect::make(720 - 50, 10, 30, 30));
}


// The desktop resizing the window is its rotation: the player's frame is laid
// out again under the current aspect, the route button follows, and while an
// ad is shown neither moves.
TEST(Orientation, ANewWindowSizeLaysThePlayerOutAgainAsARotationDoes) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(1280, 720));
    auto& window = h.app->window();
    h.page("objc:*set:*airplay:*1");
    h.page("objc:*set:*aspect:*3");
    window.resize(platform::Size{1200, 400});
    const double width = 400 * 1.3333333333333333;  // 4:3 of the new height, centred
    EXPECT_EQ(h.player().view()->frame(), Rect::make((1200 - width) / 2, 0, width, 400));
    EXPECT_EQ(h.screen->mVolumeView()->frame(), Rect::make(1200 - 50, 10, 30, 30));
    h.page("objc:*set:*aspect:*0");
    window.resize(platform::Size{500, 700});
    EXPECT_EQ(window.orientation(), Orientation::portrait);
    EXPECT_EQ(h.player().view()->frame(), Rect::make(0, 0, 500, 700));

    h.screen->zelvaroViewController()->setStatus("1");
    window.resize(platform::Size{800, 600});
    EXPECT_EQ(h.player().view()->frame(), Rect::make(0, 0, 500, 700));
    EXPECT_EQ(h.screen->mVolumeView()->frame(), Rect::make(500 - 50, 10, 30, 30));
}

// A new size while an ad is shown reaches the player once the ad has ended: the
// page comes back to a picture laid out for the window as it is now. An ad over
// which the window came back to its old size leaves the page's own frame.
TEST(Orientation, TheSizeTheWindowTookDuringAnAdLaysThePlayerOutWhenTheAdEnds) {
    vqtest::AppHarness h;
    h.start(vqtest::AppHarness::info("127.0.0.1:1"), screenOf(1280, 720));
    auto& window = h.app->window();
    auto& bridge = *h.screen->zelvaroViewController();
    h.page("objc:*set:*airplay:*1");
    h.page("objc:*set:*aspect:*3");

    bridge.setStatus("1");
    window.resize(platform::Size{500, 700});
    window.resize(platform::Size{1200, 400});
    EXPECT_EQ(h.player().view()->frame(), Rect::make(160, 0, 960, 720));
    bridge.setStatus("0");
    const double width = 400 * 1.3333333333333333;
    EXPECT_EQ(h.player().view()->frame(), Rect::make((1200 - width) / 2, 0, width, 400));
    EXPECT_EQ(h.screen->mVolumeView()->frame(), Rect::make(1200 - 50, 10, 30, 30));

    h.page("objc:*resize:*x:*10:*20:*300:*200:*0");
    bridge.setStatus("1");
    window.resize(platform::Size{800, 600});
    window.resize(platform::Size{1200, 400});
    bridge.setStatus("0");
    EXPECT_EQ(h.player().view()->frame(), Rect::make(10, 20, 300, 200));
}

}  // namespace
