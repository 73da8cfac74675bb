// What a real MRAID creative's commands do, on the browser engine: each effect
// seen where the device keeps it - the alert and the address it opens, the
// outbox, the sounds, the system's opened addresses, the store sheet, the
// social sheet's posts with the page told the user's answer, the in-app
// browser and the ad server stand-in's log for tracking events - and the
// commands that end the card.
#include "platform/store_sheet.hpp"
#include "window/mraid_creative.hpp"

#include "ads/presentation/zlv_web_view.hpp"
#include "support/adserver_process.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

// The text of every file directly in `folder`, one after another.
std::string filesIn(const std::filesystem::path& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         ++it) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

struct EngineEffects : vqtest::EngineCreativeBase {
    vqtest::AdServerProcess server;

    EngineEffects() {
        facts.carrier = "Carrier";
        facts.canSendText = true;
        facts.twitterAvailable = true;
        nlohmann::json tracking = nlohmann::json::object();
        for (const char* key : {"info", "download", "custom_event", "html5_interaction"})
            tracking[key] = server.url(std::string("/ev/") + key);
        adExtra = {{"ad_tracking", tracking}};
    }
    // Loads the page, shows the card and waits until `completions` commands completed.
    void play(int completions) {
        ASSERT_NO_FATAL_FAILURE(make());
        card->prepare_html5(nullptr);
        ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
        ASSERT_TRUE(card->show(container.get()));
        ASSERT_TRUE(runUntil([&] {
            const auto page = pageLines();
            return std::count(page.begin(), page.end(), "nativeCallComplete") >= completions;
        })) << completions << " completions expected";
    }
    // Whether the ad server stand-in got a request for the path, waiting for it.
    bool served(const std::string& path) {
        return runUntil([&] {
            for (const auto& entry : server.log())
                if (entry.value("path", "") == path) return true;
            return false;
        }, 10s);
    }
};

std::string command(const std::string& text) { return "zlv_bridge.command('" + text + "');\n"; }

}  // namespace

TEST_F(EngineEffects, DeviceCommandsReachTheirRecorders) {
    commands = command("tel?number=5551234") + command("sms?to=5551234&body=hi%20there") +
               command("mail?to=a%40b.test&subject=Hi&body=%3Cb%3Ebold%3C%2Fb%3E&html=true") + command("vibrate") +
               command("open?url=safari%3A%2F%2Fh.test%2Fp") +
               command("social_post?service=twitter&text=look%20at%20this&url=undefined") +
               command("custom_event?event_type=liked") + command("send_zlv_event");
    ASSERT_NO_FATAL_FAILURE(play(8));
    app->registerInstalledScheme("tel");

    struct Effect {
        const char* what;
        std::function<bool()> seen;
    };
    const auto outbox = app->folders().outbox();
    const std::vector<Effect> effects = {
        {"the call alert",
         [&] {
             const auto shown = app->alerts().shown();
             return !shown.empty() && shown[0].title == "Phone Call" &&
                    shown[0].message == "Would you like to call 5551234?";
         }},
        {"a text in the outbox", [&] { return filesIn(outbox / "Texts") == "To: 5551234\n\nhi there"; }},
        {"an HTML mail in the outbox",
         [&] {
             const auto mail = filesIn(outbox);
             return mail.find("To: a@b.test") != std::string::npos && mail.find("text/html") != std::string::npos;
         }},
        {"the vibration", [&] { return app->headlessSounds().played() == std::vector<std::uint32_t>{4095}; }},
        // The page's own script asked, not a tap: the user would be asked
        // first, but the call's question is still up, and one is asked at a time.
        {"the web address not asked for over the call's alert",
         [&] {
             return count("Ignoring an MRAID alert while another one is up: Open Link") == 1 &&
                    app->alerts().shown().size() == 1 && app->openedExternally().empty();
         }},
        {"the text posted alone",
         [&] {
             const auto& posts = app->headlessSocialSheets().posts();
             return posts.size() == 1 && posts[0].service == pf::SocialService::twitter &&
                    posts[0].text == "look at this" && posts[0].urls.empty();
         }},
        {"the page told of the post", [&] { return count("MRAID AD UNIT LOG: fireSocialPostEvent twitter true") == 1; }},
        {"the custom event at the ad server", [&] { return served("/ev/custom_event"); }},
        {"the info event at the ad server", [&] { return served("/ev/info"); }},
    };
    for (const auto& e : effects) EXPECT_TRUE(runUntil(e.seen, 10s)) << e.what;

    // "OK" on the call alert hands the number to the phone app.
    ASSERT_TRUE(app->alerts().press(0, 1));
    ASSERT_TRUE(runUntil([&] { return app->openedExternally().size() == 1; }, vqtest::patience(5s)));
    EXPECT_EQ(app->openedExternally(), (std::vector<std::string>{"tel:5551234"}));
    EXPECT_TRUE(card->preventDissolve());
}

