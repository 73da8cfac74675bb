// The controllers the ad host stands on: what covers a window's controller is
// drawn over it, a view's owning controller, the navigation stack, the view-tree
// dump, the store sheet and the music player.
#include "platform/music_player.hpp"
#include "platform/navigation_controller.hpp"
#include "platform/run_loop.hpp"
#include "platform/store_sheet.hpp"
#include "platform/view_dump.hpp"
#include "support/main_thread.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

TEST(ViewControllerCover, CoveringViewIsDrawnOverTheWindowAndFollowsItsTurns) {
    const vqtest::MainThread mainThread;
    Window window(Rect::make(0, 0, 1280, 720));
    auto root = std::make_shared<ViewController>();
    window.setRootController(root);
    auto over = std::make_shared<ViewController>();
    // Covering adds the covering controller's view as the last child of the window's view, so it
    // is drawn on top.
    ASSERT_TRUE(root->cover(over, false));
    ASSERT_EQ(window.view()->children().size(), 2u);
    EXPECT_EQ(window.view()->children().back(), over->view());
    window.rotate(Orientation::portrait);
    // After the turn, the covering view takes the window's swapped 720 by 1280 size.
    EXPECT_EQ(over->view()->frame(), Rect::make(0, 0, 720, 1280));
    over->uncover(false);
    EXPECT_EQ(window.view()->children().size(), 1u);
    EXPECT_EQ(window.view()->children().front(), root->view());
}

TEST(WindowResize, ViewsTakeTheNewSizeAndTheOrientationFollowsTheShape) {
    const vqtest::MainThread mainThread;
    Window window(Rect::make(0, 0, 1280, 720));
    auto root = std::make_shared<ViewController>();
    window.setRootController(root);
    auto over = std::make_shared<ViewController>();
    ASSERT_TRUE(root->cover(over, false));
    std::vector<Orientation> heard;
    window.onRotated = [&](Orientation o) { heard.push_back(o); };
    // A wide shape is heard as landscapeRight. The repeat and the zero-width size below add
    // nothing, so the frames stay 500 by 700.
    window.resize(Size{1200, 400});
    window.resize(Size{1200, 400});  // the same size again: nothing to hear
    window.resize(Size{500, 700});
    window.resize(Size{0, 700});     // no size at all: ignored
    EXPECT_EQ(root->view()->frame(), Rect::make(0, 0, 500, 700));
    EXPECT_EQ(over->view()->frame(), Rect::make(0, 0, 500, 700));
    EXPECT_EQ(window.orientation(), Orientation::portrait);
    EXPECT_EQ(heard, (std::vector<Orientation>{Orientation::landscapeRight, Orientation::portrait}));
}

// A sheet shown over the root, and an ad's host shown over the sheet: the
// sheet that closes itself, or is uncovered from the root, goes alone; the host
// stays on screen, now over the root, and leaves by its own uncover later.
TEST(ViewControllerCover, ASheetThatGoesLeavesWhatCameOverIt) {
    const vqtest::MainThread mainThread;
    for (bool fromRoot : {false, true}) {
        Window window(Rect::make(0, 0, 1280, 720));
        auto root = std::make_shared<ViewController>();
        window.setRootController(root);
        auto sheet = std::make_shared<ViewController>();
        auto host = std::make_shared<ViewController>();
        ASSERT_TRUE(root->cover(sheet, false));
        ASSERT_TRUE(sheet->cover(host, false));
        // Either the root uncovers its sheet, or the sheet withdraws itself. Both ways must leave
        // the host in the sheet's place.
        if (fromRoot)
            root->uncover(false);
        else
            sheet->withdraw(false);
        // The host is moved down onto the root, and the sheet is unlinked on both sides.
        EXPECT_EQ(root->coveringController(), host) << fromRoot;
        EXPECT_EQ(host->coveredBy(), root.get());
        EXPECT_EQ(sheet->coveredBy(), nullptr);
        EXPECT_EQ(sheet->coveringController(), nullptr);
        EXPECT_EQ(window.topController(), host.get());
        ASSERT_EQ(window.view()->children().size(), 2u);
        EXPECT_EQ(window.view()->children().back(), host->view());
        host->uncover(false);  // nothing over it: the host itself goes
        EXPECT_EQ(root->coveringController(), nullptr);
        EXPECT_EQ(window.view()->children().size(), 1u);
    }
}

TEST(ViewControllerOwner, FirstAvailableControllerWalksUpTheViews) {
    const vqtest::MainThread mainThread;
    auto owner = std::make_shared<ViewController>();
    auto inner = std::make_shared<View>();
    auto leaf = std::make_shared<View>();
    owner->view()->addChild(inner);
    inner->addChild(leaf);
    // The search walks up from the leaf through its parents until it finds a view owned by a
    // controller.
    EXPECT_EQ(firstAvailableViewController(leaf.get()), owner.get());
    EXPECT_EQ(owner->view()->ownerController(), owner.get());
    // A view with no owner up its chain gives nullptr, and so does a null view.
    EXPECT_EQ(firstAvailableViewController(std::make_shared<View>().get()), nullptr);
    EXPECT_EQ(firstAvailableViewController(nullptr), nullptr);
    auto view = owner->view();
    owner.reset();
    // The view does not keep its controller alive. Once the controller is gone, the view reports
    // no owner.
    EXPECT_EQ(view->ownerController(), nullptr);
}

