// The application's life cycle, its notifications and the views it holds.
#include "platform/application.hpp"
#include "support/files.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velquor::platform;

namespace {

// Records each delegate callback by name. In the launch hooks the comma operator appends the name
// and then returns true, which lets the launch go on.
struct Recorder : ApplicationDelegate {
    std::vector<std::string> calls;
    bool onLaunching(Application&) override { return calls.push_back("launching"), true; }
    bool onLaunched(Application&) override { return calls.push_back("launched"), true; }
    void onBecameActive(Application&) override { calls.push_back("active"); }
    void onResigningActive(Application&) override { calls.push_back("resigning"); }
    void onEnteredBackground(Application&) override { calls.push_back("background"); }
    void onEnteringForeground(Application&) override { calls.push_back("foreground"); }
    void onTerminating(Application&) override { calls.push_back("terminating"); }
};

// Appends view events to the same list as the delegate, so their order relative to the life-cycle
// calls can be checked. calls must be set before the view loads.
struct RootController : ViewController {
    std::vector<std::string>* calls = nullptr;
    void onViewLoaded() override { calls->push_back("view loaded"); }
    void onViewAppeared() override { calls->push_back("view appeared"); }
};

struct ApplicationTest : ::testing::Test {
    vqtest::TempHome home;
    ApplicationConfig config() {
        ApplicationConfig c;
        // A manual clock means nothing in this fixture waits on real time.
        c.clock = std::make_shared<ManualClock>();
        return c;
    }
};

TEST_F(ApplicationTest, LifeCycleReachesDelegateAndObserversInOrder) {
    Application app(config());
    auto delegate = std::make_shared<Recorder>();
    app.setDelegate(delegate);
    std::vector<std::string> seen;
    // The maker runs during launch. Its view events fall between "launched" and "active".
    app.setRootControllerMaker([&](Application&) {
        auto root = std::make_shared<RootController>();
        root->calls = &delegate->calls;
        return root;
    });
    // The tokens a, r and t must stay alive for the whole test, because an observation ends with
    // its token.
    auto a = app.notifications().observe(notifications::kBecameActive, nullptr,
                                         [&](const Notification&) { seen.push_back("active"); });
    auto r = app.notifications().observe(notifications::kResigningActive, nullptr,
                                         [&](const Notification&) { seen.push_back("resigning"); });
    auto t = app.notifications().observe(notifications::kTerminating, nullptr,
                                         [&](const Notification&) { seen.push_back("terminating"); });

    EXPECT_TRUE(app.launch());
    app.becomeActive();
    // A second becomeActive while already active records nothing.
    app.becomeActive();  // already active: nothing
    app.resignActive();
    app.enterBackground();
    // Becoming active from the background gives "foreground" and then "active", but observers hear
    // only "active".
    app.becomeActive();
    app.terminate();
    // Terminating a terminated app records nothing more.
    app.terminate();
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"launching", "launched", "view loaded", "view appeared",
                                        "active", "resigning", "background", "foreground",
                                        "active", "terminating"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"active", "resigning", "active", "terminating"}));
    EXPECT_EQ(app.state(), ApplicationState::terminated);
    ASSERT_TRUE(app.window().rootController());
    // The root controller's view fills the window's bounds.
    EXPECT_EQ(app.window().rootController()->view()->frame(), app.window().bounds());
}

