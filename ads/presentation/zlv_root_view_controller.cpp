/*
 * Takes the full screen by covering the app's topmost visible controller, and later gives it back.
 * Taking control records the window's orientation, puts the override in front of the app's
 * delegate and covers; release covers with a rotating controller pinned to that orientation, then
 * on later main-loop turns uncovers it, restores the delegate and uncovers this host before
 * calling the handler. inControl_ and dismissing_ track these phases and steer the orientation
 * answers.
 */
#include "ads/presentation/zlv_root_view_controller.hpp"

#include "ads/core/zlv_context.hpp"
#include "platform/navigation_controller.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

const char* const ZLVRootViewController::kNavigationSubviewError =
    "Zelvaro has ads, but could not display them. Please set the rootViewController property of your app's "
    "UIWindow instead of adding subviews to the UIWindow.  This is required for iOS rotation events to flow "
    "correctly.";
const char* const ZLVRootViewController::kNoVisibleControllerError =
    "Zelvaro has ads, but could not display them. Zelvaro was unable to find the currently visible "
    "UIViewController for your app. Please ensure that your key UIWindow has a rootViewController.";

ZLVRootViewController::ZLVRootViewController(pf::Application& app, const ZLVContext& context)
    : app_(app), context_(context), appDelegateOverride_(std::make_shared<ZLVAppDelegateOverride>(context)) {}

bool ZLVRootViewController::phone() const { return app_.device().idiom() == pf::InterfaceIdiom::phone; }

unsigned ZLVRootViewController::supportedOrientations() const {
    // While dismissing, only the orientation recorded at takeover is allowed, so the app's
    // interface does not turn as the host leaves.
    if (dismissing_) return pf::maskOf(initialOrientation_);
    if (phone()) return kPhoneOrientations;
    return rotationUnlocked_ ? kPadOrientations : pf::maskOf(initialOrientation_);
}

pf::Orientation ZLVRootViewController::preferredOrientation() const {
    if (dismissing_) return initialOrientation_;
    pf::Orientation now = app_.window().orientation();
    // Phones show ads in landscape: any orientation isLandscape rejects is answered with
    // landscapeLeft.
    if (phone() && !pf::isLandscape(now)) return pf::Orientation::landscapeLeft;
    return now;
}

bool ZLVRootViewController::shouldAutorotateToInterfaceOrientation(pf::Orientation o) const {
    return !phone() || pf::isLandscape(o);
}

void ZLVRootViewController::dismissViewController(bool animated, std::function<void()> completion) {
    VQ_REQUIRE_MAIN_THREAD();
    // On systems above "8.0" with nothing covering the host, the request is dropped so that it
    // cannot remove the host itself.
    if (app_.device().compareSystemVersion("8.0") > 0 && !coveringController()) return;
    uncover(animated, std::move(completion));
}

pf::ViewController* ZLVRootViewController::getVisibleViewControllerChild(pf::ViewController* c) {
    auto visible = [](pf::ViewController* v) -> pf::ViewController* {
        if (auto* nav = dynamic_cast<pf::NavigationController*>(v)) return nav->visibleViewController();
        return v;
    };
    c = visible(c);
    while (c && c->coveringController()) c = visible(c->coveringController().get());
    return c;
}

pf::ViewController* ZLVRootViewController::startController(bool& refused) {
    refused = false;
    auto& window = app_.window();
    if (auto root = window.rootController()) return root.get();
    // Subviews with no controller are skipped; the first that has one decides, and a navigation
    // controller there refuses with the publisher error.
    for (const auto& subview : window.view()->children()) {
        pf::ViewController* owner = pf::firstAvailableViewController(subview.get());
        if (!owner) continue;
        if (dynamic_cast<pf::NavigationController*>(owner)) {
            context_.logPublic(zlv_level::error, true, kNavigationSubviewError);
            refused = true;
            return nullptr;
        }
        return owner;
    }
    return nullptr;
}

