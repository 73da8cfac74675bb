// The full-screen host on the platform's controllers: the orientations it
// answers, how it finds the app's controller, and the release sequence turn by
// turn, with the window really turning.
#include "ads/presentation/zlv_root_view_controller.hpp"
#include "platform/navigation_controller.hpp"
#include "platform/view_dump.hpp"

#include "ad_fixture.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using O = pf::Orientation;
using Strings = std::vector<std::string>;

namespace {

pf::DeviceFacts device(pf::InterfaceIdiom idiom) {
    pf::DeviceFacts facts;
    facts.idiom = idiom;
    if (idiom == pf::InterfaceIdiom::phone) facts.screenSize = {720, 1280};
    return facts;
}

struct HostFixture : adstest::AdCoreFixture {
    explicit HostFixture(pf::InterfaceIdiom idiom = pf::InterfaceIdiom::phone) : AdCoreFixture(device(idiom)) {
        a.app->window().setRootController(appRoot);
        a.app->setDelegate(appDelegate);
        host = std::dynamic_pointer_cast<ZLVRootViewController>(core->rootViewController());
    }
    void runMain() {
        while (a.app->mainLoop().runPending() > 0) {
        }
    }
    // What the app sees, once per turn of the main loop for `turns` turns.
    Strings probe(int turns, const bool& handled) {
        auto trace = std::make_shared<Strings>();
        auto step = std::make_shared<std::function<void(int)>>();
        *step = [this, trace, step, &handled](int left) {
            trace->push_back(snapshot(handled));
            if (left > 1) a.app->mainLoop().post([step, left] { (*step)(left - 1); });
        };
        a.app->mainLoop().post([step, turns] { (*step)(turns); });
        runMain();
        *step = nullptr;
        return *trace;
    }
    std::string snapshot(bool handled) {
        auto* top = a.app->window().topController();
        std::string name = top == host.get() ? "host" : top == appRoot.get() ? "app" : "rotating";
        std::string delegate = a.app->delegatePtr() == appDelegate ? "app" : "override";
        return name + " " + delegate + " " + std::to_string(static_cast<int>(a.app->window().orientation())) +
               (host->inControl() ? " in" : " out") + (host->dismissing() ? " dismissing" : "") +
               (handled ? " handled" : "");
    }

    struct Recorder : pf::ApplicationDelegate {
        Strings heard;
        void onBecameActive(pf::Application&) override { heard.push_back("active"); }
        void onResigningActive(pf::Application&) override { heard.push_back("resigning"); }
    };
    std::shared_ptr<pf::ViewController> appRoot = std::make_shared<pf::ViewController>();
    std::shared_ptr<Recorder> appDelegate = std::make_shared<Recorder>();
    std::shared_ptr<ZLVRootViewController> host;
};

}  // namespace

TEST(ZLVRootViewController, OrientationAnswersByIdiomLockAndDismissing) {
    struct Row {
        pf::InterfaceIdiom idiom;
        bool locked;
        O initial;
        unsigned supported;  // while in control
        O during;            // the window's orientation while in control
    };
    const auto phone = pf::InterfaceIdiom::phone, pad = pf::InterfaceIdiom::pad;
    const std::vector<Row> rows = {
        {phone, false, O::portrait, 24, O::landscapeLeft},     // a phone held upright turns to landscape left
        {phone, true, O::portrait, 24, O::landscapeLeft},      // whatever the lock
        {phone, false, O::landscapeRight, 24, O::landscapeRight},
        {pad, false, O::portrait, 30, O::portrait},
        {pad, true, O::portrait, 2, O::portrait},              // locked: the orientation at take time
        {pad, true, O::landscapeRight, 8, O::landscapeRight},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.idiom)) + (row.locked ? " locked " : " free ") +
                     std::to_string(static_cast<int>(row.initial)));
        HostFixture f(row.idiom);
        f.a.app->window().rotate(row.initial);
        ASSERT_TRUE(f.host->takeControlWithRotationLocked(row.locked));
        EXPECT_EQ(f.host->supportedOrientations(), row.supported);
        EXPECT_EQ(f.a.app->window().orientation(), row.during);
        EXPECT_EQ(f.host->preferredOrientation(), row.during);
        EXPECT_EQ(f.host->autorotates(), !row.locked);
        EXPECT_TRUE(f.host->hidesStatusBar());
        EXPECT_EQ(f.host->shouldAutorotateToInterfaceOrientation(O::portrait), row.idiom == pad);
        EXPECT_TRUE(f.host->shouldAutorotateToInterfaceOrientation(O::landscapeLeft));

        // While it goes, only the app's orientation.
        unsigned dismissingMask = 0;
        O dismissingPreferred = O::unknown;
        f.host->releaseControlWithCompletionHandler([] {});
        auto watch = std::make_shared<std::function<void()>>();
        *watch = [&f, &dismissingMask, &dismissingPreferred, watch] {
            if (f.host->dismissing() && !dismissingMask) {
                dismissingMask = f.host->supportedOrientations();
                dismissingPreferred = f.host->preferredOrientation();
            }
            if (f.host->inControl()) f.a.app->mainLoop().post([watch] { (*watch)(); });
        };
        (*watch)();
        f.runMain();
        *watch = nullptr;
        EXPECT_EQ(dismissingMask, pf::maskOf(row.initial));
        EXPECT_EQ(dismissingPreferred, row.initial);
        EXPECT_EQ(f.a.app->window().orientation(), row.initial);
    }
}

