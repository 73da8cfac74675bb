// Pointer input on the view tree: what a press hits, the button events of a
// press and its release, taps and swipes, and the headless touches taking the
// same road.
#include "platform/view_button.hpp"
#include "platform/view_input.hpp"
#include "support/main_thread.hpp"

#include <functional>

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

template <typename T>
std::shared_ptr<T> add(View& parent, Rect frame) {
    auto v = std::make_shared<T>();
    v->setFrame(frame);
    parent.addChild(v);
    return v;
}

TEST(HitTest, PassesOverHiddenClearNonInteractiveAndOutOfBoundsViews) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 200));
    auto below = add<View>(*root, Rect::make(0, 0, 100, 100));
    auto top = add<View>(*root, Rect::make(0, 0, 100, 100));
    auto inner = add<View>(*top, Rect::make(10, 10, 20, 20));
    auto outside = add<View>(*top, Rect::make(90, 90, 50, 50));  // reaches beyond its parent
    struct Case {
        const char* what;
        std::function<void()> change;
        Point at;
        View* hit;
    } cases[] = {
        {"frontmost", [] {}, {50, 50}, top.get()},
        {"deepest", [] {}, {15, 15}, inner.get()},
        {"inside the parent", [] {}, {95, 95}, outside.get()},
        {"beyond the parent's bounds", [] {}, {120, 120}, root.get()},
        {"hidden", [&] { top->hidden = true; }, {15, 15}, below.get()},
        {"alpha below 0.01", [&] { top->opacity = 0.009; }, {15, 15}, below.get()},
        {"alpha 0.01", [&] { top->opacity = 0.01; }, {15, 15}, inner.get()},
        {"no touches", [&] { top->acceptsTouches = false; }, {15, 15}, below.get()},
        {"outside the root", [] {}, {250, 10}, nullptr},
    };
    for (auto& c : cases) {
        top->hidden = false;
        top->opacity = 1;
        top->acceptsTouches = true;
        c.change();
        EXPECT_EQ(hitTest(*root, c.at), c.hit) << c.what;
    }
    // Scrolled bounds and a scale move what is under a point.
    top->setBounds(Rect::make(10, 10, 100, 100));
    EXPECT_EQ(hitTest(*root, Point{5, 5}), inner.get());
    top->setBounds(Rect::make(0, 0, 100, 100));
    top->scale = 0.5;  // covers 25..75
    EXPECT_EQ(hitTest(*root, Point{10, 10}), below.get());
    EXPECT_EQ(hitTest(*root, Point{35, 35}), inner.get());  // (35-50)*2+50 = 20
}

struct Buttons : ::testing::Test {
    vqtest::MainThread mainThread;
    std::shared_ptr<View> root = std::make_shared<View>(Rect::make(0, 0, 300, 200));
    std::shared_ptr<Button> button = add<Button>(*root, Rect::make(100, 100, 50, 30));
    std::shared_ptr<Label> caption = add<Label>(*button, Rect::make(0, 0, 50, 30));
    TouchRouter router{*root};
    std::vector<ControlEvent> events;
    void SetUp() override {
        for (auto e : {ControlEvent::touchDown, ControlEvent::touchUpInside, ControlEvent::touchUpOutside})
            button->addAction(e, [this](Button&, ControlEvent got) { events.push_back(got); });
    }
};

TEST_F(Buttons, PressAndReleaseInsideOrOutside) {
    router.press({110, 110});  // on the caption inside the button
    EXPECT_TRUE(button->highlighted);
    router.move({200, 10});
    EXPECT_FALSE(button->highlighted);
    router.move({120, 120});
    EXPECT_TRUE(button->highlighted);
    router.release({120, 120});
    EXPECT_FALSE(button->highlighted);
    router.press({110, 110});
    router.release({10, 10});
    EXPECT_EQ(events, (std::vector<ControlEvent>{ControlEvent::touchDown, ControlEvent::touchUpInside,
                                                 ControlEvent::touchDown, ControlEvent::touchUpOutside}));
    events.clear();
    button->enabled = false;
    router.press({110, 110});
    router.release({110, 110});
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(button->highlighted);
}

TEST_F(Buttons, HeadlessTapsTakeTheSameRoad) {
    EXPECT_EQ(button->simulateTap(), 1);
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpInside), 1);
    // Covered by a view that takes touches: the tap lands on the cover.
    auto cover = add<View>(*root, Rect::make(0, 0, 300, 200));
    int covered = 0;
    cover->addTap(std::make_shared<TapGesture>([&](TapGesture&) { ++covered; }));
    EXPECT_EQ(button->simulateTap(), 1);
    EXPECT_EQ(covered, 1);
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpInside), 1);
    cover->acceptsTouches = false;
    button->simulateTap();
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpInside), 2);
}