bool ZLVRootViewController::takeControlWithRotationLocked(bool locked) {
    VQ_REQUIRE_MAIN_THREAD();
    if (inControl_) return false;
    // Recorded before anything else so that release and the dismissing orientation answers can
    // return to it.
    initialOrientation_ = app_.window().orientation();
    rotationUnlocked_ = !locked;
    bool refused = false;
    pf::ViewController* start = startController(refused);
    if (refused) return false;
    pf::ViewController* top = getVisibleViewControllerChild(start);
    if (!top) {
        context_.logPublic(zlv_level::error, true, kNoVisibleControllerError);
        return false;
    }
    // The override learns the real delegate before it is installed, so the same delegate can be
    // put back on failure or release.
    appDelegateOverride_->setRealAppDelegate(app_.delegatePtr());
    app_.setDelegate(appDelegateOverride_);
    if (!top->cover(shared_from_this(), false, [] {})) {
        // Something else covers it already: nothing was taken.
        app_.setDelegate(appDelegateOverride_->realAppDelegate());
        appDelegateOverride_->setRealAppDelegate(nullptr);
        return false;
    }
    // Set only after a successful cover, so a failed attempt leaves the host free to try again.
    inControl_ = true;
    return true;
}

void ZLVRootViewController::later(std::function<void(ZLVRootViewController&)> step) {
    std::weak_ptr<pf::ViewController> weak = shared_from_this();
    // Only a weak reference travels with the posted step, so a host released before that turn
    // skips it.
    app_.mainLoop().post([weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(static_cast<ZLVRootViewController&>(*self));
    });
}

void ZLVRootViewController::releaseControlWithCompletionHandler(std::function<void()> handler) {
    VQ_REQUIRE_MAIN_THREAD();
    // Not in control: the handler runs at once and nothing is covered or restored.
    if (!inControl_) {
        if (handler) handler();
        return;
    }
    // The rotating controller allows only the orientation captured at takeover, turning the
    // interface back before the host leaves.
    auto rotating = std::make_shared<ZLVRotatingViewController>(true, pf::maskOf(initialOrientation_));
    std::weak_ptr<pf::ViewController> weak = shared_from_this();
    bool shown = cover(rotating, false, [weak, handler]() mutable {
        if (auto self = weak.lock()) static_cast<ZLVRootViewController&>(*self).dismissRotating(std::move(handler));
    });
    if (!shown) dismissRotating(std::move(handler));  // something else covers the host: go on without the turn
}

void ZLVRootViewController::dismissRotating(std::function<void()> handler) {
    later([handler](ZLVRootViewController& self) mutable {
        // The host keeps the app's orientation from here on, so that taking the
        // rotating controller away does not turn the interface back.
        self.dismissing_ = true;
        // Removing this host only in the completion of the rotating controller's uncover keeps the
        // two dismissals in order.
        self.uncover(false, [weak = std::weak_ptr<pf::ViewController>(self.shared_from_this()), handler]() mutable {
            if (auto s = weak.lock()) static_cast<ZLVRootViewController&>(*s).dismissSelf(std::move(handler));
        });
    });
}

void ZLVRootViewController::dismissSelf(std::function<void()> handler) {
    later([handler](ZLVRootViewController& self) mutable {
        self.dismissing_ = true;
        // The app's own delegate is restored before the host is uncovered, and the override drops
        // its reference to it.
        self.app_.setDelegate(self.appDelegateOverride_->realAppDelegate());
        self.appDelegateOverride_->setRealAppDelegate(nullptr);
        auto finish = [weak = std::weak_ptr<pf::ViewController>(self.shared_from_this()), handler] {
            if (auto s = weak.lock()) {
                auto& host = static_cast<ZLVRootViewController&>(*s);
                host.inControl_ = false;
                host.dismissing_ = false;
            }
            // The handler runs even when the host is already gone, so the caller is always
            // answered.
            if (handler) handler();
        };
        // With no presenter there is nothing to uncover, so finish still runs, on a later turn.
        if (pf::ViewController* presenter = self.coveredBy())
            presenter->uncover(false, finish);
        else
            self.app_.mainLoop().post(finish);
    });
}

}  // namespace ads
}  // namespace velquor