// Each step of the release on a later turn: the rotating controller turns the
// window back, the host goes, the app's delegate comes back, then the handler.
TEST(ZLVRootViewController, ReleaseSequenceTurnByTurn) {
    HostFixture f;
    ASSERT_TRUE(f.host->takeControlWithRotationLocked(false));
    // The ad's view is drawn over the app's, in the window's view.
    EXPECT_EQ(f.a.app->window().view()->children().back(), f.host->view());
    EXPECT_NE(pf::dumpViewTree(*f.a.app->window().view()).find("\n  view 0,0 1280x720 controller\n"),
              std::string::npos)
        << pf::dumpViewTree(*f.a.app->window().view());
    bool handled = false;
    f.host->releaseControlWithCompletionHandler([&] { handled = true; });
    EXPECT_EQ(f.snapshot(handled), "rotating override 1 in");
    EXPECT_EQ(f.probe(6, handled), (Strings{"rotating override 1 in",
                                            "host override 1 in dismissing",
                                            "host override 1 in dismissing",
                                            "app app 1 in dismissing",
                                            "app app 1 out handled",
                                            "app app 1 out handled"}));
    EXPECT_EQ(f.a.app->window().view()->children().size(), 1u);  // the app's view alone

    // Taken again after the release; refused while in control.
    EXPECT_TRUE(f.host->takeControlWithRotationLocked(false));
    EXPECT_FALSE(f.host->takeControlWithRotationLocked(false));
}

TEST(ZLVRootViewController, ReleaseOutOfControlCallsAtOnce) {
    HostFixture f;
    int calls = 0;
    f.host->releaseControlWithCompletionHandler([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

TEST(ZLVRootViewController, LifeCycleReachesTheAppsDelegateMeanwhile) {
    HostFixture f;
    ASSERT_TRUE(f.host->takeControlWithRotationLocked(false));
    ASSERT_NE(f.a.app->delegatePtr(), f.appDelegate);
    f.a.app->becomeActive();
    f.a.app->resignActive();
    f.a.app->becomeActive();
    EXPECT_EQ(f.appDelegate->heard, (Strings{"active", "resigning", "active"}));
    EXPECT_EQ(f.a.app->windowOrientations(), ZLVAppDelegateOverride::kAllOrientations);
}

TEST(ZLVRootViewController, FindsTheAppsController) {
    // No root, nothing in the window: refused with the publisher's error.
    {
        HostFixture f;
        f.a.app->window().setRootController(nullptr);
        EXPECT_FALSE(f.host->takeControlWithRotationLocked(false));
        EXPECT_EQ(f.log.count(ZLVRootViewController::kNoVisibleControllerError), 1u);
        EXPECT_EQ(f.a.app->delegatePtr(), f.appDelegate);
    }
    // No root; the first subview with a controller belongs to a navigation controller.
    {
        HostFixture f;
        f.a.app->window().setRootController(nullptr);
        auto nav = std::make_shared<pf::NavigationController>(std::make_shared<pf::ViewController>());
        f.a.app->window().view()->addChild(std::make_shared<pf::View>());  // no controller: passed over
        f.a.app->window().view()->addChild(nav->view());
        EXPECT_FALSE(f.host->takeControlWithRotationLocked(false));
        EXPECT_EQ(f.log.count(ZLVRootViewController::kNavigationSubviewError), 1u);
        EXPECT_NE(std::string(ZLVRootViewController::kNavigationSubviewError).find("UIWindow.  This"),
                  std::string::npos);
    }
    // No root; the first subview with a controller is a plain controller's view.
    {
        HostFixture f;
        f.a.app->window().setRootController(nullptr);
        auto plain = std::make_shared<pf::ViewController>();
        f.a.app->window().view()->addChild(std::make_shared<pf::View>());
        f.a.app->window().view()->addChild(plain->view());
        EXPECT_TRUE(f.host->takeControlWithRotationLocked(false));
        EXPECT_EQ(f.host->coveredBy(), plain.get());
    }
    // A navigation root stands for its visible controller; presented ones are followed.
    {
        const vqtest::MainThread mainThread;  // controllers belong to the main thread
        auto first = std::make_shared<pf::ViewController>();
        auto nav = std::make_shared<pf::NavigationController>(first);
        auto second = std::make_shared<pf::ViewController>();
        nav->push(second);
        EXPECT_EQ(ZLVRootViewController::getVisibleViewControllerChild(nav.get()), second.get());
        auto presentedNav = std::make_shared<pf::NavigationController>(std::make_shared<pf::ViewController>());
        second->cover(presentedNav, false);
        EXPECT_EQ(ZLVRootViewController::getVisibleViewControllerChild(nav.get()), presentedNav.get());
        EXPECT_EQ(ZLVRootViewController::getVisibleViewControllerChild(nullptr), nullptr);
    }
}

// On newer systems the host only passes on requests to take away what covers it.
TEST(ZLVRootViewController, DismissRequestsLeaveTheHost) {
    HostFixture f;
    ASSERT_TRUE(f.host->takeControlWithRotationLocked(false));
    f.host->dismissViewController(false);
    EXPECT_EQ(f.a.app->window().topController(), f.host.get());
    auto sheet = std::make_shared<pf::ViewController>();
    f.host->cover(sheet, false);
    f.host->dismissViewController(false);
    EXPECT_EQ(f.a.app->window().topController(), f.host.get());
}
