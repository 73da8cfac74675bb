/*
 * Implements View's geometry, tree, drawing and gestures. Geometry is kept as a center, a size, a
 * bounds origin and a scale, and the frame is derived from the center and size. Each geometry
 * setter lets the children follow a size change, then notifies the weakly held geometry observers.
 * Children are owned through shared_ptr in children_, a higher index counting as above; parent_ is
 * a raw pointer that is cleared on detach and when the parent is destroyed. Display requests go up
 * to the root's displayRequest_, and displayPass then walks the tree drawing the views that are
 * marked. Gestures run directly through performSwipe and performTap, while the simulate methods
 * send touches through a TouchRouter on the root.
 */
#include "platform/view.hpp"

#include "platform/thread_check.hpp"
#include "platform/view_input.hpp"
#include "platform/view_text.hpp"

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {

SwipeGesture::SwipeGesture(SwipeDirection direction, Action action)
    : direction_(direction), action_(std::move(action)) {}

TapGesture::TapGesture(Action action) : action_(std::move(action)) {}

View::View(Rect frame) {
    setFrame(frame);
}

// Children, swipes and taps may be shared elsewhere and outlive this view, so their raw back
// pointers are cleared here.
View::~View() {
    for (auto& child : children_) child->parent_ = nullptr;
    for (auto& g : gestures_) g->view_ = nullptr;
    for (auto& t : taps_) t->view_ = nullptr;
}

Rect View::frame() const {
    // Scale and bounds origin play no part: center (50,40) with size 20x10 gives origin (40,35).
    return Rect{{center_.x - size_.width / 2, center_.y - size_.height / 2}, size_};
}

void View::setFrame(Rect frame) {
    VQ_REQUIRE_MAIN_THREAD();
    // The old values let tellGeometry notify observers only when something actually changed.
    const Rect frameBefore = this->frame(), boundsBefore = bounds();
    Size before = size_;
    size_ = frame.size;
    center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    // A pure move skips resized, so children are not laid out again.
    if (before != size_) resized(before);
    tellGeometry(frameBefore, boundsBefore);
}

void View::setBounds(Rect bounds) {
    VQ_REQUIRE_MAIN_THREAD();
    const Rect frameBefore = frame(), boundsBefore = this->bounds();
    Size before = size_;
    // The center stays where it is, so the frame grows or shrinks around it.
    boundsOrigin_ = bounds.origin;
    size_ = bounds.size;
    if (before != size_) resized(before);
    tellGeometry(frameBefore, boundsBefore);
}

void View::setCenter(Point center) {
    VQ_REQUIRE_MAIN_THREAD();
    const Rect frameBefore = frame();
    // The size is unchanged, so the bounds are too, which is why the current bounds serve as the
    // old value.
    center_ = center;
    tellGeometry(frameBefore, bounds());
}

std::shared_ptr<void> View::observeGeometry(std::function<void()> changed) {
    VQ_REQUIRE_MAIN_THREAD();
    // The list holds only weak references, so the returned handle is what keeps the observer
    // alive; dropping the handle ends its notifications.
    auto handle = std::make_shared<std::function<void()>>(std::move(changed));
    geometryObservers_.push_back(handle);
    return handle;
}

void View::tellGeometry(Rect frameBefore, Rect boundsBefore) {
    if (geometryObservers_.empty() || (frame() == frameBefore && bounds() == boundsBefore)) return;
    geometryObservers_.erase(std::remove_if(geometryObservers_.begin(), geometryObservers_.end(),
                                            [](const auto& weak) { return weak.expired(); }),
                             geometryObservers_.end());
    // A copy: an observer may add another or let its own go.
    auto observers = geometryObservers_;
    for (const auto& weak : observers)
        if (auto changed = weak.lock()) (*changed)();
}

void View::resized(Size before) {
    // The loop works on a copy because a child's setFrame can run layout code that changes
    // children_.
    auto copy = children_;
    for (auto& child : copy) child->followParent(before, size_);
    if (contentMode == ContentMode::redraw) setNeedsDisplay();
    layoutSubviews();
}

void View::setNeedsDisplay() {
    VQ_REQUIRE_MAIN_THREAD();
    needsDisplay_ = true;
    askForDisplay();
}

void View::askForDisplay() {
    View* top = root();
    // Only the root's callback is asked. A view in a tree whose root has none stays marked, but
    // nothing schedules a draw.
    if (top->displayRequest_) top->displayRequest_();
}

void View::displayPass() {
    VQ_REQUIRE_MAIN_THREAD();
    // A hidden view skips its own draw and those of all its descendants, and their marks are kept
    // for a later pass.
    if (hidden) return;
    // A view with zero width or height keeps its mark and draws once it has an area.
    if (needsDisplay_ && size_.width > 0 && size_.height > 0) {
        needsDisplay_ = false;
        draw(bounds());
    }
    auto copy = children_;
    for (auto& child : copy)
        if (child->parent_ == this) child->displayPass();
}

void View::followParent(Size before, Size after) {
    if (autoresizing == autoresize::none) return;
    // One axis: the flexible parts among (leading margin, extent, trailing
    // margin) share the change equally.
    auto axis = [](double change, bool lead, bool extent, bool trail, double& origin, double& length) {
        // For example, with a width change of 30 and the left margin and width flexible, there are
        // 2 parts and each gets 15: x moves by 15, the width grows by 15, and the right margin
        // stays fixed. A flexible trailing margin takes its share simply by not moving anything.
        int parts = (lead ? 1 : 0) + (extent ? 1 : 0) + (trail ? 1 : 0);
        if (parts == 0 || change == 0) return;
        double share = change / parts;
        if (lead) origin += share;
        // When shrinking, the length stops at zero: width 10 with a share of -15 gives 0.
        if (extent) length = std::max(0.0, length + share);
    };
    Rect f = frame();
    axis(after.width - before.width, autoresizing & autoresize::flexibleLeftMargin,
         autoresizing & autoresize::flexibleWidth, autoresizing & autoresize::flexibleRightMargin,
         f.origin.x, f.size.width);
    axis(after.height - before.height, autoresizing & autoresize::flexibleTopMargin,
         autoresizing & autoresize::flexibleHeight, autoresizing & autoresize::flexibleBottomMargin,
         f.origin.y, f.size.height);
    // The new frame can in turn resize this view's own children.
    setFrame(f);
}

int View::indexOf(const View* view) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == view) return static_cast<int>(i);
    return -1;
}

