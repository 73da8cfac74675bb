// The in-app browser on the headless web view with pages from a loopback
// server: its scale, the navigation rule on its delegate, the bar's states, the
// 4 s rule on the manual clock, load failures, and its bar buttons' touches.
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"
#include "platform/view_input.hpp"
#include "platform/view_snapshot.hpp"

#include "ad_fixture.hpp"
#include "support/loopback_server.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// Gives /p1 a link to /p2 so that, once the history test navigates there, the back button has an
// entry to step to.
const char* kPage1 = "<html><body><a id='next' href='/p2'>next</a></body></html>";
// Prefix of the log line for a failed load: one test appends the URL to match a single line, and
// another counts the bare prefix so any failure line is counted.
const char* kFailedLine = "In-App Webview failed to open the last issued URL, which was built from the string: ";

// Routes the loopback server: /p1 and /p2 finish normally, /slow and /cut send only the start of
// their declared body, and every other target gets a 404.
vqtest::LoopbackReply pages(const vqtest::LoopbackRequest& r) {
    if (r.target == "/p1") return vqtest::rawReply(vqtest::makeReply(200, kPage1, {"Content-Type: text/html"}));
    if (r.target == "/p2") return vqtest::rawReply(vqtest::makeReply(200, "<p>two</p>", {"Content-Type: text/html"}));
    if (r.target == "/slow") {  // a page that never ends
        vqtest::LoopbackReply reply = vqtest::rawReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                       "Content-Length: 100000\r\n\r\n<p>trickle");
        // Holds the connection open while the body stays short of its declared 100000 bytes, so
        // the load stays in progress; the four-second test and the stop test depend on that.
        reply.hold = true;
        return reply;
    }
    if (r.target == "/cut") {  // closed in the middle of the body
        vqtest::LoopbackReply reply = vqtest::rawReply("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                                                       "Content-Length: 5000\r\n\r\n<p>half");
        // Closes the connection while the body is short of its declared 5000 bytes, so the load
        // ends in a failure rather than a finish.
        reply.abort = true;
        return reply;
    }
    return vqtest::rawReply(vqtest::makeReply(404, "no"));
}

// Each test gets a fresh ad built from the full dictionary, its browser element taken from the
// browser slot, and a window-sized container to show it in.
struct Browser : ::testing::Test {
    adstest::AdCoreFixture f;
    vqtest::LoopbackServer server{pages};
    std::shared_ptr<ZLVAd> ad = ZLVAd::make(*f.core, adstest::fullAdDictionary());
    // The cast gives null if the slot holds some other element; SetUp asserts on it before any
    // test runs.
    std::shared_ptr<ZLVWebView> browser = std::dynamic_pointer_cast<ZLVWebView>(ad->getChild(ZLVAd::kBrowserSlot));
    std::shared_ptr<pf::View> container = std::make_shared<pf::View>(f.a.app->window().bounds());
    std::vector<std::string> handed;  // "action type" of pushed bar buttons

    void SetUp() override {
        ASSERT_TRUE(browser);
        // Slots 11 to 15 are the bar's buttons, which the tests below use as back, stop, reload,
        // forward and close; each handler records "action type" so taps can be checked without
        // performing them.
        for (auto slot : {11, 12, 13, 14, 15})
            browser->barButton(slot)->setActionHandler(
                [this](const std::string& a, const std::string& t) { handed.push_back(a + " " + t); });
    }
    pf::Application& app() { return *f.a.app; }
    std::string url(const std::string& path) { return server.baseUrl() + path; }
    // Drains the main loop before each check, so that web-view callbacks queued there reach the
    // browser; the result is waitFor's, which the tests assert on.
    bool runUntil(const std::function<bool()>& cond) {
        return vqtest::waitFor([&] {
            app().mainLoop().runPending();
            return cond();
        });
    }
    // The URL is set before show because show starts the load.
    void open(const std::string& path) {
        browser->setUrl(url(path));
        ASSERT_TRUE(browser->show(container.get()));
    }
    // A finished load alone is not enough: the test also waits for the spinner to hide, so the bar
    // has reached its idle state.
    bool loaded() {
        return runUntil([&] { return !browser->page()->loadInProgress() && browser->spinner()->hidden; });
    }
    // Moves the clock and lets the views' animations follow it.
    void advance(double s) {
        // Animations read the manual clock, so without the animator's tick an opacity would stay
        // where it was.
        f.a.clock->advance(pf::seconds(s));
        app().animator().tick();
    }
    bool shown(int slot) { return !browser->barButton(slot)->button()->hidden; }
    double alpha(int slot) { return browser->barButton(slot)->button()->opacity; }
    // The tests run on the headless web view, which also exposes pageUrl and navigate.
    pf::HeadlessWebView& page() { return static_cast<pf::HeadlessWebView&>(*browser->page()); }
};

}  // namespace

