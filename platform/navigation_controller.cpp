/*
 * Keeps the controller stack and the navigation controller's view in step, showing only the top
 * controller's view. push and pop change the stack and then call showTop to rebuild the view tree.
 */
#include "platform/navigation_controller.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace platform {

void NavigationController::push(std::shared_ptr<ViewController> controller) {
    VQ_REQUIRE_MAIN_THREAD();
    // A null controller or the navigation controller itself is ignored.
    if (!controller || controller.get() == this) return;
    attachChild(controller);
    stack_.push_back(std::move(controller));
    showTop();
}

std::shared_ptr<ViewController> NavigationController::pop() {
    VQ_REQUIRE_MAIN_THREAD();
    // The root stays: with one controller or none, nothing is taken and null is answered.
    if (stack_.size() < 2) return nullptr;
    auto top = stack_.back();
    stack_.pop_back();
    if (top->hasView()) top->view()->detachFromParent();
    top->detachFromParent();
    showTop();
    return top;
}

ViewController* NavigationController::visibleViewController() const {
    ViewController* c = topViewController();
    while (c && c->coveringController()) c = c->coveringController().get();
    return c;
}

void NavigationController::showTop() {
    auto own = view();
    for (auto& c : stack_)
        if (c->hasView() && c->view()->parent() == own.get()) c->view()->detachFromParent();
    if (stack_.empty()) return;
    auto top = stack_.back()->view();
    top->setFrame(own->bounds());
    top->autoresizing = autoresize::flexibleWidth | autoresize::flexibleHeight;
    own->addChild(top);
    stack_.back()->viewAppeared();
}

}  // namespace platform
}  // namespace velquor
