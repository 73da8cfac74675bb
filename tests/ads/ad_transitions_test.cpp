// The play's states as tables: each row starts a play on recording elements,
// drives it as the elements and the user would, and checks the state reached
// and what the app heard; then the action words.
#include "ads/core/zlv_local_event_manager.hpp"

#include "play_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velquor::ads;
namespace pf = velquor::platform;
using adstest::PlayFixture;
using Calls = std::vector<std::string>;

namespace {

// Turns the in-app store on for the ad; rows pass it as the fixture's extra dictionary.
const nlohmann::json kStoreAd = {{"enable_in_app_store", true}};
// A store link whose path holds "id" followed by digits. ParseStoreIDFromURL reads 123456789 from
// such a path, and StoreSheetRoad expects that id on the sheet.
const char* const kStoreUrl = "https://store.test/app/name/id123456789?mt=8";

// before runs ahead of the start, to switch slots off, change the network or drop the host. pre
// and post set the pop-up options. steps drives the play after the start. state is the expected
// ad->state() after the last main-loop run, and lastHeard is the final delegate call recorded.
struct Transition {
    const char* name;
    std::function<void(PlayFixture&)> before;  // ahead of the start
    bool pre, post;                            // pop-ups wanted
    std::function<void(PlayFixture&)> steps;   // after the start
    std::int64_t state;
    const char* lastHeard;
};

// No-op, used where a row needs no before or no steps.
void none(PlayFixture&) {}
// Runs the main loop after the action, so work posted to it takes effect before the next step or
// check.
void act(PlayFixture& f, const char* action, const char* type = "command") {
    f.ad->performAction(action, type);
    f.runMain();
}

}  // namespace

// The rows show every play that ends at state 1 last hearing a "finished" call, while plays still
// running last heard "started zp".
TEST(ZLVAdTransitions, Table) {
    // Slot 37 holds the ZLVVideo element, so switching it off sends the start to the end card.
    auto noVideo = [](PlayFixture& f) { f.slot(37)->enabled_ = false; };
    const std::vector<Transition> rows = {
        {"pre-pop-up wanted and present", none, true, false, none, 6, "started zp"},
        {"video enabled", none, false, false, none, 2, "started zp"},
        {"no video: end card", noVideo, false, false, none, 3, "started zp"},
        {"no video, end card disabled: closes",
         [](PlayFixture& f) {
             // With the video and slot 36, the end card, both off, nothing is left to show and the
             // play closes at once, counted as shown.
             f.slot(37)->enabled_ = false;
             f.slot(36)->enabled_ = false;
         },
         false, false, none, 1, "finished shown zp"},
        {"no video, offline: closes",
         [](PlayFixture& f) {
             // Offline with the video off also closes at once, even though the end card is still
             // enabled.
             f.slot(37)->enabled_ = false;
             f.setNetwork(adstest::kOffline);
         },
         false, false, none, 1, "finished shown zp"},
        {"host not taken", [](PlayFixture& f) { f.a.app->window().setRootController(nullptr); }, false, false, none, 1,
         "finished notShown zp"},
        {"pre-pop-up: rwdx_show_ad", none, true, false, [](PlayFixture& f) { act(f, "rwdx_show_ad"); }, 2,
         "started zp"},
        {"pre-pop-up: rwdx_cancel", none, true, false, [](PlayFixture& f) { act(f, "rwdx_cancel"); }, 1,
         "finished notShown zp"},
        {"video: skip", none, false, false,
         [](PlayFixture& f) {
             // skipAd ends the play; the main-loop run delivers "finished shown".
             f.ad->skipAd();
             f.runMain();
         },
         1, "finished shown zp"},
        {"video: url engagement", none, false, false, [](PlayFixture& f) { act(f, "http://x.test/", "url"); }, 4,
         "started zp"},
        {"video: open_store with the sheet", none, false, false,
         [](PlayFixture& f) { act(f, kStoreUrl, "open_store"); }, 5, "started zp"},
        {"video complete: end card", none, false, false, [](PlayFixture& f) { f.ad->showCompanionAd(); }, 3,
         "started zp"},
        {"end card: replay", noVideo, false, false,
         [](PlayFixture& f) {
             // The video is switched back on before "replay", since a replay with the video
             // disabled goes to the end card instead (see
             // ReplayOfAnHtml5CardWaitsATenthOfASecond).
             f.slot(37)->enabled_ = true;
             act(f, "replay");
         },
         2, "started zp"},
        {"end card: continue with the post-pop-up", noVideo, false, true,
         [](PlayFixture& f) { act(f, "continue"); }, 7, "started zp"},
        {"end card: continue", noVideo, false, false, [](PlayFixture& f) { act(f, "continue"); }, 1,
         "finished shown zp"},
        {"end card: url", noVideo, false, false, [](PlayFixture& f) { act(f, "http://x.test/", "url"); }, 4,
         "started zp"},
        {"browser from the video: close resumes it", none, false, false,
         [](PlayFixture& f) {
             // Closing the browser returns to the element it was opened over: the video gives
             // state 2 here, and the end card gives state 3 in the next row.
             act(f, "http://x.test/", "url");
             act(f, "browser_close");
         },
         2, "started zp"},
        {"browser from the end card: close returns to it", noVideo, false, false,
         [](PlayFixture& f) {
             act(f, "http://x.test/", "url");
             act(f, "browser_close");
         },
         3, "started zp"},
        {"browser opened as final action: close ends the ad", noVideo, false, false,
         [](PlayFixture& f) {
             // A browser opened through performFinalAction ends the ad on browser_close instead of
             // returning to the end card.
             f.ad->performFinalAction("http://x.test/", "url");
             act(f, "browser_close");
         },
         1, "finished shown zp"},
        {"store sheet from the video: finished resumes it", none, false, false,
         [](PlayFixture& f) {
             // productViewControllerDidFinish is the store sheet's dismissal; like browser_close,
             // it returns to the element the sheet opened over.
             act(f, kStoreUrl, "open_store");
             f.ad->productViewControllerDidFinish();
         },
         2, "started zp"},
        {"store sheet from the end card: finished returns to it", noVideo, false, false,
         [](PlayFixture& f) {
             act(f, kStoreUrl, "open_store");
             f.ad->productViewControllerDidFinish();
         },
         3, "started zp"},
        {"post-pop-up: rwdx_done", noVideo, false, true,
         [](PlayFixture& f) {
             // On the end card, continue opens the post-pop-up (state 7 in an earlier row), and
             // rwdx_done then finishes the play.
             act(f, "continue");
             act(f, "rwdx_done");
         },
         1, "finished shown zp"},
    };
    // Each row gets a fresh PlayFixture, so rows share nothing. before runs before options() is
    // read, so its changes are in place when the play starts.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PlayFixture f(true, kStoreAd);
        row.before(f);
        auto o = f.options();
        o.showPrePopup = row.pre;
        o.showPostPopup = row.post;
        f.start(o);
        row.steps(f);
        f.runMain();
        EXPECT_EQ(f.ad->state(), row.state);
        // ASSERT rather than EXPECT, because back() on an empty vector must not be reached.
        ASSERT_FALSE(f.heard.calls.empty());
        EXPECT_EQ(f.heard.calls.back(), row.lastHeard);
    }
}

