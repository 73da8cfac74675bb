// The view canvas in a window of a virtual display: pointer clicks sent through
// the X test extension become button events and taps, and the canvas draws only
// when something changed.
#include "platform/view_button.hpp"
#include "platform/run_loop.hpp"
#include "platform/view_canvas.hpp"
#include "support/files.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>

// X's headers last: their macros (None, Bool) clash with the test framework's names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

using namespace velquor::platform;

namespace {

template <typename T>
std::shared_ptr<T> add(View& parent, Rect frame, Color background) {
    auto v = std::make_shared<T>();
    v->setFrame(frame);
    v->background = background;
    parent.addChild(v);
    return v;
}

// Runs GTK's pending work until cond holds or `limit` passes.
bool pumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return vqtest::waitFor(
        [&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return cond();
        },
        limit);
}

// Lets GTK run for a while (nothing is expected to happen).
void pumpFor(std::chrono::milliseconds span) {
    pumpUntil([] { return false; }, span);
}

struct CanvasWindow : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // The canvas and the views are the main thread's: this thread's main loop,
    // bound before the first view is made, says so.
    std::shared_ptr<RunLoop> loop = [this] {
        auto made = RunLoop::create(clock);
        made->bindToCurrentThread();
        return made;
    }();
    std::shared_ptr<View> root = std::make_shared<View>(Rect::make(0, 0, 400, 300));
    std::shared_ptr<View> below = add<View>(*root, Rect::make(200, 50, 150, 150), Color{0, 0, 1, 1});
    std::shared_ptr<Button> button = add<Button>(*root, Rect::make(50, 50, 100, 60), Color{1, 0, 0, 1});
    std::shared_ptr<Button> hiddenButton = add<Button>(*root, Rect::make(220, 70, 60, 60), Color{0, 1, 0, 1});
    std::unique_ptr<ViewCanvas> canvas;
    GtkWidget* window = nullptr;
    Display* x = nullptr;
    int taps = 0;

    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under tests/support/isolated --display)";
        root->background = Color{0.5, 0.5, 0.5, 1};
        hiddenButton->hidden = true;
        below->addTap(std::make_shared<TapGesture>([this](TapGesture&) { ++taps; }));
        canvas = std::make_unique<ViewCanvas>(root, clock);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_window_move(GTK_WINDOW(window), 0, 0);
        gtk_container_add(GTK_CONTAINER(window), content());
        gtk_widget_show_all(window);
        x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        ASSERT_TRUE(pumpUntil([&] { return canvas->drawCount() > 0; }));
    }

    // What the window holds.
    virtual GtkWidget* content() { return canvas->widget(); }

    void TearDown() override {
        canvas.reset();
        if (window) gtk_widget_destroy(window);
        pumpFor(std::chrono::milliseconds(20));
    }

    Point onScreen(Point p) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(canvas->widget()), &ox, &oy);
        return Point{ox + p.x, oy + p.y};
    }

    void pointerTo(Point p) {
        Point s = onScreen(p);
        XTestFakeMotionEvent(x, -1, static_cast<int>(s.x), static_cast<int>(s.y), 0);
        XFlush(x);
    }

    void pointerButton(bool down) {
        XTestFakeButtonEvent(x, 1, down ? True : False, 0);
        XFlush(x);
    }

    // The colour (red, green, blue) on the screen at a point of the canvas.
    std::array<int, 3> screenPixel(Point p) {
        Point s = onScreen(p);
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), static_cast<int>(s.x),
                                                      static_cast<int>(s.y), 1, 1);
        if (!pixel) return {-1, -1, -1};
        const guchar* b = gdk_pixbuf_read_pixels(pixel);
        std::array<int, 3> out{b[0], b[1], b[2]};
        g_object_unref(pixel);
        return out;
    }

    // A click: press at one point, release at another.
    void click(Point press, Point release, const std::function<bool()>& pressed,
               const std::function<bool()>& released) {
        pointerTo(press);
        pointerButton(true);
        ASSERT_TRUE(pumpUntil(pressed));
        pointerTo(release);
        pointerButton(false);
        ASSERT_TRUE(pumpUntil(released));
    }
};

TEST_F(CanvasWindow, DrawsTheTreeAndAClickAtAButtonsCentreGivesOneTouchUpInside) {
    EXPECT_EQ(screenPixel({100, 80}), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(screenPixel({300, 180}), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(screenPixel({10, 10}), (std::array<int, 3>{128, 128, 128}));

    click({100, 80}, {100, 80}, [&] { return button->sentCount(ControlEvent::touchDown) == 1; },
          [&] { return button->sentCount(ControlEvent::touchUpInside) == 1; });
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(button->sentCount(ControlEvent::touchDown), 1);
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpInside), 1);
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpOutside), 0);
    EXPECT_FALSE(button->highlighted);
}

TEST_F(CanvasWindow, PressInsideAndReleaseOutsideGivesTouchUpOutside) {
    click({60, 60}, {380, 280},
          [&] { return button->highlighted; },
          [&] { return button->sentCount(ControlEvent::touchUpOutside) == 1; });
    EXPECT_EQ(button->sentCount(ControlEvent::touchUpInside), 0);
    EXPECT_EQ(taps, 0);
}

