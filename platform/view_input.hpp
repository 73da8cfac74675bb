#pragma once
// Pointer input for a view tree: hit testing, and the touch router that turns
// a press, moves and a release into touch-down, touch-up-inside and
// touch-up-outside on buttons, taps on views and the four swipes. The pointer
// of a window and the headless test touches take this one road. Main thread.
#include "platform/view.hpp"

#include <memory>
#include <vector>

namespace velquor {
namespace platform {

class Button;

// The frontmost view at p (in root's space) that takes touches: hidden views,
// views with alpha below 0.01 and views that take no touches are passed over
// with everything in them, and so is a view whose bounds do not hold the point.
// Null when none.
View* hitTest(View& root, Point p);

// Where a pointer belongs to the tree rather than to what lies under its
// drawing (a web page, a video), in root's space: views that take touches (with
// their ancestors), are seen, are not external content, and show something
// (a background), are buttons, have taps or draw. A view that only watches for
// swipes does not claim its area: the page under it keeps its clicks; nor does
// the background of a view that holds a web view (it lies under the page). An
// opaque web view takes back its area from what the tree drew before it.
std::vector<Rect> touchableAreas(View& root);

// A drag from `from` to `to` (root's space) that the tree did not see begin:
// when it is a swipe, the view touched at `from` or the nearest view above it
// with an enabled gesture in that direction acts. Answers how many acted.
int swipeAcross(View& root, Point from, Point to);

class TouchRouter {
public:
    // A release this close to its press is a tap; a drag this long along one
    // axis (and longer than across it) is a swipe.
    static constexpr double kTapSlop = 10;
    static constexpr double kSwipeDistance = 30;

    explicit TouchRouter(View& root) : root_(root) {}

    // Points are in the root's space. Each answers how many button events and
    // gestures acted.
    int press(Point p);
    int move(Point p);
    int release(Point p);
    // The touch ends without acting (the pointer left the window); a held button
    // is no longer highlighted.
    void cancel();

private:
    bool insideButton(const Button& button, Point p) const;

    View& root_;
    bool down_ = false;
    Point start_;
    std::weak_ptr<View> touched_;
    std::weak_ptr<View> button_;
};

}  // namespace platform
}  // namespace velquor