TEST_F(ApplicationTest, NotificationsFromOtherThreadsArriveOnTheMainThread) {
    Application app(config());
    std::thread::id deliveredOn;
    int fromPlayer = 0, fromAnyone = 0;
    int player = 0, other = 0;
    // A null sender hears posts from every sender. The next observer, given &player, hears only
    // posts from player.
    auto any = app.notifications().observe("n", nullptr, [&](const Notification&) {
        ++fromAnyone;
        deliveredOn = std::this_thread::get_id();
    });
    auto only = app.notifications().observe("n", &player, [&](const Notification& n) {
        ++fromPlayer;
        EXPECT_EQ(n.info.value("reason", -1), 1);
    });
    // Posts from another thread are queued on the main loop. After join, nothing has been
    // delivered until runPending runs.
    std::thread([&] {
        app.notifications().post("n", &player, {{"reason", 1}});
        app.notifications().post("n", &other);
    }).join();
    EXPECT_EQ(fromAnyone, 0);  // not yet: waiting in the main loop
    app.mainLoop().runPending();
    EXPECT_EQ(fromAnyone, 2);
    EXPECT_EQ(fromPlayer, 1);
    // Delivery happens on the thread that runs the main loop, which here is the test's own thread.
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST_F(ApplicationTest, ObservationEndsWithItsTokenAlsoFromInsideADelivery) {
    Application app(config());
    int first = 0, second = 0;
    NotificationCenter::Observation secondToken;
    auto firstToken = app.notifications().observe("n", nullptr, [&](const Notification&) {
        ++first;
        // Cancelling the second token during the same post's delivery keeps its callback from
        // running.
        secondToken.cancel();
    });
    secondToken = app.notifications().observe("n", nullptr, [&](const Notification&) { ++second; });
    app.notifications().post("n");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    {
        auto scoped = app.notifications().observe("n", nullptr, [&](const Notification&) {});
        // scoped and firstToken make two. secondToken was already cancelled.
        EXPECT_EQ(app.notifications().observerCount("n"), 2u);
    }
    // Destroying scoped's token ends its observation.
    EXPECT_EQ(app.notifications().observerCount("n"), 1u);
}

TEST_F(ApplicationTest, RunEndsWithTerminationAskedFromAnotherThread) {
    auto c = config();
    // A system clock is needed because run waits in real time.
    c.clock = std::make_shared<SystemClock>();
    Application app(c);
    auto delegate = std::make_shared<Recorder>();
    app.setDelegate(delegate);
    std::thread asker;
    // The task runs once run has started its loop. It spawns a thread that asks for termination,
    // and run then returns 0.
    app.mainLoop().post([&] { asker = std::thread([&] { app.requestTermination(); }); });
    EXPECT_EQ(app.run(), 0);
    asker.join();
    // With no root controller maker there are no view events. Termination passes through resigning
    // and background before "terminating".
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"launching", "launched", "active", "resigning", "background",
                                        "terminating"}));
}

TEST_F(ApplicationTest, UserAgentOfWebViewsFollowsTheDefault) {
    Application app(config());
    // Without a defaults entry the web user agent is still not empty.
    EXPECT_NE(app.webUserAgent(), "");
    app.defaults().registerFallbacks({{"UserAgent", "registered/1"}});
    EXPECT_EQ(app.webUserAgent(), "registered/1");
    // A stored value overrides the registered fallback.
    app.defaults().set("UserAgent", "stored/2");
    EXPECT_EQ(app.webUserAgent(), "stored/2");
}

TEST(ViewTree, InsertBelowKeepsOrderAndSwipesReachTheirGestures) {
    const vqtest::MainThread mainThread;
    auto root = std::make_shared<View>(Rect::make(0, 0, 100, 50));
    auto top = std::make_shared<View>();
    auto middle = std::make_shared<View>();
    auto bottom = std::make_shared<View>();
    root->addChild(top);
    // insertChildBelow places a view directly under the given sibling, and index 0 is the lowest
    // child.
    root->insertChildBelow(middle, top.get());
    root->insertChildBelow(bottom, middle.get());
    EXPECT_EQ(root->indexOf(bottom.get()), 0);
    EXPECT_EQ(root->indexOf(middle.get()), 1);
    EXPECT_EQ(root->indexOf(top.get()), 2);
    top->detachFromParent();
    EXPECT_EQ(top->parent(), nullptr);
    EXPECT_EQ(root->children().size(), 2u);

    int lefts = 0;
    root->addGesture(std::make_shared<SwipeGesture>(SwipeDirection::left,
                                                    [&](SwipeGesture&) { ++lefts; }));
    // simulateSwipe returns how many gestures fired. No gesture listens for right swipes.
    EXPECT_EQ(root->simulateSwipe(SwipeDirection::right), 0);
    EXPECT_EQ(root->simulateSwipe(SwipeDirection::left), 1);
    EXPECT_EQ(lefts, 1);

    // Bounds keep the centre; the frame follows.
    root->setBounds(Rect::make(5, 5, 50, 50));
    // The frame was 100 by 50 with its centre at (50, 25). New bounds of 50 by 50 keep that
    // centre, giving a frame origin of (25, 0). The bounds origin (5, 5) does not move the frame.
    EXPECT_EQ(root->frame(), Rect::make(25, 0, 50, 50));
}

}  // namespace