void View::dropChild(const View* view) {
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [view](const std::shared_ptr<View>& v) { return v.get() == view; }),
                    children_.end());
}

void View::addChild(std::shared_ptr<View> view) {
    insertChildAbove(std::move(view), nullptr);
}

void View::insertChildBelow(std::shared_ptr<View> view, const View* below) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!view || view.get() == this) return;
    auto keep = view;
    // Detaching first keeps a view in at most one children list, so adding it again to the same
    // parent moves it.
    view->detachFromParent();
    // A null or unknown sibling puts the view at index 0, the bottom.
    int at = below ? indexOf(below) : -1;
    if (at < 0) at = 0;
    children_.insert(children_.begin() + at, keep);
    keep->parent_ = this;
    askForDisplay();
}

void View::insertChildAbove(std::shared_ptr<View> view, const View* above) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!view || view.get() == this) return;
    auto keep = view;
    view->detachFromParent();
    int at = above ? indexOf(above) : -1;
    // A null or unknown sibling puts the view at the end; otherwise it goes right after that
    // sibling. For example, [A,B,C] with above B gives [A,B,V,C].
    size_t pos = at < 0 ? children_.size() : static_cast<size_t>(at) + 1;
    children_.insert(children_.begin() + static_cast<long>(pos), keep);
    keep->parent_ = this;
    askForDisplay();
}

void View::raiseChild(const View* view) {
    VQ_REQUIRE_MAIN_THREAD();
    int at = indexOf(view);
    if (at < 0) return;
    auto keep = children_[static_cast<size_t>(at)];
    children_.erase(children_.begin() + at);
    children_.push_back(keep);
}

