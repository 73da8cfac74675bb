/*
 * Controllers make their view on first use and keep child lists with raw back-pointers to the
 * parent. They form one chain of covers: covering_ owns the controller above, and coveredBy_
 * points back at the one below. Window owns the root controller, and window() climbs parents and
 * coveredBy_ links until it reaches a controller whose window_ is set. cover and withdraw splice
 * controllers into or out of that chain and add or remove their views on the window's view.
 * settleOrientation then rotates when the controller on top rejects the current orientation, and
 * completions go through later().
 */
#include "platform/view_controller.hpp"

#include "platform/run_loop.hpp"
#include "platform/thread_check.hpp"

#include <algorithm>

namespace velquor {
namespace platform {

namespace {

// An empty function is dropped. With no run loop on this thread the work runs at once, so a
// completion can run before cover or withdraw returns.
void later(std::function<void()> work) {
    if (!work) return;
    if (RunLoop* loop = RunLoop::current()) {
        loop->post(std::move(work));
    } else {
        work();
    }
}

}  // namespace

// Clears the raw pointers others hold to this controller so none dangle: the view's owner (only
// while it is still this one), each child's parent, and the back link of the controller covering
// this one.
ViewController::~ViewController() {
    if (view_ && view_->owner_ == this) view_->owner_ = nullptr;
    for (auto& child : childControllers_) child->parent_ = nullptr;
    if (covering_) covering_->coveredBy_ = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!view_) {
        view_ = makeView();
        // A makeView override that returns null still yields a plain view, so view() never answers
        // null.
        if (!view_) view_ = std::make_shared<View>();
        view_->owner_ = this;
        // view_ is already set here, so a call to view() from onViewLoaded returns the same view
        // instead of making another.
        onViewLoaded();
    }
    return view_;
}

std::shared_ptr<View> ViewController::makeView() {
    return std::make_shared<View>();
}

void ViewController::attachChild(std::shared_ptr<ViewController> child) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!child || child.get() == this) return;
    // Detaching first keeps a child in one list only; attaching to the same parent again moves it
    // to the end.
    child->detachFromParent();
    child->parent_ = this;
    childControllers_.push_back(std::move(child));
}

void ViewController::detachFromParent() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!parent_) return;
    auto& siblings = parent_->childControllers_;
    // Erasing this controller from the parent's list may drop its last owner, while `this` is
    // still used below; keep holds it alive until the method returns.
    auto keep = shared_from_this();
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<ViewController>& c) {
                                      return c.get() == this;
                                  }),
                   siblings.end());
    parent_ = nullptr;
}

Window* ViewController::window() const {
    const ViewController* c = this;
    while (c) {
        if (c->window_) return c->window_;
        // From the root's cover upward, each step follows coveredBy_ down the chain to the root,
        // whose window_ answers.
        c = c->parent_ ? c->parent_ : c->coveredBy_;
    }
    return nullptr;
}

Orientation ViewController::interfaceOrientation() const {
    Window* w = window();
    return w ? w->orientation() : Orientation::unknown;
}

bool ViewController::cover(std::shared_ptr<ViewController> controller, bool,
                           std::function<void()> completion) {
    VQ_REQUIRE_MAIN_THREAD();
    // Each controller covers at most one and is covered by at most one, so the covers stay a
    // single chain.
    if (!controller || controller.get() == this || covering_ || controller->coveredBy_) return false;
    controller->coveredBy_ = this;
    covering_ = std::move(controller);
    auto shown = covering_;
    auto shownView = shown->view();
    // Outside a window the link is still made and viewAppeared still runs, but the view is added
    // nowhere.
    if (Window* w = window()) {
        // What covers the window's controllers is drawn over them, window-sized.
        shownView->setFrame(w->bounds());
        w->view()->addChild(shownView);
        w->notePresentation();
        w->settleOrientation();
    }
    shown->viewAppeared();
    later(std::move(completion));
    return true;
}

void ViewController::uncover(bool animated, std::function<void()> completion) {
    VQ_REQUIRE_MAIN_THREAD();
    if (covering_) {
        auto over = covering_;
        over->withdraw(animated, std::move(completion));
    } else {
        withdraw(animated, std::move(completion));
    }
}

void ViewController::withdraw(bool, std::function<void()> completion) {
    VQ_REQUIRE_MAIN_THREAD();
    // Example: A covered by B covered by C; B.withdraw() leaves C directly over A, and A's
    // covering_ then drops its reference to B.
    ViewController* under = coveredBy_;
    if (!under) return;
    // The assignment to under->covering_ releases the owning pointer to this controller.
    auto keep = shared_from_this();
    // Read before the links are cut: once coveredBy_ is null, window() can no longer reach the
    // root.
    Window* w = window();
    auto over = std::move(covering_);
    covering_.reset();
    coveredBy_ = nullptr;
    if (over) over->coveredBy_ = under;
    under->covering_ = std::move(over);  // drops the link to this one
    if (w) {
        if (hasView() && view()->parent() == w->view().get()) view()->detachFromParent();
        w->settleOrientation();
    }
    later(std::move(completion));
}

