#pragma once
// A GTK 3 widget that shows a view tree: a transparent drawing area that draws
// the tree with the view renderer (holes where videos and web pages show from
// below) and feeds the pointer's presses, drags and releases to the touch
// router. It draws only when asked: setNeedsDisplay, a change an animator
// reports, a change of what the tree looks like (looked for at each turn of
// the main loop, a cheap walk of the tree, so that an idle window does not
// wake; at each frame of the display's clock while a player view shows a
// playing clip), or a spinning indicator (at the spinner's pace, only while one
// spins). The pointer reaches
// the canvas only over the tree's touchable areas (view_input.hpp); elsewhere
// it goes to the widgets under the canvas (the page, the video). The backgrounds
// of views that hold a web view lie under the page: the canvas leaves them to
// the window below it.
// GTK's thread (the main thread) only; the widget lives as long as the canvas.
#include "platform/c_handle.hpp"
#include "platform/clock.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/view.hpp"
#include "platform/view_input.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GSource GSource;
typedef struct _GtkGesture GtkGesture;

namespace velquor {
namespace platform {

class Animator;

// Looks at something at each turn of GLib's main loop (the default context),
// right after the turn's work and before the loop waits again: `due` is asked
// at every turn (it must be cheap and change nothing); when it answers true,
// `act` runs once as the loop's work. It adds no wake-up of its own: while
// nothing happens, nothing is looked at. Main thread (GTK's) only.
class LoopTurnWatch {
public:
    LoopTurnWatch(std::function<bool()> due, std::function<void()> act);
    ~LoopTurnWatch();
    LoopTurnWatch(const LoopTurnWatch&) = delete;
    LoopTurnWatch& operator=(const LoopTurnWatch&) = delete;

private:
    struct Source;
    std::function<bool()> due_;
    std::function<void()> act_;
    static void detach(GSource* source);  // out of its context, then released
    CPtr<GSource, &LoopTurnWatch::detach> source_;
};

class ViewCanvas {
public:
    ViewCanvas(std::shared_ptr<View> root, std::shared_ptr<Clock> clock);
    ~ViewCanvas();
    ViewCanvas(const ViewCanvas&) = delete;
    ViewCanvas& operator=(const ViewCanvas&) = delete;

    GtkWidget* widget() const { return widget_.get(); }
    const std::shared_ptr<View>& root() const { return root_; }

    // Asks for one redraw at the display's next frame.
    void setNeedsDisplay();
    // Redraws whenever the animator changed a value (the animator may outlive the
    // canvas: its calls then do nothing).
    void follow(Animator& animator);
    // How many times the tree was drawn.
    int drawCount() const { return draws_; }

    // Watches drags over `area` (an ancestor of the canvas, such as the overlay
    // that holds it over the page) without taking them from the widgets there:
    // a swipe that began outside the tree's touchable areas reaches the tree's
    // swipe gestures. The area must outlive the canvas or be dropped first.
    void observeSwipesOn(GtkWidget* area);

    // The pointer, in the widget's space (also for tests without a display).
    void pointerPressed(double x, double y);
    void pointerMoved(double x, double y);
    void pointerReleased(double x, double y);

private:
    static int onDraw(GtkWidget*, void* cr, void* self);
    static int onPress(GtkWidget*, void* event, void* self);
    static int onMotion(GtkWidget*, void* event, void* self);
    static int onRelease(GtkWidget*, void* event, void* self);
    static int onWatch(void* self);
    static int onTick(GtkWidget*, void* frameClock, void* self);
    static void onDragEnd(void* gesture, double dx, double dy, void* self);
    Point toRoot(double x, double y) const;
    bool watchDue() const;
    void watch();
    void followMoving(bool moving);
    void redrawIfChanged();
    void followVideo(bool playing);
    void updateInputShape();

    std::shared_ptr<View> root_;
    std::shared_ptr<Clock> clock_;
    GRef<GtkWidget> widget_;
    TouchRouter router_;
    std::unique_ptr<LoopTurnWatch> turnWatch_;
    unsigned watchSource_ = 0;  // the spinner's pace, while one spins
    unsigned tickCallback_ = 0;
    std::size_t drawnLook_ = 0;
    std::size_t askedLook_ = 0;  // the look a redraw was last asked for
    std::vector<Rect> inputAreas_;
    bool inputShaped_ = false;
    int draws_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    GRef<GtkGesture> swipeGesture_;
};

// A fingerprint of everything in the tree that shows on the screen: two
// different looks almost surely differ.
std::size_t treeLook(const View& view);

}  // namespace platform
}  // namespace velquor
