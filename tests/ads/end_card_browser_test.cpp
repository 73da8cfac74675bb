// The static end card's "info" button whose "url" action opens the in-app
// browser over the card; the bar's close loads the empty page and brings the
// card back, its views shown anew, with touches for the card again.
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "platform/view_button.hpp"

#include "support/loopback_server.hpp"
#include "support/wait.hpp"
#include "video_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// A card button's dictionary: a 40 by 20 button whose event name also forms its image URL, with
// the click action and action type as given.
json cardButton(const std::string& event, const std::string& action, const std::string& type) {
    return {{"enabled", true},
            {"width", 40},
            {"height", 20},
            {"scale", 1},
            {"event", event},
            {"click_action", action},
            {"click_action_type", type},
            {"image_normal", "http://a.test/" + event + "-1"},
            {"image_normal_last_modified", "lm"}};
}

// A browser bar button that runs the named command when tapped.
json barButton(const char* action) {
    return {{"width", 80}, {"height", 32}, {"scale", 1}, {"click_action", action}, {"click_action_type", "command"}};
}

json browserDict() {
    return {{"back", barButton("browser_back")},
            {"forward", barButton("browser_forward")},
            {"stop", barButton("browser_stop")},
            {"reload", barButton("browser_reload")},
            {"close", barButton("browser_close")}};
}

struct EndCardBrowser {
    // Every request is answered with a page quoting its target, so a loaded page shows which path
    // was asked for.
    vqtest::LoopbackServer server{[](const vqtest::LoopbackRequest& r) {
        return vqtest::rawReply(vqtest::makeReply(200, "<p>" + r.target + "</p>", {"Content-Type: text/html"}));
    }};
    std::unique_ptr<adstest::VideoFixture> f;
    std::shared_ptr<ZLVCompanionAd> card;
    std::shared_ptr<ZLVWebView> browser;

    // An ad without video whose card's info button opens `infoAction` as "url".
    explicit EndCardBrowser(const std::string& infoType = "url") {
        json cardDict = {{"enabled", true},
                         {"static",
                          {{"enabled", true},
                           {"width", 480},
                           {"height", 320},
                           {"background_image", "http://a.test/card.png"},
                           {"background_image_last_modified", "lm"},
                           {"info", cardButton("info", server.baseUrl() + "/p1", infoType)},
                           {"continue", cardButton("continue", "continue", "command")}}}};
        // The ad has video disabled and the test expects play to show the card at once; card and
        // browser are then read from the ad's fixed child slots.
        f = std::make_unique<adstest::VideoFixture>(json{{"enabled", false}}, 600000,
                                                    json{{"companion_ad", cardDict}, {"in_app_browser", browserDict()}});
        card = std::dynamic_pointer_cast<ZLVCompanionAd>(f->ad->getChild(ZLVAd::kEndCardSlot));
        browser = std::dynamic_pointer_cast<ZLVWebView>(f->ad->getChild(ZLVAd::kBrowserSlot));
    }
    std::shared_ptr<pf::Button> cardButtonView(std::int64_t slot) const {
        // Finds the card's child in the given slot and returns the platform button inside it.
        return std::dynamic_pointer_cast<ZLVCompanionAdButton>(card->getChild(slot))->button();
    }
    bool runUntil(const std::function<bool()>& cond) {
        // The main loop runs on each try, so work posted to it happens between checks of the
        // condition.
        return vqtest::waitFor([&] {
            f->runMain();
            return cond();
        });
    }
    // True only when the view's direct parent is the core's other container.
    bool inOther(const pf::View* view) const { return view && view->parent() == f->core->otherContainer().get(); }
};

}  // namespace

TEST(EndCardInfoButton, OpensTheBrowserOverTheCardAndCloseBringsTheCardBack) {
    EndCardBrowser b;
    ASSERT_TRUE(b.card && b.browser);
    ASSERT_TRUE(b.f->startPlay());
    // State 3 is the card on screen; the info tap moves to 4 and the browser's close returns to 3.
    ASSERT_EQ(b.f->ad->state(), 3);
    auto firstBackground = b.card->background();
    ASSERT_TRUE(b.inOther(firstBackground.get()));

    // Slot 8 holds the info button: its tap logs ZLVEventInfo and points the browser at the
    // server's /p1.
    ASSERT_EQ(b.cardButtonView(8)->simulateTap(), 1);
    b.f->runMain();
    EXPECT_EQ(b.f->ad->state(), 4);
    EXPECT_EQ(b.f->count("ZLVEventInfo"), 1u);
    EXPECT_EQ(b.browser->url(), b.server.baseUrl() + "/p1");
    auto page = b.browser->page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(b.inOther(page.get()));
    EXPECT_FALSE(b.inOther(firstBackground.get()));  // the card is off the screen under the browser
    EXPECT_FALSE(b.f->core->otherContainer()->hidden);
    // Touches go to the browser, not to the card left behind.
    EXPECT_TRUE(b.browser->userInteractionEnabled());
    EXPECT_FALSE(b.card->userInteractionEnabled());
    // The page loads over a real socket, so the test waits until it reports /p1 and the spinner is
    // hidden.
    ASSERT_TRUE(b.runUntil([&] { return page->pageUrl() == b.server.baseUrl() + "/p1" && b.browser->spinner()->hidden; }));

    // Bar button 15 is the close: it returns to state 3, clears the page's delegate and loads
    // about:blank.
    ASSERT_EQ(b.browser->barButton(15)->button()->simulateTap(), 1);
    b.f->runMain();
    EXPECT_EQ(b.f->ad->state(), 3);
    EXPECT_EQ(page->delegate(), nullptr);
    ASSERT_TRUE(b.runUntil([&] { return page->pageUrl() == "about:blank"; }));
    EXPECT_FALSE(b.inOther(page.get()));
    ASSERT_TRUE(b.inOther(b.card->background().get()));
    EXPECT_TRUE(b.inOther(b.cardButtonView(8).get()));
    EXPECT_TRUE(b.card->userInteractionEnabled());
    // Two card-shown events: the first showing and the one after the browser closes.
    EXPECT_EQ(b.f->count("ZLVEventCardShown"), 2u);

    // The card works as before: its continue ends the play, shown.
    ASSERT_EQ(b.cardButtonView(7)->simulateTap(), 1);
    b.f->runMain();
    // Slot 7's continue ends the play with the shown outcome.
    EXPECT_EQ(b.f->heard.back(), "finished shown zv");
}

TEST(EndCardInfoButton, TheActionTypeIsReadWithoutRegardToCase) {
    // An upper-case URL type still opens the browser, reaching state 4.
    EndCardBrowser b("URL");
    ASSERT_TRUE(b.f->startPlay());
    ASSERT_EQ(b.cardButtonView(8)->simulateTap(), 1);
    b.f->runMain();
    EXPECT_EQ(b.f->ad->state(), 4);
}