void View::detachFromParent() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!parent_) return;
    // The parent's pointer may be the last owner, so this reference keeps the view alive until
    // dropChild returns.
    auto keep = shared_from_this();
    View* parent = parent_;
    parent_ = nullptr;
    parent->dropChild(this);
}

View* View::findTagged(int wanted) {
    // The search is depth-first, checks this view first, and returns the first match it finds.
    if (tag == wanted) return this;
    for (auto& child : children_)
        if (View* found = child->findTagged(wanted)) return found;
    return nullptr;
}

void View::addGesture(std::shared_ptr<SwipeGesture> gesture) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!gesture) return;
    gesture->view_ = this;
    gestures_.push_back(std::move(gesture));
}

int View::performSwipe(SwipeDirection direction) {
    VQ_REQUIRE_MAIN_THREAD();
    int acted = 0;
    // The loop runs on a copy so that an action may add or remove gestures, and each gesture stays
    // alive while its action runs.
    auto copy = gestures_;
    for (auto& g : copy) {
        if (!g->enabled || g->direction() != direction || !g->action_) continue;
        g->action_(*g);
        ++acted;
    }
    // The count covers only actions that ran; disabled gestures, other directions and empty
    // actions are skipped.
    return acted;
}

void View::addTap(std::shared_ptr<TapGesture> tap) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!tap) return;
    tap->view_ = this;
    taps_.push_back(std::move(tap));
}

int View::performTap() {
    VQ_REQUIRE_MAIN_THREAD();
    int acted = 0;
    auto copy = taps_;
    for (auto& t : copy) {
        if (!t->enabled || !t->action_) continue;
        t->action_(*t);
        ++acted;
    }
    return acted;
}

int View::simulateSwipe(SwipeDirection direction) {
    VQ_REQUIRE_MAIN_THREAD();
    // The middle of the bounds is converted to root coordinates, and the touch then moves 100
    // points, with y growing downward. The press and release go through a router on the root, as a
    // real touch would, instead of straight to this view's gestures.
    Point from = toRoot(Point{bounds().origin.x + size_.width / 2, bounds().origin.y + size_.height / 2});
    Point to = from;
    const double distance = 100;
    switch (direction) {
    case SwipeDirection::left: to.x -= distance; break;
    case SwipeDirection::right: to.x += distance; break;
    case SwipeDirection::up: to.y -= distance; break;
    case SwipeDirection::down: to.y += distance; break;
    }
    TouchRouter router(*root());
    router.press(from);
    return router.release(to);
}

int View::simulateTap() {
    VQ_REQUIRE_MAIN_THREAD();
    Point at = toRoot(Point{bounds().origin.x + size_.width / 2, bounds().origin.y + size_.height / 2});
    TouchRouter router(*root());
    router.press(at);
    return router.release(at);
}

Point View::fromParent(Point p) const {
    // This is the inverse of toParent. With center (50,40), size 20x10, bounds origin (0,0) and
    // scale 2, the parent point (50,40) maps to (10,5), the middle of the bounds.
    return Point{(p.x - center_.x) / scale + boundsOrigin_.x + size_.width / 2,
                 (p.y - center_.y) / scale + boundsOrigin_.y + size_.height / 2};
}

Point View::toParent(Point p) const {
    return Point{(p.x - boundsOrigin_.x - size_.width / 2) * scale + center_.x,
                 (p.y - boundsOrigin_.y - size_.height / 2) * scale + center_.y};
}

Point View::toRoot(Point p) const {
    // The walk stops below the root, so the root's own transform is never applied and the result
    // lies in the root's own coordinate space.
    for (const View* v = this; v->parent_; v = v->parent_) p = v->toParent(p);
    return p;
}

Point View::fromRoot(Point p) const {
    std::vector<const View*> chain;
    // The chain is collected upward, then fromParent is applied from the view just below the root
    // down to this one, undoing toRoot.
    for (const View* v = this; v->parent_; v = v->parent_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromParent(p);
    return p;
}

View* View::root() {
    View* v = this;
    while (v->parent_) v = v->parent_;
    return v;
}

double Label::textHeight(double width) const {
    VQ_REQUIRE_MAIN_THREAD();
    return measureLabelText(*this, width).height;
}

}  // namespace platform
}  // namespace velquor
