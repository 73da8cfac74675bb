// The HTML5 end card on the headless web view (the test plays the page): the
// ready sequence once loaded and shown, the page's navigations, commands
// ignored before the card is shown, answers escaped, and markup fetched from
// an address that fails.
#include "ads/presentation/zlv_mraid_companion_ad.hpp"

#include "support/loopback_server.hpp"
#include "support/wait.hpp"
#include "video_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

json endButton(const std::string& name) {
    return {{"width", 30},
            {"height", 30},
            {"scale", 1},
            {"click_action", name},
            {"click_action_type", "command"},
            {"image_normal", "http://a.test/" + name + "-1"},
            {"image_normal_last_modified", "lm"},
            {"image_down", "http://a.test/" + name + "-2"},
            {"image_down_last_modified", "lm"}};
}

json html5Card(const std::string& tag, json extra = json::object()) {
    json html5 = {{"enabled", true},
                  {"html5_tag", tag},
                  {"close", endButton("continue")},
                  {"replay", endButton("replay")},
                  {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "lm"}}}};
    html5.update(extra);
    return {{"enabled", true}, {"html5", html5}};
}

struct MraidFixture : adstest::VideoFixture {
    std::shared_ptr<ZLVMRAIDCompanionAd> card;
    explicit MraidFixture(const std::string& tag, json extra = json::object())
        : adstest::VideoFixture(json::object(), 600000, {{"companion_ad", html5Card(tag, std::move(extra))}}) {
        card = std::dynamic_pointer_cast<ZLVMRAIDCompanionAd>(ad->getChild(36));
        auto path = card->getAsset(44)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "var zlv_bridge = {};";
    }
    pf::HeadlessWebView& page() { return dynamic_cast<pf::HeadlessWebView&>(*card->webView()); }
    void settle() { a.app->mainLoop().runPending(); }
    std::vector<std::string> scripts() { return page().evaluatedScripts(); }
};

const char* kMarkup = "<html><body><script src=\"mraid.js\"></script>hello</body></html>";

}  // namespace

TEST(ZLVMRAIDCompanionAd, ReadySequenceOnceLoadedAndShownThenCommandsComplete) {
    MraidFixture f(kMarkup);
    ASSERT_TRUE(f.card);
    f.card->prepare_html5(nullptr);
    f.settle();
    ASSERT_TRUE(f.card->isHtml5Loaded());
    EXPECT_TRUE(f.card->mraid());
    EXPECT_NE(f.page().pageContent().find("<script type=\"text/javascript\">var zlv_bridge = {};</script>hello"),
              std::string::npos);

    // The page loads during the video: its commands wait for the card.
    f.page().navigate("mraid://close");
    f.settle();
    EXPECT_EQ(f.log.count("Ignoring MRAID command because endcard is not shown: close"), 1u);
    EXPECT_TRUE(f.scripts().empty());

    f.card->show(f.container.get());
    const std::vector<std::string> ready = {
        "zlv_bridge.setFeatures( { tel: false, sms: false, calendar: false, storePicture: false, inlineVideo: false, "
        "mail: " + std::string(f.a.app->canSendMail() ? "true" : "false") + "} )",
        "zlv_bridge.fireChangeEvent( { screenSize: { width: 480, height: 320 } } )",
        "zlv_bridge.fireChangeEvent( { sizeChange: { width: 480, height: 320 } } )",
        "zlv_bridge.zlv_version='2.6.1.1'",
        "zlv_bridge.os_version='" + f.core->device().osVersion() + "'",
        "zlv_bridge.os_name='iOS'",
        "zlv_bridge.fireChangeEvent({state:'default'});",
        "zlv_bridge.fireReadyEvent()",
        "zlv_bridge.fireChangeEvent({viewable:true});",
    };
    EXPECT_EQ(f.scripts(), ready);
    f.page().clearEvaluatedScripts();

    // Log lines are logged, unescaped and control characters shown, and never load.
    const std::string shown = f.page().pageUrl();
    f.page().navigate("sdk-log:a%20b%0Ac");
    f.page().navigate("mraid:x");
    f.page().navigate("mraid://check_app_presence?handle=x%27y%22%5C%0A%E2%80%A8");
    f.settle();
    EXPECT_EQ(f.log.count("MRAID AD UNIT LOG: a b\\nc"), 1u);
    EXPECT_EQ(f.page().pageUrl(), shown);
    const std::vector<std::string> answers = {
        "zlv_bridge.nativeCallComplete()",
        "zlv_bridge.fireAppPresenceEvent('x\\'y\\\"\\\\\\n\\u2028', false);",
        "zlv_bridge.nativeCallComplete()",
    };
    EXPECT_EQ(f.scripts(), answers);

    // Hidden and shown again: viewable false, then true without a second ready.
    f.page().clearEvaluatedScripts();
    f.card->willHideEndCard();
    f.card->show(f.container.get());
    EXPECT_EQ(f.scripts(), (std::vector<std::string>{"zlv_bridge.fireChangeEvent({viewable:false});",
                                                      "zlv_bridge.fireChangeEvent({viewable:true});"}));
}