TEST_F(Browser, ScalesTheBarToItsContainer) {
    struct Row {
        double w, h, barHeight, buttonWidth, closeX, spinnerX;
    };
    // In every row closeX is w minus buttonWidth, and spinnerX is 10.125 bar heights. For 480 x
    // 320: bar 32 = h/10, button 80 = w/6, close at 400, spinner at 324.
    const Row rows[] = {
        {480, 320, 32, 80, 400, 324},
        {568, 320, 37.87, 94.67, 473.33, 383.4},
        {1024, 768, 48, 120, 904, 486},
        {320, 480, 21.33, 53.33, 266.67, 216},
        {1280, 720, 64, 160, 1120, 648},
        {1024, 1366, 64, 120, 904, 648},  // the bar follows the height, the buttons the width
    };
    // The same browser is shown again on each row's new container, so show must rebuild its views
    // for the new size each time.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.w)) + " x " + std::to_string(int(row.h)));
        container = std::make_shared<pf::View>(pf::Rect::make(0, 0, row.w, row.h));
        browser->setUrl("about:blank");
        ASSERT_TRUE(browser->show(container.get()));
        EXPECT_NEAR(browser->bar()->frame().height(), row.barHeight, 0.01);
        EXPECT_NEAR(browser->page()->frame().origin.y, row.barHeight, 0.01);
        EXPECT_NEAR(browser->page()->frame().height(), row.h - row.barHeight, 0.01);
        EXPECT_NEAR(browser->spinner()->frame().origin.x, row.spinnerX, 0.01);
        EXPECT_NEAR(browser->spinner()->frame().origin.y, 0, 0.01);
        auto close = browser->barButton(15)->button()->frame();
        EXPECT_NEAR(close.origin.x, row.closeX, 0.01);
        EXPECT_NEAR(close.width(), row.buttonWidth, 0.01);
        // The close button's height is the bar height rounded down, e.g. 37.87 gives 37.
        EXPECT_EQ(close.height(), std::floor(row.barHeight));
        // Forward sits 1.25 button widths from the left and stop 2.5 widths, i.e. 100 and 200 at
        // 480 wide, as in the dump below.
        EXPECT_NEAR(browser->barButton(14)->button()->frame().origin.x, row.buttonWidth / 0.8, 0.01);
        EXPECT_NEAR(browser->barButton(12)->button()->frame().origin.x, row.buttonWidth / 0.4, 0.01);
        EXPECT_EQ(browser->barButton(11)->button()->frame().origin.x, 0);
        // Bottom to top: backdrop, page, bar.
        ASSERT_EQ(container->children().size(), 3u);
        EXPECT_EQ(container->children()[0], browser->backdrop());
        EXPECT_EQ(container->children()[2], browser->bar());
        EXPECT_EQ(browser->backdrop()->background, pf::Color::scrollViewTexturedBackground());
        EXPECT_EQ(browser->spinner()->style(), pf::IndicatorStyle::gray);
    }
    // The whole tree in the design box: backdrop, hidden page, bar with its
    // image, spinner and buttons (back, stop, reload hidden, forward, close).
    container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
    // Until a load has finished, the page is hidden with alpha 0; reload shares stop's frame and
    // stays hidden.
    browser->show(container.get());
    EXPECT_EQ(pf::dumpTree(*container),
              "view tag=0 frame=(0, 0, 480, 320) hidden=0 alpha=1\n"
              "  view tag=0 frame=(0, 0, 480, 320) hidden=0 alpha=1\n"
              "  web-view tag=0 frame=(0, 32, 480, 288) hidden=1 alpha=0\n"
              "  view tag=0 frame=(0, 0, 480, 32) hidden=0 alpha=1\n"
              "    image-view tag=0 frame=(0, 0, 480, 32) hidden=0 alpha=1\n"
              "    activity-indicator tag=0 frame=(324, 0, 32, 32) hidden=0 alpha=1\n"
              "    button tag=0 frame=(0, 0, 80, 32) hidden=0 alpha=1\n"
              "    button tag=0 frame=(200, 0, 80, 32) hidden=0 alpha=1\n"
              "    button tag=0 frame=(200, 0, 80, 32) hidden=1 alpha=1\n"
              "    button tag=0 frame=(100, 0, 80, 32) hidden=0 alpha=1\n"
              "    button tag=0 frame=(400, 0, 80, 32) hidden=0 alpha=1\n");
}

