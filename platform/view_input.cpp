/*
 * Routes pointer input through a view tree. hitTest walks frontmost first to find the touched
 * view; TouchRouter keeps one touch's state between press, move and release, holding the touched
 * view and any button weakly so views removed mid-touch are just dropped. A release on a held
 * button sends its touch-up event; otherwise a short release becomes a tap and a long one a swipe,
 * each offered to the touched view and then its ancestors until one acts. touchableAreas
 * separately works out, in drawing order, which parts of the window belong to the tree rather than
 * to external content under it.
 */
#include "platform/view_input.hpp"

#include "platform/thread_check.hpp"
#include "platform/view_button.hpp"

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {
namespace {

bool contains(Rect r, Point p) {
    // Half-open: a point on the right or bottom edge lies outside, so two adjacent views never
    // both hold it.
    return p.x >= r.origin.x && p.y >= r.origin.y && p.x < r.origin.x + r.width() && p.y < r.origin.y + r.height();
}

View* hitLocal(View& view, Point local) {
    // A view failing here excludes its whole subtree, even children lying outside its bounds.
    if (view.hidden || view.opacity < 0.01 || !view.acceptsTouches) return nullptr;
    if (!contains(view.bounds(), local)) return nullptr;
    const auto& children = view.children();
    // Children are tried last to first because later children draw on top; the point is moved into
    // each child's space before recursing.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        View& child = **it;
        if (View* hit = hitLocal(child, child.fromParent(local))) return hit;
    }
    return &view;
}

// Climbs from the hit view through its ancestors, so a press on a label inside a button still
// reaches the button.
Button* buttonAt(View* view) {
    for (; view; view = view->parent())
        if (auto* button = dynamic_cast<Button*>(view)) return button;
    return nullptr;
}

bool holdsWebView(const View& view) {
    for (const auto& child : view.children())
        if (child->kind() == "web-view" || holdsWebView(*child)) return true;
    return false;
}

bool claimsItsArea(View& view) {
    // Any view with taps, and any button, claims its area whatever it draws; a view with only
    // swipes falls through to the checks below.
    if (!view.taps().empty() || dynamic_cast<Button*>(&view)) return true;
    // A background under a page: the window draws it below the page, and the
    // pointer goes to the page.
    if (view.background.alpha > 0) return !holdsWebView(view);
    if (view.kind() == "drawing-view") return true;
    // An indicator claims space only while it is shown: spinning, or set to stay visible when
    // idle.
    if (auto* indicator = dynamic_cast<ActivityIndicator*>(&view))
        return indicator->isSpinning() || !indicator->hiddenWhenIdle;
    if (auto* route = dynamic_cast<RouteButton*>(&view)) return route->routesAvailable();
    return false;
}

Rect rootArea(const View& view) {
    Rect b = view.bounds();
    // Both corners go to root space and the rectangle is rebuilt from their minimum and distance,
    // so its size comes out non-negative whichever way the corners map.
    Point a = view.toRoot(b.origin);
    Point z = view.toRoot(Point{b.origin.x + b.width(), b.origin.y + b.height()});
    return Rect::make(std::min(a.x, z.x), std::min(a.y, z.y), std::fabs(z.x - a.x), std::fabs(z.y - a.y));
}

// The parts of each area outside `hole` (up to four bands for each area it cuts).
void cutOut(std::vector<Rect>& areas, Rect hole) {
    const double hx0 = hole.origin.x, hy0 = hole.origin.y;
    const double hx1 = hx0 + hole.width(), hy1 = hy0 + hole.height();
    std::vector<Rect> kept;
    for (const Rect& r : areas) {
        const double x0 = r.origin.x, y0 = r.origin.y, x1 = x0 + r.width(), y1 = y0 + r.height();
        // Areas that miss the hole are kept whole; merely touching edges count as missing.
        if (hx1 <= x0 || hx0 >= x1 || hy1 <= y0 || hy0 >= y1) {
            kept.push_back(r);
            continue;
        }
        // Top and bottom bands span the full width, side bands only the overlapped height, so no
        // two bands overlap: area 0,0 100x100 minus hole 20,30 10x10 gives 0,0 100x30, 0,40
        // 100x60, 0,30 20x10 and 30,30 70x10.
        const double top = std::max(y0, hy0), bottom = std::min(y1, hy1);
        if (hy0 > y0) kept.push_back(Rect::make(x0, y0, x1 - x0, hy0 - y0));
        if (hy1 < y1) kept.push_back(Rect::make(x0, hy1, x1 - x0, y1 - hy1));
        if (hx0 > x0) kept.push_back(Rect::make(x0, top, hx0 - x0, bottom - top));
        if (hx1 < x1) kept.push_back(Rect::make(hx1, top, x1 - hx1, bottom - top));
    }
    areas = std::move(kept);
}

// In drawing order: an opaque page hides (and takes the pointer over) what the
// tree drew below it; what is drawn after it lies over it again.
void collectAreas(View& view, std::vector<Rect>& out) {
    // The same tests as hitTest pass over a view and its whole subtree.
    if (view.hidden || view.opacity < 0.01 || !view.acceptsTouches) return;
    if (view.kind() == "web-view") {
        // An opaque page cuts only areas pushed before it; areas from views drawn later are pushed
        // after the cut and survive.
        if (view.opaque) cutOut(out, rootArea(view));
    } else if (!view.externalContent && claimsItsArea(view)) {
        out.push_back(rootArea(view));
    }
    for (auto& child : view.children()) collectAreas(*child, out);
}

int swipeFrom(View* touched, Point from, Point to) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    // A swipe needs its longer axis to reach kSwipeDistance and strictly exceed the other: 40
    // right and 10 down is a right swipe, 30 and 30 is none.
    const double along = std::max(std::fabs(dx), std::fabs(dy)), across = std::min(std::fabs(dx), std::fabs(dy));
    if (along < TouchRouter::kSwipeDistance || along <= across) return 0;
    SwipeDirection direction = std::fabs(dx) > std::fabs(dy) ? (dx < 0 ? SwipeDirection::left : SwipeDirection::right)
                                                             : (dy < 0 ? SwipeDirection::up : SwipeDirection::down);
    // Offered from the touched view upward; the first non-zero answer from performSwipe ends the
    // search. A null touched view acts on nothing.
    for (View* v = touched; v; v = v->parent())
        if (int acted = v->performSwipe(direction)) return acted;
    return 0;
}

}  // namespace