TEST(ZLVMRAIDCompanionAd, PlainHtml5PageGetsNoScriptAtAll) {
    MraidFixture f("<html><body>plain</body></html>");
    f.card->prepare_html5(nullptr);
    f.settle();
    f.card->show(f.container.get());
    f.page().navigate("mraid://expand?url=x");
    f.settle();
    EXPECT_FALSE(f.card->mraid());
    EXPECT_TRUE(f.scripts().empty());
    EXPECT_EQ(f.log.count("MRAID Command: expand"), 1u);
}

TEST(ZLVMRAIDCompanionAd, NavigationsFollowTheOpenRule) {
    MraidFixture f(kMarkup);
    f.a.app->registerInstalledScheme("mygame");
    f.a.app->registerInstalledScheme("file");
    f.card->prepare_html5(nullptr);
    f.settle();
    struct Row {
        const char* url;
        bool load;
        bool opened;
    };
    const Row rows[] = {
        {"http://127.0.0.1:9/x", true, false},
        {"about:blank", true, false},
        {"mygame://level/2", false, true},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"tel:5551234", false, false},  // asks the user first
        {"unknown-scheme:x", false, false},
    };
    for (const auto& r : rows) {
        const auto before = f.a.app->openedExternally().size();
        EXPECT_EQ(f.card->shouldLoadWebViewRequest(r.url), r.load) << r.url;
        EXPECT_EQ(f.a.app->openedExternally().size() - before, r.opened ? 1u : 0u) << r.url;
    }
}

TEST(ZLVMRAIDCompanionAd, FailedMarkupDownloadsStopAfterThreeUntilReset) {
    vqtest::LoopbackServer server([](const vqtest::LoopbackRequest&) {
        return vqtest::rawReply(vqtest::makeReply(500, "oops"));
    });
    MraidFixture f(server.baseUrl() + "/card");
    EXPECT_TRUE(f.card->html5TagIsUrl());
    f.card->prepare_html5(nullptr);
    ASSERT_TRUE(vqtest::waitFor([&] {
        f.settle();
        return f.log.count("Too many attempts") == 1;
    }));
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_FALSE(f.card->isHtml5Loaded());
    EXPECT_FALSE(server.requests()[0].headers.at("user-agent").empty());

    f.card->reset();
    f.card->prepare_html5(nullptr);
    ASSERT_TRUE(vqtest::waitFor([&] {
        f.settle();
        return server.requestCount() == 4;
    }));

}

// A 404 page is a failed download too, never the card.
TEST(ZLVMRAIDCompanionAd, MarkupAnswerOutside2xxIsAFailedDownload) {
    vqtest::LoopbackServer server(
        [](const vqtest::LoopbackRequest&) { return vqtest::rawReply(vqtest::makeReply(404, "<html>nf</html>")); });
    MraidFixture g(server.baseUrl() + "/missing");
    g.card->prepare_html5(nullptr);
    ASSERT_TRUE(vqtest::waitFor([&] {
        g.settle();
        return g.log.count("Too many attempts") == 1;
    }));
    EXPECT_EQ(g.log.count("download failed after 1 tries! Error - HTTP status 404"), 1u);
    EXPECT_FALSE(g.card->isHtml5Loaded());
}