TEST(ZLVAdTransitions, ElementsOnScreenFollowTheState) {
    PlayFixture f(true, kStoreAd);
    f.start();
    // Clearing first leaves only the calls the url action caused.
    f.calls->clear();
    act(f, "http://x.test/", "url");
    // Another element: the video pauses, the other container shows the browser.
    EXPECT_EQ(f.callsOf("video"), (Calls{"pause"}));
    EXPECT_EQ(f.callsOf("browser"), (Calls{"url http://x.test/", "show"}));
    EXPECT_TRUE(f.core->videoContainer()->hidden);
    EXPECT_FALSE(f.core->otherContainer()->hidden);
    // The video stays the last active child while the browser is up; it is what browser_close
    // resumes.
    EXPECT_EQ(f.ad->playback().lastActiveChild(), f.ad->getChild(ZLVAd::kVideoSlot));
    // Only the browser slot (38) takes touches while it is shown; the video's are off.
    EXPECT_TRUE(f.slot(38)->userInteractionEnabled());
    EXPECT_FALSE(f.slot(37)->userInteractionEnabled());

    f.calls->clear();
    act(f, "browser_close");
    EXPECT_EQ(f.callsOf("browser"), (Calls{"close"}));
    // The video gets its pause before the resume on close.
    EXPECT_EQ(f.callsOf("video"), (Calls{"pause", "resume"}));
    EXPECT_TRUE(f.core->otherContainer()->children().empty());
    EXPECT_FALSE(f.core->videoContainer()->hidden);

    // The end card is told before it leaves the screen.
    f.ad->showCompanionAd();
    f.calls->clear();
    act(f, "http://x.test/", "url");
    EXPECT_EQ(f.callsOf("card"), (Calls{"willHide"}));

    // A failed show of the video leaves the state as it was.
    f.slot(37)->showResult_ = false;
    f.ad->showVideo();
    EXPECT_EQ(f.ad->state(), 4);
}