TEST_F(Browser, ItsContainerKeepsItsAspectAndTheBrowserCoversItWhenItsSizeChanges) {
    container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
    browser->setUrl("about:blank");
    ASSERT_TRUE(browser->show(container.get()));
    EXPECT_EQ(container->contentMode, pf::ContentMode::aspectFit);
    // The window turns and grows before the browser's next tick.
    container->setFrame(pf::Rect::make(0, 0, 640, 800));
    // The snapshot is taken straight after the resize, with no tick, so it shows how the container
    // is filled before the browser lays out again.
    const pf::Snapshot shot = pf::snapshotView(*container);
    int bare = 0;
    for (int y = 0; y < shot.height(); y += 8)
        for (int x = 0; x < shot.width(); x += 8) bare += shot.pixel(x, y).a < 250;
    EXPECT_EQ(bare, 0) << "the backdrop covers the whole container";
    EXPECT_EQ(browser->bar()->frame().width(), 640);
    // The bar keeps the 32-point height set at show, while its width and the page follow the new
    // 640 x 800 frame.
    EXPECT_EQ(browser->page()->frame(), pf::Rect::make(0, 32, 640, 768));
}

TEST_F(Browser, NavigationsLoadWebPagesAndSendTheRestByTheRule) {
    // Marks these schemes as installed: in the rows, mygame is handed to the system at once, while
    // tel first raises the "Open Link" alert.
    app().registerInstalledScheme("mygame");
    app().registerInstalledScheme("tel");
    browser->setUrl("about:blank");
    browser->show(container.get());
    struct Row {
        const char* url;
        bool loads;
        const char* opened;  // handed to the system, or ""
        bool asks;           // the "Open Link" alert
        const char* line;    // a log line it writes, or ""
    };
    const Row rows[] = {
        {"http://a.test/x", true, "", false, ""},
        {"https://a.test/x", true, "", false, ""},
        {"about:blank", true, "", false, ""},
        {"data:text/html,hi", true, "", false, ""},
        {"mygame://level", false, "mygame://level", false,
         "In-App Webview will try to open an external app url: mygame://level"},
        {"tel:123", false, "", true, "In-App Webview will try to open an external app url: tel:123"},
        {"sms:123", false, "", false,
         "In-App Webview wants to open a url (sms:123), but it's not an http url or a supported app url."},
        {"zzz:x", false, "", false,
         "In-App Webview wants to open a url (zzz:x), but it's not an http url or a supported app url."},
        {"file:///etc/passwd", false, "", false, "but it's not an http url or a supported app url."},
        {"javascript:alert(1)", false, "", false, "but it's not an http url or a supported app url."},
        {"not an address", false, "", false, "In-App Webview was told to open a nil URL."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        // The counts are taken before each row, so every row checks only what its own navigation
        // added.
        const auto opened = app().openedExternally().size();
        const auto alerts = app().alerts().count();
        const auto lines = f.log.count(row.line);
        // allowNavigation returns true only for what the web view loads itself; anything else is
        // handed out, asked about, or only logged.
        EXPECT_EQ(browser->allowNavigation(*browser->page(), pf::UrlRequest::get(row.url), pf::NavigationKind::page),
                  row.loads);
        const bool handedOut = app().openedExternally().size() > opened;
        // A non-empty "opened" is the one case where the system should receive the URL.
        EXPECT_EQ(handedOut, *row.opened != 0);
        if (handedOut) {
            EXPECT_EQ(app().openedExternally().back(), row.opened);
        }
        EXPECT_EQ(app().alerts().count() > alerts, row.asks);
        // An empty line means the row checks no log line.
        if (*row.line) {
            EXPECT_EQ(f.log.count(row.line), lines + 1);
        }
    }
}

TEST_F(Browser, BarFollowsTheLoadsAndTheHistory) {
    open("/p1");
    // While loading, the spinner runs, stop shows in place of reload, and the page stays hidden at
    // alpha 0.
    EXPECT_TRUE(browser->spinner()->isSpinning());
    EXPECT_FALSE(browser->spinner()->hidden);
    EXPECT_TRUE(shown(12));
    EXPECT_FALSE(shown(13));
    EXPECT_TRUE(shown(11) && shown(14) && shown(15));
    EXPECT_TRUE(browser->page()->hidden);
    EXPECT_EQ(browser->page()->opacity, 0);
    EXPECT_TRUE(browser->page()->settings.fitPageToWidth);
    EXPECT_TRUE(browser->page()->settings.inlineMediaPlayback);
    EXPECT_FALSE(browser->page()->settings.mediaPlaybackNeedsUserAction);

    ASSERT_TRUE(loaded());
    EXPECT_FALSE(shown(12));
    EXPECT_TRUE(shown(13));
    EXPECT_FALSE(browser->page()->hidden);
    // The page fades in over half a second: partly visible after 0.25 s, fully opaque after 0.5 s.
    advance(0.25);
    EXPECT_GT(browser->page()->opacity, 0.0);
    EXPECT_LT(browser->page()->opacity, 1.0);
    advance(0.25);
    EXPECT_EQ(browser->page()->opacity, 1.0);
    // The dimming of back and forward is refreshed only on update; with no history either way,
    // both sit at 0.3.
    browser->update(container.get());
    EXPECT_DOUBLE_EQ(alpha(11), 0.3);
    EXPECT_DOUBLE_EQ(alpha(14), 0.3);

    // The page follows its link.
    page().navigate(url("/p2"));
    ASSERT_TRUE(runUntil([&] { return page().pageUrl() == url("/p2"); }));
    browser->update(container.get());
    // Back now has /p1 behind it, so it is at full alpha, while forward stays dimmed.
    EXPECT_EQ(alpha(11), 1.0);
    EXPECT_DOUBLE_EQ(alpha(14), 0.3);

    // Going back shows the spinner at once, before the main loop delivers the load.
    browser->browserBack();
    EXPECT_FALSE(browser->spinner()->hidden);
    ASSERT_TRUE(runUntil([&] { return page().pageUrl() == url("/p1") && browser->spinner()->hidden; }));
    browser->update(container.get());
    EXPECT_DOUBLE_EQ(alpha(11), 0.3);
    EXPECT_EQ(alpha(14), 1.0);
    // With no back history, the browser starts no load, so the spinner stays hidden.
    browser->browserBack();  // no history that way: nothing happens
    EXPECT_TRUE(browser->spinner()->hidden);

    // Reload swaps the bar to its loading state again: stop shown, reload hidden.
    browser->browserReload();
    EXPECT_TRUE(shown(12));
    EXPECT_FALSE(shown(13));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown(13));

    // Closing drops the delegate before the page moves to about:blank, so the browser hears
    // nothing of that last load.
    browser->browserWillClose();
    EXPECT_EQ(browser->page()->delegate(), nullptr);
    ASSERT_TRUE(runUntil([&] { return page().pageUrl() == "about:blank"; }));
}

