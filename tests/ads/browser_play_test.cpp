// The in-app browser in an ad's play: a "url" action opens it over the video or
// the end card, its bar's buttons drive it through the ad's action words, and
// its close loads the empty page and returns to where the play was.
#include "ads/presentation/zlv_web_view.hpp"
#include "platform/view_button.hpp"

#include "play_fixture.hpp"
#include "support/loopback_server.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// Each bar button's click is an action word of type "command", which the ad carries out.
nlohmann::json barButton(const char* action) {
    return {{"width", 80}, {"height", 32}, {"scale", 1}, {"click_action", action}, {"click_action_type", "command"}};
}

// video sets the enabled flag of slot(37); the tests below start in state 2 with it on and in
// state 3 with it off.
struct BrowserInPlay {
    explicit BrowserInPlay(bool video) {
        f.slot(37)->enabled_ = video;
        browser = std::make_shared<ZLVWebView>(nlohmann::json{{"back", barButton("browser_back")},
                                                              {"forward", barButton("browser_forward")},
                                                              {"stop", barButton("browser_stop")},
                                                              {"reload", barButton("browser_reload")},
                                                              {"close", barButton("browser_close")}},
                                               f.ad);
        f.ad->setChild(browser, 38);
    }
    // Runs the main loop on every poll, so page loads and spinner changes can complete while it
    // waits.
    bool runUntil(const std::function<bool()>& cond) {
        return vqtest::waitFor([&] {
            f.runMain();
            return cond();
        });
    }
    void push(std::int64_t slot) { browser->barButton(slot)->button()->send(pf::ControlEvent::touchUpInside); }

    adstest::PlayFixture f;
    // Each reply echoes the request target in HTML, so every page has its own content.
    vqtest::LoopbackServer server{[](const vqtest::LoopbackRequest& r) {
        return vqtest::rawReply(vqtest::makeReply(200, "<p>" + r.target + "</p>", {"Content-Type: text/html"}));
    }};
    std::shared_ptr<ZLVWebView> browser;
};

}  // namespace

TEST(ZLVWebViewInPlay, OpensOverTheVideoAndItsCloseResumesIt) {
    BrowserInPlay b(true);
    ASSERT_TRUE(b.f.start());
    ASSERT_EQ(b.f.ad->state(), 2);
    const std::string page1 = b.server.baseUrl() + "/p1";
    // A "url" action opens the browser: the ad moves to state 4 and the page is placed in the
    // core's other container.
    b.f.ad->performAction(page1, "url");
    b.f.runMain();
    EXPECT_EQ(b.f.ad->state(), 4);
    ASSERT_TRUE(b.browser->page());
    EXPECT_EQ(b.browser->page()->parent(), b.f.core->otherContainer().get());
    ASSERT_TRUE(b.runUntil([&] { return b.browser->page()->pageUrl() == page1 && b.browser->spinner()->hidden; }));

    b.push(13);  // reload, through the ad
    EXPECT_FALSE(b.browser->spinner()->hidden);
    ASSERT_TRUE(b.runUntil([&] { return b.browser->spinner()->hidden; }));

    auto page = b.browser->page();
    // After bar button 15 the page loses its delegate, the ad returns to state 2, the video's last
    // call is resume, and the page navigates to about:blank.
    b.push(15);
    b.f.runMain();
    EXPECT_EQ(page->delegate(), nullptr);
    EXPECT_EQ(b.f.ad->state(), 2);
    EXPECT_EQ(b.f.callsOf("video").back(), "resume");
    ASSERT_TRUE(b.runUntil([&] { return page->pageUrl() == "about:blank"; }));
}

TEST(ZLVWebViewInPlay, OpenedFromTheEndCardItsCloseBringsTheCardBack) {
    BrowserInPlay b(false);
    ASSERT_TRUE(b.f.start());
    ASSERT_EQ(b.f.ad->state(), 3);
    // The action type given as "URL" opens the browser as "url" did, and button 15 returns the ad
    // to state 3.
    b.f.ad->performAction(b.server.baseUrl() + "/p1", "URL");
    b.f.runMain();
    EXPECT_EQ(b.f.ad->state(), 4);
    b.push(15);
    b.f.runMain();
    EXPECT_EQ(b.f.ad->state(), 3);
}