Window::Window(Rect bounds)
    : view_(std::make_shared<View>(bounds)),
      orientation_(bounds.width() > bounds.height() ? Orientation::landscapeRight : Orientation::portrait) {}

Window::~Window() {
    if (root_) root_->window_ = nullptr;
}

void Window::setRootController(std::shared_ptr<ViewController> controller) {
    VQ_REQUIRE_MAIN_THREAD();
    if (root_) {
        if (root_->hasView()) root_->view()->detachFromParent();
        root_->window_ = nullptr;
    }
    root_ = std::move(controller);
    if (!root_) return;
    root_->window_ = this;
    auto view = root_->view();
    view->setFrame(view_->bounds());
    view_->addChild(view);
    root_->viewAppeared();
}

void Window::setDisplayLoop(std::shared_ptr<RunLoop> loop) {
    VQ_REQUIRE_MAIN_THREAD();
    std::weak_ptr<RunLoop> weakLoop = loop;
    std::weak_ptr<bool> pending = displayPending_;
    std::weak_ptr<View> root = view_;
    // The pending flag folds every request made before the posted task runs into one post. The
    // weak pointers make both lambdas do nothing once the window or loop is gone. The flag is
    // cleared before displayPass, so a request made during the pass posts another.
    view_->setDisplayRequest([weakLoop, pending, root] {
        auto flag = pending.lock();
        auto loop = weakLoop.lock();
        if (!flag || !loop || *flag) return;
        *flag = true;
        loop->post([pending, root] {
            auto flag = pending.lock();
            auto view = root.lock();
            if (!flag || !view) return;
            *flag = false;
            view->displayPass();
        });
    });
    view_->setNeedsDisplay();
}

ViewController* Window::topController() const {
    ViewController* top = root_.get();
    while (top && top->coveringController()) top = top->coveringController().get();
    return top;
}

void Window::rotate(Orientation to) {
    VQ_REQUIRE_MAIN_THREAD();
    if (to == Orientation::unknown || to == orientation_) return;
    // portrait to portraitUpsideDown keeps the size; onRotated still hears it.
    bool swap = isLandscape(to) != isLandscape(orientation_);
    orientation_ = to;
    if (swap) {
        Rect b = view_->bounds();
        view_->setFrame(Rect::make(0, 0, b.height(), b.width()));
        // Only views along the cover chain are resized, not child controllers' views.
        for (ViewController* c = root_.get(); c; c = c->coveringController().get())
            if (c->hasView()) c->view()->setFrame(view_->bounds());
    }
    if (onRotated) onRotated(to);
}

void Window::resize(Size size) {
    VQ_REQUIRE_MAIN_THREAD();
    const Rect bounds = Rect::make(0, 0, size.width, size.height);
    if (size.width <= 0 || size.height <= 0 || view_->frame() == bounds) return;
    view_->setFrame(bounds);
    for (ViewController* c = root_.get(); c; c = c->coveringController().get())
        if (c->hasView()) c->view()->setFrame(view_->bounds());
    const bool wide = size.width > size.height;
    // A square size keeps the orientation; 1024x768 while portrait becomes landscapeRight.
    // onRotated is called even when the orientation stayed the same.
    if (size.width != size.height && isLandscape(orientation_) != wide)
        orientation_ = wide ? Orientation::landscapeRight : Orientation::portrait;
    if (onRotated) onRotated(orientation_);
}

void Window::deviceTurned(Orientation to) {
    VQ_REQUIRE_MAIN_THREAD();
    ViewController* top = topController();
    // With no root controller every device turn is followed.
    if (top && (!top->autorotates() || !(top->supportedOrientations() & maskOf(to)))) return;
    rotate(to);
}

void Window::settleOrientation() {
    ViewController* top = topController();
    if (!top) return;
    unsigned mask = top->supportedOrientations();
    // A mask of 0 counts as no constraint.
    if (mask == 0 || (mask & maskOf(orientation_))) return;
    Orientation target = top->preferredOrientation();
    // Example: mask landscape only and preferred unknown (maskOf gives 0), so the loop picks
    // landscapeRight. With no known bit in the mask, target stays unknown and rotate ignores it.
    if (!(mask & maskOf(target))) {
        target = Orientation::unknown;
        for (Orientation o : {Orientation::portrait, Orientation::landscapeRight, Orientation::landscapeLeft,
                              Orientation::portraitUpsideDown})
            if (mask & maskOf(o)) {
                target = o;
                break;
            }
    }
    rotate(target);
}

ViewController* firstAvailableViewController(const View* view) {
    for (const View* v = view; v; v = v->parent())
        if (ViewController* owner = v->ownerController()) return owner;
    return nullptr;
}

}  // namespace platform
}  // namespace velquor