TEST(Gestures, TapsAndSwipesReachTheNearestViewWithOne) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 400, 400));
    auto child = add<View>(*root, Rect::make(100, 100, 200, 200));
    auto leaf = add<View>(*child, Rect::make(50, 50, 100, 100));
    std::vector<std::string> got;
    root->addTap(std::make_shared<TapGesture>([&](TapGesture&) { got.push_back("root tap"); }));
    child->addGesture(std::make_shared<SwipeGesture>(SwipeDirection::left, [&](SwipeGesture&) { got.push_back("left"); }));
    root->addGesture(std::make_shared<SwipeGesture>(SwipeDirection::up, [&](SwipeGesture&) { got.push_back("up"); }));
    auto disabled = std::make_shared<SwipeGesture>(SwipeDirection::down, [&](SwipeGesture&) { got.push_back("down"); });
    disabled->enabled = false;
    root->addGesture(disabled);
    TouchRouter router(*root);
    struct Drag {
        Point from, to;
    } drags[] = {
        {{200, 200}, {205, 204}},  // a tap: the leaf and child have none, the root has
        {{200, 200}, {150, 210}},  // left on the leaf: the child's swipe
        {{200, 200}, {200, 100}},  // up: the root's
        {{200, 200}, {200, 300}},  // down: disabled
        {{200, 200}, {220, 200}},  // too short for a swipe, too long for a tap
        {{200, 200}, {240, 240}},  // diagonal: neither axis leads
    };
    for (const auto& d : drags) {
        router.press(d.from);
        router.move(d.to);
        router.release(d.to);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"root tap", "left", "up"}));
    EXPECT_EQ(leaf->simulateSwipe(SwipeDirection::left), 1);
    EXPECT_EQ(leaf->simulateSwipe(SwipeDirection::right), 0);
    // A release without a press does nothing.
    EXPECT_EQ(router.release({200, 200}), 0);
}

}  // namespace

// A page of the engine as the tree sees it: a view of that kind.
struct Page : View {
    std::string kind() const override { return "web-view"; }
};

// The pointer belongs to what is drawn on top: an opaque page takes back its
// area from the views drawn before it (a backdrop under a browser's page), and
// gives it to the views drawn after it (the browser's bar and buttons).
TEST(TouchableAreas, AnOpaquePageTakesBackItsAreaFromWhatLiesBelowIt) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 200, 100));
    auto backdrop = add<View>(*root, Rect::make(0, 0, 200, 100));
    backdrop->background = Color::black();
    auto page = add<Page>(*root, Rect::make(50, 20, 100, 60));
    auto button = add<Button>(*root, Rect::make(60, 30, 10, 10));
    auto area = [&] {
        double sum = 0;
        for (const Rect& r : touchableAreas(*root)) sum += r.width() * r.height();
        return sum;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        double area;
    } cases[] = {
        {"opaque page over the backdrop", [] {}, 200 * 100 - 100 * 60 + 10 * 10},
        {"transparent page", [&] { page->opaque = false; }, 200 * 100 + 10 * 10},
        {"hidden page", [&] { page->hidden = true; }, 200 * 100 + 10 * 10},
        {"page that takes no touches", [&] { page->acceptsTouches = false; }, 200 * 100 + 10 * 10},
        {"page beyond the backdrop's edge", [&] { page->setFrame(Rect::make(150, 50, 100, 100)); },
         200 * 100 - 50 * 50 + 10 * 10},
    };
    for (auto& c : cases) {
        page->opaque = true;
        page->hidden = false;
        page->acceptsTouches = true;
        page->setFrame(Rect::make(50, 20, 100, 60));
        c.change();
        EXPECT_DOUBLE_EQ(area(), c.area) << c.what;
    }
    // The page cuts the backdrop into the bands around it; the button stays whole.
    page->setFrame(Rect::make(50, 20, 100, 60));
    std::vector<Rect> areas = touchableAreas(*root);
    for (const Rect& r : areas) {
        const bool overPage =
            r.origin.x < 150 && r.origin.x + r.width() > 50 && r.origin.y < 80 && r.origin.y + r.height() > 20;
        EXPECT_EQ(overPage, r.width() == 10 && r.height() == 10);
    }
}
