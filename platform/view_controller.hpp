#pragma once
// Controllers own a view (made on first use), hold child controllers, and can
// cover another controller over themselves. Windows hold the root controller and
// the interface orientation: when the controller on top (the root, or what
// covers it) does not support the current orientation, the window rotates to
// one it supports, swapping its width and height between portrait and landscape.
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

inline unsigned maskOf(Orientation o) { return o == Orientation::unknown ? 0u : 1u << static_cast<unsigned>(o); }
inline bool isLandscape(Orientation o) {
    return o == Orientation::landscapeLeft || o == Orientation::landscapeRight;
}

class Window;
class RunLoop;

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

    // Shows `controller` over this one (its view appears on top of the window's
    // view, window-sized, while it covers); answers false, and
    // shows nothing, when this controller already has one over it. The completion
    // runs on a later turn of the current run loop (at once when the thread has
    // none).
    bool cover(std::shared_ptr<ViewController> controller, bool animated,
               std::function<void()> completion = nullptr);
    // Takes away the controller shown over this one (or, when there is none, this
    // controller from the one it is shown over): withdraw() of that controller.
    void uncover(bool animated, std::function<void()> completion = nullptr);
    // Takes this controller (and its view) away from the one it is shown over.
    // A controller shown over this one stays on screen and is shown over that
    // one from then on: a sheet that closes never takes down what came over it.
    // The completion runs as cover's does; nothing happens (and no completion
    // runs) when this controller is shown over none.
    void withdraw(bool animated, std::function<void()> completion = nullptr);
    ViewController* coveredBy() const { return coveredBy_; }
    std::shared_ptr<ViewController> coveringController() const { return covering_; }

    // The window this controller is in (through its parents and what it covers), or null.
    Window* window() const;
    // The window's orientation, or unknown outside a window.
    Orientation interfaceOrientation() const;

    virtual unsigned supportedOrientations() const { return orientation_mask::all; }
    virtual Orientation preferredOrientation() const { return Orientation::unknown; }
    virtual bool autorotates() const { return true; }
    virtual bool hidesStatusBar() const { return false; }

protected:
    virtual std::shared_ptr<View> makeView();
    virtual void onViewLoaded() {}
    virtual void onViewAppeared() {}

private:
    friend class Window;
    std::shared_ptr<View> view_;
    Window* window_ = nullptr;  // set on the root controller only
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> childControllers_;
    ViewController* coveredBy_ = nullptr;
    std::shared_ptr<ViewController> covering_;
};

class Window {
public:
    // The orientation starts as landscape right for a wide screen, else portrait.
    explicit Window(Rect bounds);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Rect bounds() const { return view_->bounds(); }
    std::shared_ptr<View> view() const { return view_; }
    std::shared_ptr<ViewController> rootController() const { return root_; }
    // Puts the controller's view into the window, sized to it.
    void setRootController(std::shared_ptr<ViewController> controller);

    Orientation orientation() const { return orientation_; }
    // The root, or the controller covering it (the last of a chain of covers).
    ViewController* topController() const;
    // Turns the interface to `to`: between portrait and landscape the window's
    // width and height swap and the root view follows; onRotated hears it.
    void rotate(Orientation to);
    // The device turned: the interface follows when the controller on top
    // autorotates and supports the new orientation.
    void deviceTurned(Orientation to);
    // The desktop gave the window a new size (its way of turning the screen):
    // the window's view and the views of the controllers on it take the size,
    // the orientation becomes the new shape's (landscape when wider than tall)
    // and onRotated hears it, as at a rotation.
    void resize(Size size);
    // After a cover or an uncover: rotates to an orientation that the controller
    // on top supports (its preferred one, else the first it supports) when it
    // does not support the current one.
    void settleOrientation();
    // After a rotation or a resize, with the orientation now.
    std::function<void(Orientation)> onRotated;

    // Controllers shown over others in this window so far.
    std::size_t presentationCount() const { return presentations_; }
    void notePresentation() { ++presentations_; }

    // Runs the display pass of the window's views on a later turn of `loop`
    // whenever one of them asks (once per turn).
    void setDisplayLoop(std::shared_ptr<RunLoop> loop);

private:
    std::shared_ptr<View> view_;
    std::shared_ptr<bool> displayPending_ = std::make_shared<bool>(false);
    std::shared_ptr<ViewController> root_;
    Orientation orientation_;
    std::size_t presentations_ = 0;
};

// The controller that owns the view or, failing that, the nearest of its
// ancestors' owners (the view's responder chain); null when none.
ViewController* firstAvailableViewController(const View* view);

}  // namespace platform
}  // namespace velquor