TEST(ZLVAdTransitions, ReplayOfAnHtml5CardWaitsATenthOfASecond) {
    PlayFixture f;
    f.start();
    f.ad->showCompanionAd();
    f.calls->clear();
    f.ad->replayVideo(true);
    f.runMain();
    EXPECT_EQ(f.callsOf("card"), (Calls{"willHide"}));
    EXPECT_EQ(f.ad->state(), 3);
    // Moves the manual clock forward and runs whatever main-loop work has come due.
    pf::advanceAndRun(*f.a.clock, f.a.app->mainLoop(), pf::seconds(0.1));
    EXPECT_EQ(f.ad->state(), 2);
    EXPECT_EQ(f.callsOf("video"), (Calls{"pause", "layout", "replay"}));

    // A disabled video turns the replay into the end card.
    f.slot(37)->enabled_ = false;
    f.ad->replayVideo(false);
    EXPECT_EQ(f.ad->state(), 3);
}

// Action words from the video: compared in any case, first match wins; "rwiap"
// anywhere in the action (exact case); then the type.
TEST(ZLVAdActions, WordsTable) {
    struct Row {
        const char* action;
        const char* type;
        bool storeAvailable;
        std::int64_t state;    // after the main loop ran
        const char* calls;     // recorded calls after the action, joined with ' '
        const char* opened;    // the address handed to the system, or ""
    };
    // The in-app store plus rwiap with product "gem" and quantity 3, so the rwiap and store rows
    // have something to act on.
    const nlohmann::json rwiapAd = {{"enable_in_app_store", true},
                                    {"rwiap", {{"enabled", true}, {"product_ids", {"gem"}}, {"quantity", 3}}}};
    // Words match in any case ("REPLAY", "Browser_Reload"). buy_rwiap_now holds "rwiap" and ends
    // the play. Upper-case "RWIAP" misses the exact-case rwiap rule and falls to its url type,
    // opening the browser. A store link shows the sheet (state 5) when the store is available and
    // goes to the system otherwise. A link with no numeric id also goes to the system. The file
    // and script addresses are opened nowhere, and an unknown type does nothing.
    const std::vector<Row> rows = {
        {"REPLAY", "url", true, 2, "video:pause video:layout video:replay", ""},
        {"Continue", "url", true, 1, "", ""},
        {"browser_BACK", "", true, 2, "browser:back", ""},
        {"browser_forward", "", true, 2, "browser:forward", ""},
        {"Browser_Reload", "", true, 2, "browser:reload", ""},
        {"browser_stop", "", true, 2, "browser:stop", ""},
        {"buy_rwiap_now", "url", true, 1, "", ""},
        {"RWIAP", "URL", true, 4, "browser:url RWIAP video:pause browser:show", ""},
        {"http://x.test/a", "Url", true, 4, "browser:url http://x.test/a video:pause browser:show", ""},
        {kStoreUrl, "OPEN_STORE", true, 5, "video:pause", ""},
        {kStoreUrl, "open_store", false, 2, "", kStoreUrl},
        {"http://x.test/idea?x", "open_store", true, 2, "", "http://x.test/idea?x"},
        // A store fallback that is no web page goes by the open rule: never a device file or a script.
        {"file:///etc/passwd", "open_store", true, 2, "", ""},
        {"javascript:alert(1)", "open_store", true, 2, "", ""},
        {"wiggle", "other", true, 2, "", ""},
    };
    // Each row gets its own fixture and store service, with availability set before start.
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " / " + row.type);
        PlayFixture f(false, rwiapAd);
        auto store = std::make_shared<pf::HeadlessStoreService>();
        store->setAvailable(row.storeAvailable);
        f.core->setStoreService(store);
        f.start();
        f.calls->clear();
        f.ad->performAction(row.action, row.type);
        f.runMain();
        EXPECT_EQ(f.ad->state(), row.state);
        std::string joined;
        // video:update calls are left out, so a row compares only the action's own calls.
        for (const auto& c : *f.calls)
            if (c != "video:update") joined += (joined.empty() ? "" : " ") + c;
        EXPECT_EQ(joined, row.calls);
        const auto& opened = f.a.app->openedExternally();
        // The last address handed to the system, or "" when none was.
        EXPECT_EQ(opened.empty() ? "" : opened.back(), row.opened);
    }
}

// A store link with the in-app store turned off for the ad goes to the system.
TEST(ZLVAdActions, StoreLinkWithoutInAppStoreOpensTheSystem) {
    // The default fixture lacks kStoreAd, so the store link goes to the system and the video stays
    // on (state 2).
    PlayFixture f;
    f.start();
    f.ad->performAction(kStoreUrl, "open_store");
    EXPECT_EQ(f.ad->state(), 2);
    EXPECT_EQ(f.a.app->openedExternally(), (Calls{kStoreUrl}));
}