TEST_F(Browser, APageThatNeverEndsShowsOnTheFirstTickFourWholeSecondsAfterShow) {
    open("/slow");
    // Waiting for the request ensures the slow load has really started before the clock moves.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    const auto wall = [&] {
        return std::chrono::duration<double>(f.a.clock->wallNow().time_since_epoch()).count();
    };
    // createdAt and wall() are both in seconds since the epoch, so they can be compared directly.
    const double shownAt = browser->createdAt();
    // Just before the fourth whole second after show: still hidden.
    advance(shownAt + 4 - wall() - 0.01);
    browser->update(container.get());
    EXPECT_TRUE(browser->page()->hidden);
    advance(0.01);
    browser->update(container.get());
    // At four seconds the page is shown even though its load is still running, and the spinner
    // keeps going.
    EXPECT_FALSE(browser->page()->hidden);
    EXPECT_TRUE(browser->page()->loadInProgress());
    EXPECT_FALSE(browser->spinner()->hidden);
}

TEST_F(Browser, AFailedLoadIsLoggedAndAStopIsNot) {
    open("/cut");
    // The cut load ends with the spinner hidden, but the page is never revealed.
    ASSERT_TRUE(runUntil([&] { return browser->spinner()->hidden; }));
    EXPECT_TRUE(f.log.waitFor(kFailedLine + url("/cut")));
    EXPECT_TRUE(browser->page()->hidden);  // the page is left as it was

    open("/slow");
    // Two requests in all, counting the earlier /cut, so the slow load is under way before it is
    // stopped.
    ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(10)));
    // Stopping puts the bar straight into its idle state, with no main-loop turn needed.
    browser->browserStop();
    EXPECT_TRUE(browser->spinner()->hidden);
    EXPECT_FALSE(shown(12));
    EXPECT_TRUE(shown(13));
    EXPECT_FALSE(browser->page()->loadInProgress());
    // Runs any callback the stop queued; the failure count staying at 1 shows that a stop is not
    // logged as a failure.
    app().mainLoop().runPending();
    EXPECT_EQ(f.log.count(kFailedLine), 1u);
}

