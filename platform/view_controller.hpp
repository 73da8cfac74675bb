#pragma once
// Controllers own a view (made on first use), hold child controllers, and can
// cover another controller over themselves. Windows hold the root controller.
#include "platform/view.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace velquor {
namespace platform {

// Interface orientations and their mask bits (1 << orientation).
enum class Orientation { unknown = 0, portrait = 1, portraitUpsideDown = 2, landscapeRight = 3, landscapeLeft = 4 };
namespace orientation_mask {
constexpr unsigned portrait = 1u << 1;
constexpr unsigned portraitUpsideDown = 1u << 2;
constexpr unsigned landscapeRight = 1u << 3;
constexpr unsigned landscapeLeft = 1u << 4;
constexpr unsigned landscape = landscapeRight | landscapeLeft;
constexpr unsigned all = portrait | portraitUpsideDown | landscape;
}  // namespace orientation_mask

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController() = default;
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // The controller's view; the first call makes it (makeView) and then lets the
    // controller set it up (onViewLoaded).
    std::shared_ptr<View> view();
    bool hasView() const { return view_ != nullptr; }
    // Called by the window once the view is on screen.
    void viewAppeared() { onViewAppeared(); }

    void attachChild(std::shared_ptr<ViewController> child);
    void detachFromParent();
    ViewController* parentController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childControllers() const { return childControllers_; }

    // Shows `controller` over this one. The completion runs on a later turn of the
    // current run loop (at once when the thread has none).
    void cover(std::shared_ptr<ViewController> controller, bool animated,
                 std::function<void()> completion = nullptr);
    // Takes away the controller shown over this one (or, when there is none, this
    // controller from the one it covers).
    void uncover(bool animated, std::function<void()> completion = nullptr);
    ViewController* coveredBy() const { return coveredBy_; }
    std::shared_ptr<ViewController> coveringController() const { return covering_; }

    virtual unsigned supportedOrientations() const { return orientation_mask::all; }
    virtual Orientation preferredOrientation() const { return Orientation::unknown; }
    virtual bool autorotates() const { return true; }
    virtual bool hidesStatusBar() const { return false; }

protected:
    virtual std::shared_ptr<View> makeView();
    virtual void onViewLoaded() {}
    virtual void onViewAppeared() {}

private:
    std::shared_ptr<View> view_;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> childControllers_;
    ViewController* coveredBy_ = nullptr;
    std::shared_ptr<ViewController> covering_;
};

class Window {
public:
    explicit Window(Rect bounds);

    Rect bounds() const { return view_->bounds(); }
    std::shared_ptr<View> view() const { return view_; }
    std::shared_ptr<ViewController> rootController() const { return root_; }
    // Puts the controller's view into the window, sized to it.
    void setRootController(std::shared_ptr<ViewController> controller);

private:
    std::shared_ptr<View> view_;
    std::shared_ptr<ViewController> root_;
};

}  // namespace platform
}  // namespace velquor