// Two routes find an id: "id" followed by digits in the path, or an id query parameter matched in
// any case ("ID=42"). A single digit after "id", a non-number, no id at all, an empty string and
// no URL all yield nullopt.
TEST(ZLVAdActions, ParseStoreIDFromURL) {
    PlayFixture f;
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows = {
        {"https://store.test/us/app/name/id123456789?mt=8", "123456789"},  // by the scan
        {"https://store.test/app?id=42&mt=8", "42"},                       // by the expression
        {"https://store.test/app?ID=42", "42"},
        {"/id5", std::nullopt},  // one character
        {"/idea?x", std::nullopt},  // not a number
        {"https://store.test/app", std::nullopt},
        {"/id", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [url, id] : rows) {
        SCOPED_TRACE(url.value_or("(none)"));
        EXPECT_EQ(f.ad->parseStoreIDFromURL(url), id);
    }
}

// The store sheet: asked for the product, shown over the host, closed by the user.
TEST(ZLVAdActions, StoreSheetRoad) {
    PlayFixture f(false, kStoreAd);
    auto store = std::make_shared<pf::HeadlessStoreService>();
    // The scripted product load fails. The sheet is still shown, and the failure is only logged
    // once the main loop runs.
    store->scriptLoad(false, "no network");
    f.core->setStoreService(store);
    f.start();
    f.ad->performAction(kStoreUrl, "open_store");
    ASSERT_EQ(store->sheets().size(), 1u);
    auto sheet = store->sheets()[0];
    EXPECT_EQ(sheet->parameters().at(pf::kStoreItemIdentifierKey), "123456789");
    // The sheet is presented as the window's top controller, over the host.
    EXPECT_EQ(f.a.app->window().topController(), sheet.get());
    EXPECT_TRUE(f.ad->isShowingAppStore());
    f.runMain();
    EXPECT_EQ(f.log.count("Could not display In-App App Store for product 123456789 because of error no network"), 1u);

    // Finishing the sheet returns to the video (state 2) and puts the core's root view controller
    // back on top.
    sheet->finish();
    EXPECT_EQ(f.ad->state(), 2);
    EXPECT_EQ(f.a.app->window().topController(), f.core->rootViewController().get());
    EXPECT_FALSE(f.ad->isShowingAppStore());

    // A stop takes a sheet that is still up away.
    f.ad->performAction(kStoreUrl, "open_store");
    f.ad->skipAd();
    EXPECT_FALSE(f.ad->isShowingAppStore());
    f.runMain();
    EXPECT_EQ(f.a.app->window().topController(), f.appRoot.get());
    EXPECT_EQ(f.heard.calls.back(), "finished shown zp");
}

// Only quantity 3 with a non-empty product is accepted, for type 3 or 2; quantities 11 and 0 are
// refused. A refused trigger logs the not-enabled line and leaves the video playing (state 2). An
// accepted one ends the play with one info carrying the type and "gem".
TEST(ZLVAdActions, InAppPurchaseEngagement) {
    struct Row {
        int quantity;
        const char* product;
        int type;
        bool accepted;
    };
    for (const Row& row : std::vector<Row>{{3, "gem", 3, true}, {3, "gem", 2, true}, {11, "gem", 3, false},
                                           {0, "gem", 3, false}, {3, "", 3, false}}) {
        SCOPED_TRACE(std::to_string(row.quantity) + row.product + std::to_string(row.type));
        PlayFixture f(false, {{"rwiap", {{"enabled", true}, {"product_ids", {row.product}}, {"quantity", row.quantity}}}});
        // Held by shared_ptr, so the delegate's copy of the lambda fills the same vector the test
        // reads.
        auto infos = std::make_shared<std::vector<ZelvaroAdInfo>>();
        auto o = f.options();
        o.delegate->onZelvaroAdFinishedWithInfo = [infos](const ZelvaroAdInfo& i) { infos->push_back(i); };
        f.start(o);
        f.ad->iapTriggeredWithEngagementType(row.type);
        f.runMain();
        EXPECT_EQ(f.log.count("IAP triggered in an ad for which RWIAP is not enabled. Ignoring"), row.accepted ? 0u : 1u);
        EXPECT_EQ(f.ad->state(), row.accepted ? 1 : 2);
        if (row.accepted) {
            ASSERT_EQ(infos->size(), 1u);
            EXPECT_EQ((*infos)[0].iapEngagementType, static_cast<unsigned>(row.type));
            EXPECT_EQ((*infos)[0].iapProductID, "gem");
        }
    }
}
