// The app in a window with the middleware page on the real browser engine: the
// page's own script drives the bridge.
#include "window_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace vqtest;

namespace {

// Serves bridge.html from one page server for the whole suite and opens a fresh window app for
// each test, waiting until the page's script sets stage to 'ready'.
struct PageDrivesTheApp : ::testing::Test {
    static PageServer* server;
    // Made once for the suite and shared by every test; TearDownTestSuite deletes it and clears
    // the pointer.
    static void SetUpTestSuite() { server = new PageServer(pagesDir(), "bridge.html"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    WindowApp w;
    void SetUp() override {
        ASSERT_TRUE(w.start(server->host())) << "no window";
        ASSERT_TRUE(w.waitForPage("stage === 'ready'"));
    }
    // Searches the whole console log gathered so far, so a line from any earlier step counts.
    bool logged(const std::string& text) { return w.consoleLog().find(text) != std::string::npos; }
};
PageServer* PageDrivesTheApp::server = nullptr;

TEST_F(PageDrivesTheApp, AsksKeepsTheAnswerNamesItsEventFunctionAndStopsTheIndicator) {
    EXPECT_EQ(w.eval("seen.join(',')"), "has=1");
    ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    EXPECT_TRUE(w.screen->mSuccess());
    ASSERT_TRUE(w.runUntil([&] { return w.app->defaults().string("networkCallback") == std::string("1"); }));
    EXPECT_TRUE(logged("set:event"));
}

TEST_F(PageDrivesTheApp, MessagesOfOneTaskArriveInOrderAndNeverLoadAPage) {
    // Kept so that a later reload, which would reset loadedAt, can be detected.
    std::string loadedAt = w.eval("String(loadedAt)");
    w.eval("bridge(['set', 'alert', 'first']); bridge(['set', 'alert', 'second']);"
           "window.location = 'objc:*set:*alert:*third'; 'sent'");
    // The third message goes by a location change instead of bridge(), so only first against
    // second is checked for order.
    ASSERT_TRUE(w.runUntil([&] { return logged("JS alert:third"); }));
    ASSERT_TRUE(w.runUntil([&] { return logged("JS alert:second"); }));
    std::string log = w.consoleLog();
    EXPECT_LT(log.find("JS alert:first"), log.find("JS alert:second"));
    // The page is the one that sent them, not reloaded and not replaced.
    w.runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(w.eval("String(loadedAt)"), loadedAt);
    EXPECT_EQ(w.eval("location.pathname"), "/middleware");
    EXPECT_FALSE(w.screen->mWebView()->loadInProgress());
}

TEST_F(PageDrivesTheApp, FileAndScriptAddressesAreNotLoadedThroughTheBridge) {
    w.eval("bridge(['set', 'openUrl', 'file:///etc/passwd']);"
           "bridge(['set', 'openUrl', 'javascript:seen.push(\"ran\")']);"
           "bridge(['set', 'xrequest', 'file:///etc/hostname']); 'sent'");
    // Checks are made once the xrequest's answer reaches the page. None of the addresses may open
    // externally, run script, or move the page.
    ASSERT_TRUE(w.waitForPage("seen.indexOf('xresponse=') >= 0"));
    EXPECT_TRUE(w.app->openedExternally().empty());
    EXPECT_EQ(w.eval("seen.indexOf('ran')"), "-1");
    EXPECT_EQ(w.eval("location.pathname"), "/middleware");
}

// closedPort() supplies a port with no listener. A further second of running must not raise a
// second alert, and the indicator keeps spinning.
TEST(PageThatCannotLoad, RaisesTheAlertOnce) {
    WindowApp w;
    // Nobody listens at that port.
    ASSERT_TRUE(w.start("127.0.0.1:" + std::to_string(closedPort())));
    ASSERT_TRUE(w.runUntil([&] { return w.app->alerts().count() >= 1; }));
    w.runFor(std::chrono::milliseconds(1000));
    ASSERT_EQ(w.app->alerts().count(), 1u);
    EXPECT_EQ(w.app->alerts().shown()[0].title, "Error");
    EXPECT_TRUE(w.screen->mInd()->isSpinning());
}

}  // namespace
