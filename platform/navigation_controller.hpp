#pragma once
// A stack of controllers, the top one's view shown in the navigation
// controller's own view. Main thread.
#include "platform/view_controller.hpp"

#include <memory>
#include <vector>

namespace velquor {
namespace platform {

class NavigationController : public ViewController {
public:
    NavigationController() = default;
    explicit NavigationController(std::shared_ptr<ViewController> root) { push(std::move(root)); }

    void push(std::shared_ptr<ViewController> controller);
    // Takes the top one away, never the last; answers it.
    std::shared_ptr<ViewController> pop();
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // What covers the top controller (the last of a chain), else the top controller.
    ViewController* visibleViewController() const;

private:
    void showTop();
    std::vector<std::shared_ptr<ViewController>> stack_;
};

}  // namespace platform
}  // namespace velquor