TEST_F(EngineEffects, OpenGivesAWebPageToTheInAppBrowser) {
    server.addRule({{"path", "/page"}, {"status", 200}, {"headers", {{"Content-Type", "text/html"}}},
                    {"body", "<html><body><p>fixture page</p></body></html>"}});
    adExtra["in_app_browser"] = vqtest::browserBar();
    const std::string page = server.url("/page");
    commands = "zlv_bridge.command('open?url=' + encodeURIComponent('" + page + "'));";
    ASSERT_NO_FATAL_FAILURE(play(1));
    auto browser = std::dynamic_pointer_cast<ads::ZLVWebView>(ad->getChild(ads::ZLVAd::kBrowserSlot));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(runUntil([&] {
        return browser->page() && browser->page()->pageUrl() == page && !browser->page()->loadInProgress();
    }));
    EXPECT_TRUE(served("/page"));
    EXPECT_EQ(count("performAction " + page + " with type url"), 1u);
    EXPECT_TRUE(app->openedExternally().empty());
}

struct StoreRow {
    const char* what;
    bool inAppStore;
};

struct EngineStore : EngineEffects, ::testing::WithParamInterface<StoreRow> {};

TEST_P(EngineStore, StoreItemOpensTheSheetOrTheAddress) {
    const std::string item = "http://apps.test/app?id=42";
    adExtra["enable_in_app_store"] = GetParam().inAppStore;
    commands = command("open_store?item=http%3A%2F%2Fapps.test%2Fapp%3Fid%3D42");
    ASSERT_NO_FATAL_FAILURE(play(1));
    auto& store = dynamic_cast<pf::HeadlessStoreService&>(core->storeService());
    if (GetParam().inAppStore) {
        ASSERT_EQ(store.sheets().size(), 1u);
        EXPECT_EQ(store.sheets()[0]->parameters().at(pf::kStoreItemIdentifierKey), "42");
        EXPECT_TRUE(app->openedExternally().empty());
    } else {
        EXPECT_TRUE(store.sheets().empty());
        EXPECT_EQ(app->openedExternally(), std::vector<std::string>{item});
    }
    EXPECT_TRUE(card->preventDissolve());
}

INSTANTIATE_TEST_SUITE_P(InAppStore, EngineStore,
                         ::testing::Values(StoreRow{"on", true}, StoreRow{"off", false}),
                         [](const auto& info) { return std::string(info.param.what); });

struct EndRow {
    const char* what;
    const char* command;
    const char* line;
};

struct EngineEnd : EngineEffects, ::testing::WithParamInterface<EndRow> {};

TEST_P(EngineEnd, CommandEndsTheCard) {
    adExtra["rwiap"] = {{"enabled", true}, {"product_ids", {"com.test.gems"}}, {"quantity", 1}};
    commands = command(GetParam().command);
    ASSERT_NO_FATAL_FAILURE(make());
    core->setActiveAd(ad);
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return count(GetParam().line) == 1; }));
    // The play ends, and its end lets go of the card's page.
    EXPECT_TRUE(runUntil([&] { return !card->webView(); }, 5s));
    EXPECT_EQ(count("Sending ad event of type: ZLVEventContinue"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EngineEnd,
    ::testing::Values(EndRow{"purchase", "make_in_app_purchase",
                             "iapTriggeredWithEngagementType: called with engagement type: 2 and quantity: 1"},
                      EndRow{"close", "close", "performAction continue with type command"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(EngineEffects, ServiceNamesComeBackWholeAndNothingInjectedRuns) {
    // Quote, backslash, double quote, a line end and U+2028, and a script after them.
    commands = "zlv_bridge.command('check_social_presence?service=' + encodeURIComponent("
               "\"a'b\\\\c\\\"d\\ne\\u2028f');zlv_bridge.fireChangeEvent('pwned');//\"));\n" +
               command("check_social_presence?service=twitter") + command("social_post?service=twitter&text=x");
    ASSERT_NO_FATAL_FAILURE(play(3));
    ASSERT_TRUE(runUntil([&] { return count("fireSocialPostEvent twitter true") == 1; }, 5s));
    const auto page = pageLines();
    auto has = [&](const std::string& line) { return std::find(page.begin(), page.end(), line) != page.end(); };
    EXPECT_TRUE(has("fireSocialPresenceEvent twitter true"));
    // The page's log line shows the line end escaped.
    EXPECT_TRUE(has("fireSocialPresenceEvent a'b\\c\"d\\ne\xE2\x80\xA8" "f');zlv_bridge.fireChangeEvent('pwned');// false"))
        << ::testing::PrintToString(page);
    EXPECT_FALSE(has("fireChangeEvent \"pwned\""));
}
