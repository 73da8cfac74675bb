// The HTML5 end card's social commands on the headless web view and the
// scripted social sheets: what goes into the sheet, what the page hears back,
// escaped, and nothing from a sheet that outlives its play.
#include "ads/presentation/zlv_mraid_companion_ad.hpp"

#include "video_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Device facts with only the twitter flag set by hand; every other field keeps its
// default-constructed value.
pf::DeviceFacts twitterOnly() {
    pf::DeviceFacts facts;
    facts.twitterAvailable = true;
    return facts;
}

// Companion config with an enabled HTML5 end card whose tag loads mraid.js, plus an mraid_js entry
// giving that file a URL to be cached from.
json socialCard() {
    json html5 = {{"enabled", true},
                  {"html5_tag", "<html><body><script src=\"mraid.js\"></script>hi</body></html>"},
                  {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "lm"}}}};
    return {{"enabled", true}, {"html5", html5}};
}

// Builds the video ad with the social card, caches its files, prepares the card, runs pending
// work, shows it in a 480 by 320 container, then clears the page's scripts so each test sees only
// what its own commands cause.
struct SocialCard : adstest::AdCoreFixture {
    std::shared_ptr<ZLVAd> ad;
    std::shared_ptr<ZLVMRAIDCompanionAd> card;
    std::shared_ptr<pf::View> container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));

    SocialCard() : adstest::AdCoreFixture(twitterOnly()) {
        ad = ZLVAd::make(*core, adstest::videoAd(json::object(), {{"companion_ad", socialCard()}}));
        cacheAll(*ad);
        card = html5CardWithBridgeFile(*ad);
        card->prepare_html5(nullptr);
        settle();
        card->show(container.get());
        page().clearEvaluatedScripts();
    }
    // The reference dynamic_cast throws std::bad_cast if the card's web view is not headless, so a
    // wrong view fails the test instead of giving null.
    pf::HeadlessWebView& page() { return dynamic_cast<pf::HeadlessWebView&>(*card->webView()); }
    pf::HeadlessSocialSheets& sheets() { return a.app->headlessSocialSheets(); }
    // Runs queued main-loop work; commands and sheet answers are checked only after this.
    void settle() { a.app->mainLoop().runPending(); }
    // The page's scripts the command caused, its one completion left out.
    std::vector<std::string> command(const std::string& text) {
        page().clearEvaluatedScripts();
        page().navigate("mraid://" + text);
        settle();
        auto scripts = page().evaluatedScripts();
        const std::string done = "zlv_bridge.nativeCallComplete()";
        // Each command must end with exactly one completion call; it is counted before being
        // removed, so a command that completes twice or never fails here.
        EXPECT_EQ(std::count(scripts.begin(), scripts.end(), done), 1) << text;
        scripts.erase(std::remove(scripts.begin(), scripts.end(), done), scripts.end());
        return scripts;
    }
};

}  // namespace

// Each case sets how the scripted user answers the sheet, sends one command, and then checks
// several things: what the page heard, that no controller is left covering the app, any expected
// warning, and, only for done answers, the text and URLs of the newest post.
TEST(ZLVMRAIDSocial, PostsGoToTheSheetAndThePageHearsTheUsersAnswer) {
    SocialCard f;
    // 141 characters, used after the table to reach the too-much-text path.
    const std::string longText(141, 'a');
    struct Case {
        const char* command;
        pf::SocialUserAction user;
        std::vector<std::string> heard;  // by the page
        std::string text;                // posted
        std::vector<std::string> urls;
        const char* warning;  // logged, when not empty
    } cases[] = {
        {"social_post?service=twitter&text=hi%20there&url=undefined", pf::SocialUserAction::done,
         {"zlv_bridge.fireSocialPostEvent('twitter', true);"}, "hi there", {}, ""},
        {"social_post?service=twitter&text=look&url=http%3A%2F%2Fh.test%2Fp", pf::SocialUserAction::done,
         {"zlv_bridge.fireSocialPostEvent('twitter', true);"}, "look", {"http://h.test/p"}, ""},
        {"social_post?service=twitter&url=(null)", pf::SocialUserAction::done,
         {"zlv_bridge.fireSocialPostEvent('twitter', true);"}, "", {}, ""},
        {"social_post?service=twitter&text=x&url=", pf::SocialUserAction::cancel,
         {"zlv_bridge.fireSocialPostEvent('twitter', false);"}, "", {}, ""},
        {"social_post?service=twitter&text=t&url=h.test", pf::SocialUserAction::done,
         {"zlv_bridge.fireSocialPostEvent('twitter', true);"}, "t", {},
         "HTML5 endcard attempted to add URL to social post without enough room"},
    };
    // The running count of expected posts; only done answers add one, so cancelled cases must
    // leave the sheet's post list the same size.
    std::size_t posts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        f.sheets().setUserAction(c.user);
        // The count is taken before the command, so a warning logged by an earlier case is not
        // mistaken for this one.
        const auto warned = f.log.count(c.warning);
        EXPECT_EQ(f.command(c.command), c.heard);
        EXPECT_FALSE(f.core->viewController()->coveringController());
        // An empty warning means none is checked, not that none is logged.
        if (*c.warning) {
            EXPECT_EQ(f.log.count(c.warning), warned + 1);
        }
        if (c.user != pf::SocialUserAction::done) continue;
        // ASSERT stops here on a wrong count, since back() below would otherwise read a stale post
        // or an empty list.
        ASSERT_EQ(f.sheets().posts().size(), ++posts);
        EXPECT_EQ(f.sheets().posts().back().text, c.text);
        EXPECT_EQ(f.sheets().posts().back().urls, c.urls);
    }
    // Too much text: the post goes without it.
    f.sheets().setUserAction(pf::SocialUserAction::done);
    // The text is percent-free, so it reaches the card as 141 plain characters.
    f.command("social_post?service=twitter&text=" + longText);
    EXPECT_EQ(f.log.count("HTML5 endcard attempted to create social post with too much initial text"), 1u);
    EXPECT_EQ(f.sheets().posts().back().text, "");
    // Checked after the sheets have been shown and answered.
    EXPECT_TRUE(f.card->preventDissolve());
}

