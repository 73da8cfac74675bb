#include "platform/view_controller.hpp"

#include "platform/run_loop.hpp"

#include <algorithm>

namespace velquor {
namespace platform {

namespace {

void later(std::function<void()> work) {
    if (!work) return;
    if (RunLoop* loop = RunLoop::current()) {
        loop->post(std::move(work));
    } else {
        work();
    }
}

}  // namespace

ViewController::~ViewController() {
    for (auto& child : childControllers_) child->parent_ = nullptr;
    if (covering_) covering_->coveredBy_ = nullptr;
}

std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        view_ = makeView();
        if (!view_) view_ = std::make_shared<View>();
        onViewLoaded();
    }
    return view_;
}

std::shared_ptr<View> ViewController::makeView() {
    return std::make_shared<View>();
}

void ViewController::attachChild(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) return;
    child->detachFromParent();
    child->parent_ = this;
    childControllers_.push_back(std::move(child));
}

void ViewController::detachFromParent() {
    if (!parent_) return;
    auto& siblings = parent_->childControllers_;
    auto keep = shared_from_this();
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const std::shared_ptr<ViewController>& c) {
                                      return c.get() == this;
                                  }),
                   siblings.end());
    parent_ = nullptr;
}

void ViewController::cover(std::shared_ptr<ViewController> controller, bool,
                             std::function<void()> completion) {
    if (!controller || covering_) return;
    controller->coveredBy_ = this;
    covering_ = std::move(controller);
    covering_->view();
    later(std::move(completion));
}

void ViewController::uncover(bool animated, std::function<void()> completion) {
    if (!covering_) {
        if (coveredBy_) coveredBy_->uncover(animated, std::move(completion));
        return;
    }
    covering_->coveredBy_ = nullptr;
    covering_.reset();
    later(std::move(completion));
}

Window::Window(Rect bounds) : view_(std::make_shared<View>(bounds)) {}

void Window::setRootController(std::shared_ptr<ViewController> controller) {
    if (root_ && root_->hasView()) root_->view()->detachFromParent();
    root_ = std::move(controller);
    if (!root_) return;
    auto view = root_->view();
    view->setFrame(view_->bounds());
    view_->addChild(view);
    root_->viewAppeared();
}

}  // namespace platform
}  // namespace velquor
