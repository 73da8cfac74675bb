#include "platform/view.hpp"

#include <algorithm>
#include <cmath>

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
    Size before = size_;
    size_ = frame.size;
    center_ = {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    if (before != size_) resized(before);
}

void View::setBounds(Rect bounds) {
    Size before = size_;
    boundsOrigin_ = bounds.origin;
    size_ = bounds.size;
    if (before != size_) resized(before);
}

void View::resized(Size before) {
    auto copy = children_;
    for (auto& child : copy) child->followParent(before, size_);
}

void View::followParent(Size before, Size after) {
    if (autoresizing == autoresize::none) return;
    // One axis: the flexible parts among (leading margin, extent, trailing
    // margin) share the change equally.
    auto axis = [](double change, bool lead, bool extent, bool trail, double& origin, double& length) {
        int parts = (lead ? 1 : 0) + (extent ? 1 : 0) + (trail ? 1 : 0);
        if (parts == 0 || change == 0) return;
        double share = change / parts;
        if (lead) origin += share;
        if (extent) length = std::max(0.0, length + share);
    };
    Rect f = frame();
    axis(after.width - before.width, autoresizing & autoresize::flexibleLeftMargin,
         autoresizing & autoresize::flexibleWidth, autoresizing & autoresize::flexibleRightMargin,
         f.origin.x, f.size.width);
    axis(after.height - before.height, autoresizing & autoresize::flexibleTopMargin,
         autoresizing & autoresize::flexibleHeight, autoresizing & autoresize::flexibleBottomMargin,
         f.origin.y, f.size.height);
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

namespace {

// Code points of UTF-8 text (continuation bytes are not counted).
std::size_t glyphs(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

double Label::textHeight(double width) const {
    if (text.empty()) return 0;
    const double glyphWidth = font.size * (font.bold ? 0.55 : 0.5);
    const double lineHeight = std::ceil(font.size * 1.2);
    const std::size_t perLine =
        width > glyphWidth ? static_cast<std::size_t>(width / glyphWidth) : std::size_t{1};
    std::size_t lineCount = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Greedy word wrap; a word longer than a line is broken.
        std::size_t used = 0, count = 1;
        std::size_t at = 0;
        while (at < line.size()) {
            std::size_t space = line.find(' ', at);
            std::string word = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
            std::size_t w = glyphs(word);
            std::size_t need = used == 0 ? w : used + 1 + w;
            if (need <= perLine) {
                used = need;
            } else if (used == 0) {
                count += (w - 1) / perLine;
                used = w % perLine == 0 ? perLine : w % perLine;
            } else {
                ++count;
                count += w > perLine ? (w - 1) / perLine : 0;
                used = w > perLine ? (w % perLine == 0 ? perLine : w % perLine) : w;
            }
            if (space == std::string::npos) break;
            at = space + 1;
        }
        lineCount += count;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return static_cast<double>(lineCount) * lineHeight;
}

}  // namespace platform
}  // namespace velquor