TEST(NavigationController, StackShowsItsTopAndKeepsItsRoot) {
    const vqtest::MainThread mainThread;
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    NavigationController nav(first);
    nav.view()->setFrame(Rect::make(0, 0, 300, 200));
    nav.push(second);
    EXPECT_EQ(nav.topViewController(), second.get());
    // Only the top controller's view is a child of the navigation view. The view below is taken
    // out.
    ASSERT_EQ(nav.view()->children().size(), 1u);
    EXPECT_EQ(nav.view()->children()[0], second->view());
    // A pushed view takes the navigation view's frame.
    EXPECT_EQ(second->view()->frame(), Rect::make(0, 0, 300, 200));
    EXPECT_EQ(second->parentController(), &nav);
    auto presented = std::make_shared<ViewController>();
    second->cover(presented, false);
    // The visible controller follows a cover on the top controller. The top controller stays
    // second.
    EXPECT_EQ(nav.visibleViewController(), presented.get());
    EXPECT_EQ(nav.pop(), second);
    EXPECT_EQ(nav.view()->children()[0], first->view());
    // Popping at the root gives nullptr and leaves the stack at one.
    EXPECT_EQ(nav.pop(), nullptr);  // the root stays
    EXPECT_EQ(nav.viewControllers().size(), 1u);
}

TEST(ViewDump, OneLinePerViewIndentedByDepth) {
    const vqtest::MainThread mainThread;
    auto owner = std::make_shared<ViewController>();
    auto root = owner->view();
    root->setFrame(Rect::make(0, 0, 100, 50));
    auto child = std::make_shared<View>(Rect::make(5, 5, 10.5, 20));
    child->hidden = true;
    child->tag = 7;
    root->addChild(child);
    child->addChild(std::make_shared<View>(Rect::make(0, 0, 1, 1)));
    // Each line shows the position and size, adds hidden, tag and controller only when they apply,
    // and indents two spaces per level. 10.5 keeps its fraction, while whole numbers show none.
    EXPECT_EQ(dumpViewTree(*root), "view 0,0 100x50 controller\n"
                                   "  view 5,5 10.5x20 hidden tag=7\n"
                                   "    view 0,0 1x1\n");
}

TEST(StoreSheet, LoadsAsScriptedOnALaterTurnAndFinishesWhenClosed) {
    auto loop = RunLoop::create(std::make_shared<ManualClock>());
    loop->bindToCurrentThread();
    HeadlessStoreService store;
    // The next load is set to fail with the error text "offline".
    store.scriptLoad(false, "offline");
    auto sheet = std::dynamic_pointer_cast<HeadlessStoreSheet>(store.makeSheet());
    ASSERT_TRUE(sheet);
    std::string answer;
    sheet->loadProduct({{kStoreItemIdentifierKey, "42"}},
                       [&](bool loaded, const std::string& error) { answer = (loaded ? "yes " : "no ") + error; });
    // The answer is not given during loadProduct. It comes only when the loop runs its pending
    // work.
    EXPECT_EQ(answer, "");
    loop->runPending();
    EXPECT_EQ(answer, "no offline");
    // The item identifier key is stored in the sheet's parameters under "id".
    EXPECT_EQ(sheet->parameters().at("id"), "42");
    int finished = 0;
    // Counts only when the finished sheet is this one.
    sheet->onFinish = [&](StoreSheet& s) { finished += &s == sheet.get(); };
    sheet->finish();
    EXPECT_EQ(finished, 1);

    store.setAvailable(false);
    EXPECT_FALSE(store.sheetAvailable());
    EXPECT_EQ(store.makeSheet(), nullptr);
    // While the service is unavailable, makeSheet gives nothing, and the earlier sheet is still
    // the only one listed.
    EXPECT_EQ(store.sheets().size(), 1u);
}

TEST(MusicPlayer, HeadlessStateAndRequests) {
    HeadlessMusicPlayer music;
    EXPECT_EQ(music.playbackState(), MusicPlaybackState::stopped);
    music.setPlaybackState(MusicPlaybackState::playing);
    music.pause();
    EXPECT_EQ(music.playbackState(), MusicPlaybackState::paused);
    music.play();
    EXPECT_EQ(music.playbackState(), MusicPlaybackState::playing);
    // Setting the state directly is not counted, so pause and play each count once.
    EXPECT_EQ(music.pauses(), 1);
    EXPECT_EQ(music.plays(), 1);
}