TEST_F(CanvasWindow, AClickOnAHiddenOrNonInteractiveButtonReachesTheViewBelow) {
    click({250, 100}, {250, 100}, [] { return true; }, [&] { return taps == 1; });
    EXPECT_EQ(hiddenButton->sentCount(ControlEvent::touchDown), 0);
    hiddenButton->hidden = false;
    hiddenButton->acceptsTouches = false;
    ASSERT_TRUE(pumpUntil([&] { return screenPixel({250, 100}) == std::array<int, 3>{0, 255, 0}; }));
    click({250, 100}, {250, 100}, [] { return true; }, [&] { return taps == 2; });
    EXPECT_EQ(hiddenButton->sentCount(ControlEvent::touchDown), 0);
}

TEST_F(CanvasWindow, DrawsOnlyWhenSomethingChanged) {
    pumpFor(std::chrono::milliseconds(300));
    const int settled = canvas->drawCount();
    pumpFor(std::chrono::milliseconds(400));
    EXPECT_EQ(canvas->drawCount(), settled);  // idle: nothing drawn

    below->background = Color{1, 1, 0, 1};  // a change of a plain field is seen
    ASSERT_TRUE(pumpUntil([&] { return canvas->drawCount() > settled; }));
    EXPECT_EQ(screenPixel({300, 180}), (std::array<int, 3>{255, 255, 0}));
    pumpFor(std::chrono::milliseconds(300));
    const int again = canvas->drawCount();
    canvas->setNeedsDisplay();
    ASSERT_TRUE(pumpUntil([&] { return canvas->drawCount() == again + 1; }));
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(canvas->drawCount(), again + 1);

    // The pointer moving over the window changes nothing drawn.
    for (int x = 10; x < 390; x += 20) pointerTo({static_cast<double>(x), 250});
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(canvas->drawCount(), again + 1);
}

// The canvas over another widget, as over the page in the app's window: the
// pointer goes to the widget below wherever the tree shows nothing there.
struct CanvasOverAPage : CanvasWindow {
    int pageClicks = 0;
    int lefts = 0;
    GtkWidget* content() override {
        root->background = Color::clear();
        GtkWidget* overlay = gtk_overlay_new();
        GtkWidget* page = gtk_event_box_new();
        gtk_widget_add_events(page, GDK_BUTTON_PRESS_MASK);
        g_signal_connect(page, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                             ++static_cast<CanvasOverAPage*>(self)->pageClicks;
                             return TRUE;
                         }),
                         this);
        // The page paints itself green.
        GtkWidget* paint = gtk_drawing_area_new();
        g_signal_connect(paint, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                             cairo_set_source_rgb(cr, 0, 1, 0);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         nullptr);
        gtk_container_add(GTK_CONTAINER(page), paint);
        gtk_container_add(GTK_CONTAINER(overlay), page);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), canvas->widget());
        canvas->observeSwipesOn(overlay);
        root->addGesture(std::make_shared<SwipeGesture>(SwipeDirection::left, [this](SwipeGesture&) { ++lefts; }));
        return overlay;
    }
};

TEST_F(CanvasOverAPage, PointerGoesToThePageWhereTheTreeShowsNothing) {
    // The page shows where the tree draws nothing; the tree's views over it.
    EXPECT_EQ(screenPixel({20, 250}), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(screenPixel({100, 80}), (std::array<int, 3>{255, 0, 0}));
    // A video's place inside a yellow panel: the page shows through it.
    auto panel = add<View>(*root, Rect::make(200, 220, 100, 60), Color{1, 1, 0, 1});
    auto video = add<View>(*panel, Rect::make(10, 10, 40, 40), Color::black());
    video->externalContent = true;
    ASSERT_TRUE(pumpUntil([&] { return screenPixel({205, 225}) == std::array<int, 3>{255, 255, 0}; }));
    EXPECT_EQ(screenPixel({230, 250}), (std::array<int, 3>{0, 255, 0}));
    panel->detachFromParent();
    click({20, 250}, {20, 250}, [&] { return pageClicks == 1; }, [] { return true; });
    click({100, 80}, {100, 80}, [&] { return button->highlighted; },
          [&] { return button->sentCount(ControlEvent::touchUpInside) == 1; });
    EXPECT_EQ(pageClicks, 1);
    // The button gone, its place belongs to the page again.
    button->hidden = true;
    ASSERT_TRUE(pumpUntil([&] { return canvas->drawCount() > 0 && screenPixel({100, 80})[0] != 255; }));
    click({100, 80}, {100, 80}, [&] { return pageClicks == 2; }, [] { return true; });
    EXPECT_EQ(button->sentCount(ControlEvent::touchDown), 1);
    EXPECT_EQ(lefts, 0);
}

TEST_F(CanvasOverAPage, ADragOverThePageIsASwipeOfTheTreeAndThePageStillGetsIt) {
    pointerTo({350, 250});
    pointerButton(true);
    ASSERT_TRUE(pumpUntil([&] { return pageClicks == 1; }));
    for (int x = 330; x >= 150; x -= 30) {
        pointerTo({static_cast<double>(x), 252});
        pumpFor(std::chrono::milliseconds(10));
    }
    pointerButton(false);
    ASSERT_TRUE(pumpUntil([&] { return lefts == 1; }));
    // A drag that begins on the button is the button's: no swipe.
    click({60, 60}, {10, 60}, [&] { return button->highlighted; },
          [&] { return button->sentCount(ControlEvent::touchUpOutside) == 1; });
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(lefts, 1);
}

}  // namespace
