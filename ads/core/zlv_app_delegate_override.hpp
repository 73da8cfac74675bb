#pragma once
// Helpers of the full-screen ad: the delegate that stands in front of the app's
// own while an ad holds the screen (every orientation allowed, everything else
// passed on), and a bare controller with a fixed orientation mask that the host
// shows for a moment to turn the device back. Main thread.
#include "platform/application.hpp"
#include "platform/view_controller.hpp"

#include <memory>

namespace velquor {
namespace ads {

class ZLVContext;

class ZLVAppDelegateOverride : public platform::ApplicationDelegate {
public:
    static constexpr unsigned kAllOrientations = 30;
    explicit ZLVAppDelegateOverride(const ZLVContext& context) : context_(context) {}

    std::shared_ptr<platform::ApplicationDelegate> realAppDelegate() const { return real_; }
    void setRealAppDelegate(std::shared_ptr<platform::ApplicationDelegate> real) { real_ = std::move(real); }

    // 30, with an info line.
    std::optional<unsigned> windowOrientations(platform::Application&, platform::Window&) override;

    bool onLaunching(platform::Application& app) override { return real_ ? real_->onLaunching(app) : true; }
    bool onLaunched(platform::Application& app) override { return real_ ? real_->onLaunched(app) : true; }
    void onBecameActive(platform::Application& app) override { if (real_) real_->onBecameActive(app); }
    void onResigningActive(platform::Application& app) override { if (real_) real_->onResigningActive(app); }
    void onEnteredBackground(platform::Application& app) override { if (real_) real_->onEnteredBackground(app); }
    void onEnteringForeground(platform::Application& app) override { if (real_) real_->onEnteringForeground(app); }
    void onTerminating(platform::Application& app) override { if (real_) real_->onTerminating(app); }

private:
    const ZLVContext& context_;
    std::shared_ptr<platform::ApplicationDelegate> real_;
};

class ZLVRotatingViewController : public platform::ViewController {
public:
    ZLVRotatingViewController(bool statusBarHidden, unsigned supportedOrientations)
        : statusBarHidden_(statusBarHidden), supported_(supportedOrientations) {}

    unsigned supportedOrientations() const override { return supported_; }
    bool autorotates() const override { return true; }
    bool shouldAutorotateToInterfaceOrientation(platform::Orientation o) const {
        return (supported_ & platform::maskOf(o)) != 0;
    }
    bool hidesStatusBar() const override { return statusBarHidden_; }

private:
    bool statusBarHidden_;
    unsigned supported_;
};

}  // namespace ads
}  // namespace velquor