int swipeAcross(View& root, Point from, Point to) {
    VQ_REQUIRE_MAIN_THREAD();
    // When nothing is hit at from, swipeFrom gets null and answers 0.
    return swipeFrom(hitTest(root, from), from, to);
}

std::vector<Rect> touchableAreas(View& root) {
    VQ_REQUIRE_MAIN_THREAD();
    std::vector<Rect> out;
    collectAreas(root, out);
    return out;
}

View* hitTest(View& root, Point p) {
    VQ_REQUIRE_MAIN_THREAD();
    return hitLocal(root, p);
}

bool TouchRouter::insideButton(const Button& button, Point p) const {
    return contains(button.bounds(), button.fromRoot(p));
}

int TouchRouter::press(Point p) {
    VQ_REQUIRE_MAIN_THREAD();
    // Any touch still in progress is cancelled first, so a missed release cannot leave a button
    // highlighted.
    cancel();
    View* hit = hitTest(root_, p);
    if (!hit) return 0;
    // The touch is tracked even with no button, so release can still turn it into a tap or swipe.
    down_ = true;
    start_ = p;
    touched_ = hit->weak_from_this();
    Button* button = buttonAt(hit);
    // A disabled button gets no events: button_ stays empty, so release treats the touch as a
    // plain tap or swipe on the touched view.
    if (!button || !button->enabled) return 0;
    button_ = button->weak_from_this();
    button->highlighted = true;
    button->send(ControlEvent::touchDown);
    return 1;
}

int TouchRouter::move(Point p) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!down_) return 0;
    // Only the highlight follows the pointer; dragging out and back in highlights the button
    // again.
    if (auto held = std::dynamic_pointer_cast<Button>(button_.lock())) held->highlighted = insideButton(*held, p);
    return 0;
}

int TouchRouter::release(Point p) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!down_) return 0;
    down_ = false;
    auto touched = touched_.lock();
    auto button = std::dynamic_pointer_cast<Button>(button_.lock());
    // Both references are cleared before any event is sent, so a handler that starts a new touch
    // finds no leftover state.
    touched_.reset();
    button_.reset();
    if (button) {
        button->highlighted = false;
        button->send(insideButton(*button, p) ? ControlEvent::touchUpInside : ControlEvent::touchUpOutside);
        return 1;
    }
    if (!touched) return 0;
    const double dx = p.x - start_.x, dy = p.y - start_.y;
    // Under kTapSlop of straight-line travel is a tap; a drift of 6,8 measures exactly 10 and is
    // no longer one.
    if (std::hypot(dx, dy) < kTapSlop) {
        for (View* v = touched.get(); v; v = v->parent())
            if (int acted = v->performTap()) return acted;
        return 0;
    }
    // A longer drag that is not a swipe, too short along its axis or too diagonal, acts on
    // nothing.
    return swipeFrom(touched.get(), start_, p);
}

void TouchRouter::cancel() {
    VQ_REQUIRE_MAIN_THREAD();
    if (auto held = std::dynamic_pointer_cast<Button>(button_.lock())) held->highlighted = false;
    down_ = false;
    touched_.reset();
    button_.reset();
}

}  // namespace platform
}  // namespace velquor