TEST_F(Browser, ANewShowAndResetLetTheOldPageGoFirst) {
    open("/slow");
    auto first = browser->page();
    auto firstBar = browser->bar();
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    // Showing again releases the first page and bar before building new ones: delegate cleared,
    // load stopped, both removed, and the container left with three children.
    open("/p1");
    EXPECT_EQ(first->delegate(), nullptr);
    EXPECT_FALSE(first->loadInProgress());
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(firstBar->parent(), nullptr);
    EXPECT_EQ(container->children().size(), 3u);
    ASSERT_TRUE(loaded());

    auto second = browser->page();
    // Reset drops the page and empties the container; update afterwards must cope with nothing
    // being shown.
    browser->reset();
    EXPECT_EQ(second->delegate(), nullptr);
    EXPECT_FALSE(browser->page());
    EXPECT_TRUE(container->children().empty());
    browser->update(container.get());  // nothing shown: nothing to do
}

TEST_F(Browser, BarButtonsGlowAndHandTheirActions) {
    open("/p1");
    auto back = browser->barButton(11);
    // Back is unhidden so that the touch router can reach it.
    back->button()->hidden = false;
    pf::TouchRouter touches(*container);
    const auto frame = back->button()->frame();
    const pf::Point inside{frame.origin.x + 10, frame.origin.y + 10};

    // Pressing adds a glow just above the button in the bar, with the button's frame and full
    // opacity.
    touches.press(inside);
    auto glow = back->glow();
    ASSERT_TRUE(glow);
    EXPECT_EQ(glow->parent(), browser->bar().get());
    EXPECT_EQ(glow->frame(), frame);
    EXPECT_EQ(glow->opacity, 1.0);
    EXPECT_EQ(browser->bar()->indexOf(glow.get()), browser->bar()->indexOf(back->button().get()) + 1);
    touches.release(inside);
    // The action and type come from the ad's dictionary, handed out when the touch lifts inside
    // the button.
    EXPECT_EQ(handed, std::vector<std::string>{"http://click.test/ url"});
    advance(0.25);
    EXPECT_GT(glow->opacity, 0.0);
    advance(0.25);
    EXPECT_EQ(glow->opacity, 0.0);

    // Lifted outside: a quicker fade and no action.
    touches.press(inside);
    EXPECT_EQ(glow->opacity, 1.0);
    // Lifting 300 points below leaves the button, so the glow fades within 0.2 s and nothing is
    // handed.
    touches.release(pf::Point{frame.origin.x + 10, frame.origin.y + 300});
    advance(0.2);
    EXPECT_EQ(glow->opacity, 0.0);
    EXPECT_EQ(handed.size(), 1u);

    // Dimmed still hands its action; the alpha rules.
    back->dimmed();
    EXPECT_DOUBLE_EQ(back->button()->opacity, 0.3);
    back->button()->opacity = 0.4;
    // An opacity of 0.4 stays after dimmed, so dimmed does not force 0.3 on every call; notDimmed
    // restores 1.0.
    back->dimmed();
    EXPECT_DOUBLE_EQ(back->button()->opacity, 0.4);
    back->notDimmed();
    EXPECT_EQ(back->button()->opacity, 1.0);
    back->dimmed();
    back->button()->simulateTap();
    EXPECT_EQ(handed.size(), 2u);
    // Touches off: the glow fades, nothing is handed.
    back->setUserInteractionEnabled(false);
    // With touches off, a push fades the glow but hands nothing.
    back->buttonPushed();
    EXPECT_EQ(handed.size(), 2u);

    // A layout hides a showing glow.
    back->buttonDown();
    // Layout hides a glow still showing from buttonDown.
    back->layout(browser->bar().get());
    EXPECT_TRUE(glow->hidden);
}

