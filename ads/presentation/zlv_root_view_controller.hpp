#pragma once
// ZLVRootViewController: the one controller through which the ad SDK takes the
// whole screen from the app and gives it back. Its view holds the core's three
// containers. Taking control covers the app's topmost visible controller and
// puts the delegate override in front of the app's delegate; giving it back
// turns the interface to the app's orientation through a short-lived rotating
// controller, then uncovers the app, restores its delegate and calls the
// handler, each step on a later turn of the main loop. While it holds the
// screen it decides the orientations: both landscapes on phones, every one on
// tablets unless rotation was locked. Main thread only.
#include "ads/core/zlv_app_delegate_override.hpp"
#include "ads/core/zlv_full_screen_host.hpp"
#include "platform/application.hpp"
#include "platform/view_controller.hpp"

#include <functional>
#include <memory>

namespace velquor {
namespace ads {

class ZLVContext;

class ZLVRootViewController : public ZLVFullScreenHost {
public:
    static constexpr unsigned kPhoneOrientations = 24;  // both landscapes
    static constexpr unsigned kPadOrientations = 30;    // all four
    static const char* const kNavigationSubviewError;
    static const char* const kNoVisibleControllerError;

    ZLVRootViewController(platform::Application& app, const ZLVContext& context);

    unsigned supportedOrientations() const override;
    platform::Orientation preferredOrientation() const override;
    bool autorotates() const override { return rotationUnlocked_; }
    bool hidesStatusBar() const override { return true; }
    bool shouldAutorotateToInterfaceOrientation(platform::Orientation o) const;

    // A request to take away what this controller covers (a store sheet, a
    // composer): on systems above "8.0" passed on only while something covers
    // it, so that only the release removes the host itself.
    void dismissViewController(bool animated, std::function<void()> completion = nullptr) override;

    // Covers the app's topmost visible controller; false (with the publisher's
    // error) when there is none, or while already in control.
    bool takeControlWithRotationLocked(bool locked) override;
    // Gives the screen back; the handler runs when it is back (at once when the
    // host is not in control).
    void releaseControlWithCompletionHandler(std::function<void()> handler) override;
    // The topmost visible controller above `c` (navigation controllers stand for
    // their visible controller), or null for null.
    static platform::ViewController* getVisibleViewControllerChild(platform::ViewController* c);

    bool inControl() const override { return inControl_; }
    bool dismissing() const { return dismissing_; }
    const std::shared_ptr<ZLVAppDelegateOverride>& appDelegateOverride() const { return appDelegateOverride_; }

private:
    bool phone() const;
    // The app's root controller, else the controller of the window's first
    // subview that has one; `refused` when that is a navigation controller.
    platform::ViewController* startController(bool& refused);
    void dismissRotating(std::function<void()> handler);
    void dismissSelf(std::function<void()> handler);
    // Runs `step` on a later turn of the main loop while this controller lives.
    void later(std::function<void(ZLVRootViewController&)> step);

    platform::Application& app_;
    const ZLVContext& context_;
    std::shared_ptr<ZLVAppDelegateOverride> appDelegateOverride_;
    platform::Orientation initialOrientation_ = platform::Orientation::unknown;
    bool inControl_ = false;
    bool dismissing_ = false;
    bool rotationUnlocked_ = true;
};

}  // namespace ads
}  // namespace velquor
