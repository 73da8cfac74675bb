// The app delegate override, the rotating controller, the options and alerts.
#include "ads/core/zlv_alert.hpp"
#include "ads/core/zlv_app_delegate_override.hpp"
#include "ads/core/zlv_context.hpp"

#include "ads_harness.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {
// Keeps the name of each lifecycle callback it receives, in arrival order, so the test can compare
// the whole sequence the override passes on.
struct RecordingDelegate : pf::ApplicationDelegate {
    std::vector<std::string> heard;
    void onBecameActive(pf::Application&) override { heard.push_back("active"); }
    void onResigningActive(pf::Application&) override { heard.push_back("resign"); }
    void onEnteredBackground(pf::Application&) override { heard.push_back("background"); }
    void onEnteringForeground(pf::Application&) override { heard.push_back("foreground"); }
    void onTerminating(pf::Application&) override { heard.push_back("terminate"); }
};
}  // namespace

// The override is installed as the application's delegate while the recording one sits behind it;
// every lifecycle call must reach the recorder unchanged and in order.
TEST(ZLVAppDelegateOverride, AnswersEveryOrientationAndForwardsTheRest) {
    adstest::AdsApp a;
    ZLVContext context(a.home.path(), a.home.path(), a.clock);
    auto real = std::make_shared<RecordingDelegate>();
    auto override_ = std::make_shared<ZLVAppDelegateOverride>(context);
    override_->setRealAppDelegate(real);
    a.app->setDelegate(override_);
    // The override answers the orientation query itself, with no help from the recorder, which has
    // no such method.
    EXPECT_EQ(a.app->windowOrientations(), 30u);
    // The expected list has one entry per call after this one, so launching adds nothing to the
    // record.
    a.app->launch();
    a.app->becomeActive();
    a.app->resignActive();
    a.app->enterBackground();
    a.app->enterForeground();
    a.app->terminate();
    EXPECT_EQ(real->heard, (std::vector<std::string>{"active", "resign", "background", "foreground", "terminate"}));
    // With no real delegate left, the following call must still go through the override without
    // failing.
    override_->setRealAppDelegate(nullptr);
    a.app->becomeActive();  // nobody behind it: nothing breaks
}

TEST(ZLVRotatingViewController, RotatesToTheOrientationsOfItsMask) {
    const vqtest::MainThread mainThread;  // views belong to the main thread
    // The mask 1u << 1 equals 2, the single bit for orientation value 1. Of the values 1 to 4
    // tried below, only 1 may autorotate, and the mask is returned as given.
    ZLVRotatingViewController portraitOnly(true, 1u << 1);
    for (int o = 1; o <= 4; ++o)
        EXPECT_EQ(portraitOnly.shouldAutorotateToInterfaceOrientation(static_cast<pf::Orientation>(o)), o == 1) << o;
    EXPECT_TRUE(portraitOnly.hidesStatusBar());
    EXPECT_EQ(portraitOnly.supportedOrientations(), 2u);

    // Shown over a landscape window, it turns the window to portrait.
    pf::Window window(pf::Rect::make(0, 0, 1280, 720));
    window.setRootController(std::make_shared<pf::ViewController>());
    // A landscape window (1280 by 720) has this controller shown over its root. Settling must then
    // turn the window to the only orientation in the controller's mask.
    auto rotating = std::make_shared<ZLVRotatingViewController>(false, pf::orientation_mask::portrait);
    window.rootController()->cover(rotating, false);
    window.settleOrientation();
    EXPECT_EQ(window.orientation(), pf::Orientation::portrait);
}

// A fresh temporary folder means no options were saved before, so every flag reads as false until
// it is set.
TEST(ZLVOptions, LockRotationIsNoUntilSet) {
    vqtest::TempDir dir;
    ZLVContext context(dir.path(), dir.path(), std::make_shared<pf::ManualClock>());
    auto& options = context.options();
    EXPECT_FALSE(options.options());
    EXPECT_FALSE(options.boolOptionForKey(kOptionLockRotation));
    options.setOption(kOptionLockRotation, true);
    EXPECT_TRUE(options.boolOptionForKey(kOptionLockRotation));
    options.setOption(kOptionLockRotation, false);
    EXPECT_FALSE(options.boolOptionForKey(kOptionLockRotation));
    // A key that was never set reads as false, as the lock key did before it was set.
    EXPECT_FALSE(options.boolOptionForKey("OTHER"));
}

// From version 8 on, an alert keeps every action as a button and is presented from the host. Below
// 8, a legacy view shows only the first and last actions, for example a0 and a2 out of three, has
// no presenter, and passes a null action to handlers.
TEST(ZLVAlert, ButtonsOnEitherSideOfVersion8) {
    struct Case {
        int actions;
        const char* version;
        std::vector<std::string> buttons;
    } cases[] = {
        {3, "12", {"a0", "a1", "a2"}}, {3, "8.0", {"a0", "a1", "a2"}}, {3, "7.1", {"a0", "a2"}},
        {1, "12", {"a0"}},             {1, "7.1", {"a0"}},
    };
    vqtest::TempDir prefs;
    for (const auto& c : cases) {
        pf::DeviceFacts facts;
        facts.systemVersion = c.version;
        // Negative for 7.1, zero for 8.0 and positive for 12, so `compareTo8 >= 0` selects the
        // modern path.
        const int compareTo8 = pf::Device(facts, prefs.path()).compareSystemVersion("8.0");
        pf::HeadlessAlerts alerts;
        auto host = std::make_shared<pf::ViewController>();
        std::vector<std::string> ran;
        std::vector<bool> gotAction;
        {
            auto alert = ZLVAlert::make("title", "message");
            for (int i = 0; i < c.actions; ++i) {
                std::string name = "a" + std::to_string(i);
                // The name is captured by value because it changes on each turn of the loop. The
                // result vectors are captured by reference so the test can read them after
                // pressing.
                alert->addActionWithTitle(name, [&, name](const ZLVAlertAction* action) {
                    ran.push_back(name);
                    gotAction.push_back(action != nullptr);
                });
            }
            alert->show(alerts, host, compareTo8);
            alert->show(alerts, host, compareTo8);  // an answered alert goes: one for each button pressed
        }  // only the shown alerts hold it now
        // Both shows list the same buttons, so the first alert's record stands for both.
        auto shown = alerts.shown().at(0);
        std::vector<std::string> titles;
        for (const auto& a : shown.actions) titles.push_back(a.title);
        EXPECT_EQ(titles, c.buttons) << c.actions << " " << c.version;
        EXPECT_EQ(shown.presenter.lock() == host, compareTo8 >= 0);
        // Each show put up its own alert. Pressing alert 0 must take it down, and alert 1 is then
        // pressed on its last button.
        ASSERT_TRUE(alerts.press(0, 0));
        EXPECT_FALSE(alerts.isUp(0));
        ASSERT_TRUE(alerts.press(1, shown.actions.size() - 1));
        EXPECT_EQ(ran.front(), "a0");
        EXPECT_EQ(ran.back(), "a" + std::to_string(c.actions - 1));
        EXPECT_EQ(gotAction.front(), compareTo8 >= 0);  // the legacy view passes nothing
    }
}