// Only the exact lower-case name twitter is served; every other name, a differently cased one
// included, leaves the page with nothing but the completion.
TEST(ZLVMRAIDSocial, UnknownOrMissingServicesGetNoAnswer) {
    SocialCard f;
    for (const char* service : {"facebook", "Twitter", "sina%20weibo"}) {
        SCOPED_TRACE(service);
        EXPECT_TRUE(f.command(std::string("social_post?text=x&service=") + service).empty());
    }
    // The mapped name when there is one, else nothing.
    EXPECT_EQ(f.log.count("but it was not available for service facebook"), 1u);
    EXPECT_EQ(f.log.count("but it was not available for service sina weibo"), 1u);
    // Unlike the two other names, the capitalized one gets no such log line.
    EXPECT_EQ(f.log.count("but it was not available for service Twitter"), 0u);
    // With the sheet turned off, even twitter posts nothing and opens no sheet.
    f.sheets().setSheetAvailable(false);
    EXPECT_TRUE(f.command("social_post?service=twitter&text=x").empty());
    EXPECT_EQ(f.log.count("HTML5 endcard attempted to create social post, but Social framework is not available."), 1u);
    EXPECT_TRUE(f.sheets().posts().empty());
    EXPECT_TRUE(f.sheets().sheets().empty());
}

// Each answer repeats the service name as the page sent it after percent decoding, escaped for a
// single-quoted script string; only twitter is true.
TEST(ZLVMRAIDSocial, PresenceAnswersEscapeTheNameAsThePageGaveIt) {
    SocialCard f;
    struct Case {
        const char* service;
        const char* answer;
    } cases[] = {
        {"twitter", "zlv_bridge.fireSocialPresenceEvent('twitter', true);"},
        {"facebook", "zlv_bridge.fireSocialPresenceEvent('facebook', false);"},
        {"Twitter", "zlv_bridge.fireSocialPresenceEvent('Twitter', false);"},
        {"x%27%29%3Balert(1)%2F%2F%5C%22%0A%E2%80%A8",
         "zlv_bridge.fireSocialPresenceEvent('x\\');alert(1)//\\\\\\\"\\n\\u2028', false);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(f.command(std::string("check_social_presence?service=") + c.service),
                  std::vector<std::string>{c.answer});
    }
    // With no service parameter an answer still comes, with an empty name and false.
    EXPECT_EQ(f.command("check_social_presence"),
              std::vector<std::string>{"zlv_bridge.fireSocialPresenceEvent('', false);"});
    // Presence follows sheet availability: twitter answers false once sheets are off.
    f.sheets().setSheetAvailable(false);
    EXPECT_EQ(f.command("check_social_presence?service=twitter"),
              std::vector<std::string>{"zlv_bridge.fireSocialPresenceEvent('twitter', false);"});
}

// A none answer leaves the sheet open, so the first command hears only its completion and the
// sheet stays in the list.
TEST(ZLVMRAIDSocial, ASheetThatOutlivesItsPlayTellsThePageNothing) {
    SocialCard f;
    f.sheets().setUserAction(pf::SocialUserAction::none);
    EXPECT_TRUE(f.command("social_post?service=twitter&text=later").empty());
    ASSERT_EQ(f.sheets().sheets().size(), 1u);
    auto sheet = f.sheets().sheets().front();
    // The card is played again while the sheet is still up.
    f.card->reset();
    f.card->prepare_html5(nullptr);
    f.settle();
    ASSERT_TRUE(f.card->show(f.container.get()));
    f.page().clearEvaluatedScripts();
    // Finishing the old sheet still makes the post, but its answer must not reach the page of the
    // new play.
    sheet->finish(pf::SocialResult::done);
    f.settle();
    EXPECT_EQ(f.sheets().posts().size(), 1u);  // the user's post went; the new page heard nothing
    EXPECT_TRUE(f.page().evaluatedScripts().empty());
}