// When the URL given at show is no web page, the browser logs why, hands out only installed
// schemes, and loads about:blank instead.
TEST_F(Browser, AnOwnAddressThatIsNoPageLoadsTheEmptyPage) {
    app().registerInstalledScheme("mygame");
    struct Row {
        const char* url;
        const char* line;
        bool opened;
    };
    const Row rows[] = {
        {"zzz:x", "In-App Webview wants to open a url (zzz:x), but it's not an http url or a supported app url.",
         false},
        {"file:///etc/passwd", "(file:///etc/passwd), but it's not an http url", false},
        {"mygame://x", "In-App Webview will try to open an external app url: mygame://x", true},
        {"bad address",
         "In-App Webview built a nil URL. This is probably because of invalid characters in the URL string: bad address",
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        const auto opened = app().openedExternally().size();
        browser->setUrl(row.url);
        ASSERT_TRUE(browser->show(container.get()));
        ASSERT_TRUE(loaded());
        EXPECT_EQ(page().pageUrl(), "about:blank");
        EXPECT_EQ(f.log.count(row.line), 1u);
        EXPECT_EQ(app().openedExternally().size(), opened + (row.opened ? 1 : 0));
    }
}

TEST_F(Browser, AnElementThatGoesLeavesItsPageSilent) {
    open("/cut");
    auto page = browser->page();
    // Dropping both pointers destroys the browser element, which must silence its page even though
    // the page stays in the container.
    browser.reset();
    ad.reset();  // the element goes with its ad; the page stays in the container
    EXPECT_EQ(page->delegate(), nullptr);
    EXPECT_FALSE(page->loadInProgress());
    EXPECT_EQ(page->parent(), container.get());
    // A late event of the cut page would reach nothing.
    vqtest::waitFor(
        [&] {
            // The predicate returns false, so the main loop keeps running for the full 300 ms,
            // letting any late failure from the cut page arrive.
            app().mainLoop().runPending();
            return false;
        },
        std::chrono::milliseconds(300));
    EXPECT_EQ(f.log.count(kFailedLine), 0u);
}
