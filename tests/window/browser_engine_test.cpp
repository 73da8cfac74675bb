// The ad's in-app browser on the real browser engine: pages from the ad server
// stand-in, the page's own link followed by its script, the bar's history, the
// close, addresses that must not load, and a page that never ends shown by the
// 4 s rule on the system clock.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/log_listener.hpp"
#include "platform/view_button.hpp"

#include "support/files.hpp"
#include "support/time_budget.hpp"
#include "window/engine_ad_core.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

const char* const kFailedLine = vqtest::kBrowserFailedLine;

struct EngineBrowser : vqtest::EngineAdTest {
    vqtest::AdServerProcess server;
    std::shared_ptr<ads::ZLVAd> ad;
    std::shared_ptr<ads::ZLVWebView> browser;
    std::shared_ptr<pf::View> container;

    void SetUp() override {
        vqtest::addBrowserPages(server, "mygame://level/2");
        const std::string why = start();
        ASSERT_TRUE(why.empty()) << why;
        // Made once the app's main loop is bound to this thread.
        container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1280, 720));
        ad = ads::ZLVAd::make(*core, {{"uuid", "ad-b"},
                                      {"in_app_browser", vqtest::browserBar()}});
        browser = std::dynamic_pointer_cast<ads::ZLVWebView>(ad->getChild(ads::ZLVAd::kBrowserSlot));
        ASSERT_TRUE(browser);
    }
    void TearDown() override {
        if (browser) browser->reset();
        ad.reset();
        core.reset();
    }
    std::string url(const std::string& path) { return server.url(path); }
    void open(const std::string& address) {
        browser->setUrl(address);
        ASSERT_TRUE(browser->show(container.get()));
    }
    bool settled(const std::string& address) {
        return runUntil([&] {
            return browser->page()->pageUrl() == address && !browser->page()->loadInProgress() &&
                   browser->spinner()->hidden;
        });
    }
    double alpha(int slot) {
        browser->update(container.get());
        return browser->barButton(slot)->button()->opacity;
    }
    bool shown(int slot) { return !browser->barButton(slot)->button()->hidden; }
    void click(const std::string& id) {
        browser->page()->evaluateScript("document.getElementById('" + id + "').click(); 'ok'");
    }
};

}  // namespace

TEST_F(EngineBrowser, PagesHistoryAndClose) {
    open(url("/p1"));
    EXPECT_TRUE(browser->spinner()->isSpinning());
    EXPECT_TRUE(shown(12));
    EXPECT_FALSE(shown(13));
    EXPECT_TRUE(browser->page()->hidden);

    ASSERT_TRUE(settled(url("/p1")));
    EXPECT_TRUE(shown(13));
    EXPECT_FALSE(shown(12));
    EXPECT_FALSE(browser->page()->hidden);
    ASSERT_TRUE(runUntil([&] { return browser->page()->opacity == 1.0; }, 5s));
    EXPECT_DOUBLE_EQ(alpha(11), 0.3);

    // The page's script follows its link.
    click("next");
    ASSERT_TRUE(runUntil([&] { return browser->page()->pageUrl() == url("/p2") && !browser->page()->loadInProgress(); }));
    EXPECT_EQ(alpha(11), 1.0);
    EXPECT_DOUBLE_EQ(alpha(14), 0.3);

    browser->browserBack();
    ASSERT_TRUE(settled(url("/p1")));
    EXPECT_DOUBLE_EQ(alpha(11), 0.3);
    EXPECT_EQ(alpha(14), 1.0);

    browser->browserWillClose();
    ASSERT_TRUE(runUntil([&] { return browser->page()->pageUrl() == "about:blank"; }));
    EXPECT_EQ(count(kFailedLine), 0u);
}

TEST_F(EngineBrowser, OtherSchemesGoByTheRuleAndTheirPageStays) {
    open(url("/p1"));
    ASSERT_TRUE(settled(url("/p1")));
    click("app");
    ASSERT_TRUE(runUntil([&] { return !app->openedExternally().empty(); }));
    EXPECT_EQ(app->openedExternally(), std::vector<std::string>{"mygame://level/2"});
    click("none");
    ASSERT_TRUE(runUntil([&] { return count("(zzz:x), but it's not an http url") == 1; }));
    click("file");
    // The engine may refuse a device file itself; either way nothing loads.
    click("next");  // a later navigation shows the page never left for those
    ASSERT_TRUE(runUntil([&] { return browser->page()->pageUrl() == url("/p2"); }));
    browser->browserBack();
    ASSERT_TRUE(settled(url("/p1")));
    EXPECT_EQ(app->openedExternally().size(), 1u);

    // As the browser's own address neither loads anything.
    for (const char* address : {"zzz:x", "file:///etc/hostname"}) {
        SCOPED_TRACE(address);
        const std::string line = std::string("(") + address + "), but it's not";
        const auto before = count(line);
        open(address);
        EXPECT_EQ(count(line), before + 1);
        // The empty page loads in its place.
        ASSERT_TRUE(settled("about:blank"));
        app->mainLoop().runUntil([] { return false; }, vqtest::patience(300ms));
        EXPECT_NE(browser->page()->pageUrl(), address);
        EXPECT_EQ(browser->page()->evaluateScript("document.body ? document.body.innerText : ''"), "");
    }
}

TEST_F(EngineBrowser, APageThatNeverEndsShowsFourWholeSecondsAfterShow) {
    open(url("/slow"));
    // The ad's tick, as the core gives it.
    std::optional<double> firstShownAt;
    bool hiddenBefore = true;
    auto tick = app->mainLoop().schedule(pf::seconds(0.125), pf::seconds(0.125), [&](pf::Timer&) {
        const bool wasHidden = browser->page()->hidden;
        browser->update(container.get());
        if (wasHidden && !browser->page()->hidden && !firstShownAt) {
            firstShownAt = std::chrono::duration<double>(app->clock().wallNow().time_since_epoch()).count();
            hiddenBefore = wasHidden;
        }
    });
    ASSERT_TRUE(app->mainLoop().runUntil([&] { return firstShownAt.has_value(); }, vqtest::patience(10s)));
    tick->cancel();
    EXPECT_TRUE(hiddenBefore);
    EXPECT_GE(std::floor(*firstShownAt), browser->createdAt() + 4);
    EXPECT_LT(*firstShownAt, browser->createdAt() + 4.5);  // on the first tick past it
    EXPECT_TRUE(browser->page()->loadInProgress());
    EXPECT_FALSE(browser->spinner()->hidden);

    // Stopped while loading: nothing is reported.
    browser->browserStop();
    EXPECT_TRUE(browser->spinner()->hidden);
    app->mainLoop().runUntil([] { return false; }, vqtest::patience(300ms));
    EXPECT_EQ(count(kFailedLine), 0u);
}
