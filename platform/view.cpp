#include "platform/view.hpp"

#include <algorithm>

namespace velquor {
namespace platform {

SwipeGesture::SwipeGesture(SwipeDirection direction, Action action)
    : direction_(direction), action_(std::move(action)) {}

View::View(Rect frame) {
    setFrame(frame);
}

View::~View() {
    for (auto& child : children_) child->parent_ = nullptr;
    for (auto& g : gestures_) g->view_ = nullptr;
}

Rect View::frame() const {
    return Rect{{center_.x - size_.width / 2, center_.y - size_.height / 2}, size_};
}

void View::setFrame(Rect frame) {
    size_ = frame.size;
    center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
}

void View::setBounds(Rect bounds) {
    boundsOrigin_ = bounds.origin;
    size_ = bounds.size;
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
    if (!view || view.get() == this) return;
    auto keep = view;
    view->detachFromParent();
    int at = below ? indexOf(below) : -1;
    if (at < 0) at = 0;
    children_.insert(children_.begin() + at, keep);
    keep->parent_ = this;
}

void View::insertChildAbove(std::shared_ptr<View> view, const View* above) {
    if (!view || view.get() == this) return;
    auto keep = view;
    view->detachFromParent();
    int at = above ? indexOf(above) : -1;
    size_t pos = at < 0 ? children_.size() : static_cast<size_t>(at) + 1;
    children_.insert(children_.begin() + static_cast<long>(pos), keep);
    keep->parent_ = this;
}

void View::raiseChild(const View* view) {
    int at = indexOf(view);
    if (at < 0) return;
    auto keep = children_[static_cast<size_t>(at)];
    children_.erase(children_.begin() + at);
    children_.push_back(keep);
}

void View::detachFromParent() {
    if (!parent_) return;
    auto keep = shared_from_this();
    View* parent = parent_;
    parent_ = nullptr;
    parent->dropChild(this);
}

View* View::findTagged(int wanted) {
    if (tag == wanted) return this;
    for (auto& child : children_)
        if (View* found = child->findTagged(wanted)) return found;
    return nullptr;
}

void View::addGesture(std::shared_ptr<SwipeGesture> gesture) {
    if (!gesture) return;
    gesture->view_ = this;
    gestures_.push_back(std::move(gesture));
}

int View::simulateSwipe(SwipeDirection direction) {
    int acted = 0;
    auto copy = gestures_;
    for (auto& g : copy) {
        if (!g->enabled || g->direction() != direction || !g->action_) continue;
        g->action_(*g);
        ++acted;
    }
    return acted;
}

}  // namespace platform
}  // namespace velquor
