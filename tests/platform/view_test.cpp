// Views that follow their parent's size, labels that measure their text, and the
// window that turns when the controller on top does not allow its orientation.
#include "platform/view_controller.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velquor::platform;

namespace {

TEST(Autoresizing, FlexiblePartsShareTheChangeOfTheParentsSize) {
    const vqtest::MainThread mainThread;
    struct Case {
        unsigned mask;
        Rect after;  // the child (10, 20, 100, 50) once its parent grew from 400x300 to 600x400
    } cases[] = {
        {autoresize::none, Rect::make(10, 20, 100, 50)},
        {autoresize::fill, Rect::make(10, 20, 300, 150)},
        {autoresize::flexibleLeftMargin, Rect::make(210, 20, 100, 50)},
        {autoresize::flexibleLeftMargin | autoresize::flexibleRightMargin, Rect::make(110, 20, 100, 50)},
        {autoresize::flexibleWidth | autoresize::flexibleTopMargin, Rect::make(10, 120, 300, 50)},
        {autoresize::flexibleTopMargin | autoresize::flexibleHeight, Rect::make(10, 70, 100, 100)},
        {autoresize::flexibleTopMargin | autoresize::flexibleHeight | autoresize::flexibleBottomMargin |
             autoresize::flexibleLeftMargin | autoresize::flexibleWidth | autoresize::flexibleRightMargin,
         Rect::make(10 + 200.0 / 3, 20 + 100.0 / 3, 100 + 200.0 / 3, 50 + 100.0 / 3)},
    };
    for (const auto& c : cases) {
        auto parent = std::make_shared<View>(Rect::make(0, 0, 400, 300));
        auto child = std::make_shared<View>(Rect::make(10, 20, 100, 50));
        auto grandchild = std::make_shared<View>(Rect::make(0, 0, 100, 50));
        child->autoresizing = c.mask;
        grandchild->autoresizing = autoresize::fill;
        parent->addChild(child);
        child->addChild(grandchild);
        parent->setFrame(Rect::make(0, 0, 600, 400));
        auto near = [&](const Rect& r) {
            EXPECT_NEAR(r.origin.x, c.after.origin.x, 1e-9) << c.mask;
            EXPECT_NEAR(r.origin.y, c.after.origin.y, 1e-9) << c.mask;
            EXPECT_NEAR(r.width(), c.after.width(), 1e-9) << c.mask;
            EXPECT_NEAR(r.height(), c.after.height(), 1e-9) << c.mask;
        };
        near(child->frame());
        EXPECT_NEAR(grandchild->frame().width(), c.after.width(), 1e-9) << c.mask;
        EXPECT_NEAR(grandchild->frame().height(), c.after.height(), 1e-9) << c.mask;
        // Moving without resizing changes nothing below.
        parent->setFrame(Rect::make(50, 50, 600, 400));
        near(child->frame());
    }
}

// A view tells its observers of each change of its frame or bounds, also one its
// parent's resizing made, and of nothing else; a handle let go hears no more.
TEST(ViewGeometry, ObserversHearEachChangeUntilTheirHandleGoes) {
    const vqtest::MainThread mainThread;
    auto parent = std::make_shared<View>(Rect::make(0, 0, 400, 300));
    auto view = std::make_shared<View>(Rect::make(10, 20, 100, 50));
    parent->addChild(view);
    int heard = 0;
    auto handle = view->observeGeometry([&] { ++heard; });
    struct Step {
        const char* what;
        std::function<void()> act;
        int heard;  // in all, after the step
    } steps[] = {
        {"same frame", [&] { view->setFrame(Rect::make(10, 20, 100, 50)); }, 0},
        {"moved", [&] { view->setFrame(Rect::make(15, 20, 100, 50)); }, 1},
        {"bounds", [&] { view->setBounds(Rect::make(0, 0, 80, 50)); }, 2},
        {"bounds origin", [&] { view->setBounds(Rect::make(5, 5, 80, 50)); }, 3},
        {"centre", [&] { view->setCenter(Point{60, 60}); }, 4},
        {"parent grows, fixed child", [&] { parent->setFrame(Rect::make(0, 0, 500, 300)); }, 4},
        {"parent grows, flexible child", [&] { view->autoresizing = autoresize::flexibleWidth;
                                                parent->setFrame(Rect::make(0, 0, 600, 300)); }, 5},
        {"handle gone", [&] { handle.reset(); view->setFrame(Rect::make(0, 0, 10, 10)); }, 5},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(heard, step.heard) << step.what;
    }
}

TEST(LabelText, HeightGrowsWithLinesAndWrapping) {
    const vqtest::MainThread mainThread;
    Label label;
    label.font = Font::boldSystem(20);
    label.text = "Hello";
    const double line = label.textHeight(300);
    EXPECT_GT(line, 20);
    EXPECT_LT(line, 30);
    struct Case {
        std::string text;
        double width;
        int lines;
    } cases[] = {
        {"", 300, 0},
        {"Hello\nworld", 300, 2},
        {"one two three four", 130, 2},                       // "one two" / "three four"
        {"\xC3\xA4\xC3\xB6\xC3\xBC", 300, 1},
    };
    for (const auto& c : cases) {
        label.text = c.text;
        label.lines = 1;  // the measure takes as many lines as the text needs
        EXPECT_NEAR(label.textHeight(c.width), c.lines * line, 1.0) << c.text;
    }
    label.text = "abcdefghijklmnopqrstuvwxyabcdefghijklmnopqrstuvwxy";  // a long word is broken
    EXPECT_GT(label.textHeight(150), 2.5 * line);
}

struct Fixed : ViewController {
    explicit Fixed(unsigned mask, Orientation preferred = Orientation::unknown) : mask_(mask), preferred_(preferred) {}
    unsigned supportedOrientations() const override { return mask_; }
    Orientation preferredOrientation() const override { return preferred_; }
    unsigned mask_;
    Orientation preferred_;
};

TEST(WindowOrientation, CoveringWithAControllerThatRefusesTheOrientationTurnsTheWindow) {
    const vqtest::MainThread mainThread;
    Window window(Rect::make(0, 0, 1280, 720));
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
    std::vector<Orientation> heard;
    window.onRotated = [&](Orientation o) { heard.push_back(o); };
    auto root = std::make_shared<Fixed>(orientation_mask::all);
    window.setRootController(root);
    auto child = std::make_shared<ViewController>();
    root->attachChild(child);
    EXPECT_EQ(child->window(), &window);
    EXPECT_EQ(child->interfaceOrientation(), Orientation::landscapeRight);

    // Portrait only, preferring upside down: the window turns and swaps its sides.
    auto portrait = std::make_shared<Fixed>(orientation_mask::portrait | orientation_mask::portraitUpsideDown,
                                            Orientation::portraitUpsideDown);
    ASSERT_TRUE(root->cover(portrait, false));
    EXPECT_EQ(window.orientation(), Orientation::portraitUpsideDown);
    EXPECT_EQ(window.bounds(), Rect::make(0, 0, 720, 1280));
    EXPECT_EQ(root->view()->frame(), Rect::make(0, 0, 720, 1280));
    EXPECT_EQ(window.topController(), portrait.get());
    // Only one controller covers another at a time.
    EXPECT_FALSE(root->cover(std::make_shared<Fixed>(orientation_mask::all), false));
    EXPECT_EQ(window.presentationCount(), 1u);

    // Taken away: the root allows every orientation, so the window stays.
    portrait->uncover(false);
    EXPECT_EQ(root->coveringController(), nullptr);
    EXPECT_EQ(window.orientation(), Orientation::portraitUpsideDown);
    // Without a preferred orientation the first allowed one is taken.
    root->cover(std::make_shared<Fixed>(orientation_mask::landscape), false);
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
    root->uncover(false);
    EXPECT_EQ(heard, (std::vector<Orientation>{Orientation::portraitUpsideDown, Orientation::landscapeRight}));

    // Turning the device: followed while the controller on top allows it.
    root->mask_ = orientation_mask::landscape;
    window.deviceTurned(Orientation::portrait);
    EXPECT_EQ(window.orientation(), Orientation::landscapeRight);
    window.deviceTurned(Orientation::landscapeLeft);
    EXPECT_EQ(window.orientation(), Orientation::landscapeLeft);
    EXPECT_EQ(window.bounds(), Rect::make(0, 0, 1280, 720));
}

}  // namespace
