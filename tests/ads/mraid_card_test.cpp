// The HTML5 end card on the headless web view (the test plays the page): the
// ready sequence once loaded and shown, the page's navigations, commands
// run from the page's load on, answers escaped, and markup fetched from
// an address that fails.
#include "ads/presentation/zlv_html5_end_card_button.hpp"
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

// `extra` goes into the "html5" block, `outer` beside it.
json html5Card(const std::string& tag, json extra = json::object(), json outer = json::object()) {
    json html5 = {{"enabled", true},
                  {"html5_tag", tag},
                  {"close", endButton("continue")},
                  {"replay", endButton("replay")},
                  {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "lm"}}}};
    html5.update(extra);
    json card = {{"enabled", true}, {"html5", html5}};
    card.update(outer);
    return card;
}

json tracking() {
    json t = json::object();
    for (auto key : {"continue", "info", "download", "html5_interaction", "custom_event"})
        t[key] = std::string("http://t.test/") + key;
    return t;
}

struct MraidFixture : adstest::AdCoreFixture {
    std::shared_ptr<ZLVAd> ad;
    std::shared_ptr<ZLVMRAIDCompanionAd> card;
    std::shared_ptr<pf::View> container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));

    explicit MraidFixture(const std::string& tag, json extra = json::object(), pf::DeviceFacts facts = {},
                          json outer = json::object())
        : adstest::AdCoreFixture(std::move(facts)) {
        ad = ZLVAd::make(*core, adstest::videoAd(json::object(),
                                                 {{"companion_ad", html5Card(tag, std::move(extra), std::move(outer))},
                                                  {"ad_tracking", tracking()}}));
        cacheAll(*ad);
        card = html5CardWithBridgeFile(*ad);
    }
    pf::HeadlessWebView& page() { return dynamic_cast<pf::HeadlessWebView&>(*card->webView()); }
    void settle() { a.app->mainLoop().runPending(); }
    std::vector<std::string> scripts() { return page().evaluatedScripts(); }
    // First-party events of a type queued so far.
    std::size_t count(const std::string& type) const {
        std::size_t n = 0;
        for (const auto& e : core->eventManager()->events()) n += !e->thirdParty() && e->typeDesc() == type;
        return n;
    }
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

    // The page loads during the video: its commands run at once (the events
    // reach the server), but nothing is answered before the ready sequence.
    f.page().navigate("mraid://custom_event?event_type=loaded");
    f.page().navigate("mraid://send_zlv_event?type=download");
    f.settle();
    EXPECT_EQ(f.count("ZLVEventTypeCustom"), 1u);
    EXPECT_EQ(f.count("ZLVEventDownload"), 1u);
    EXPECT_EQ(f.log.count("MRAID Command: custom_event, parameters = {event_type = loaded}"), 1u);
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

// A page that adds the bridge script with its own code is MRAID too: its web
// view answers loads of "mraid.js" with the card's script.
TEST(ZLVMRAIDCompanionAd, APageAddingTheScriptItselfIsMraid) {
    MraidFixture f("<html><body><script>var s = document.createElement('script'); s.src = 'mraid.js';"
                   "document.body.appendChild(s);</script></body></html>");
    f.card->prepare_html5(nullptr);
    f.settle();
    EXPECT_TRUE(f.card->mraid());
    EXPECT_EQ(f.log.count("convertHTML5ToMRAID mraid tag not found in data"), 1u);
    const auto& scripts = f.page().settings.scriptsByName;
    ASSERT_EQ(scripts.count("mraid.js"), 1u);
    EXPECT_EQ(scripts.at("mraid.js"), f.card->getAsset(44)->text().value_or("?"));
    EXPECT_TRUE(f.page().settings.inlineMediaPlayback);
    EXPECT_FALSE(f.page().settings.mediaPlaybackNeedsUserAction);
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
        EXPECT_EQ(f.card->shouldLoadWebViewRequest(r.url, true), r.load) << r.url;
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

    // The reset allows three more tries, and again no more.
    f.card->reset();
    f.card->prepare_html5(nullptr);
    ASSERT_TRUE(vqtest::waitFor([&] {
        f.settle();
        return f.log.count("Too many attempts") == 2;
    }));
    EXPECT_EQ(server.requestCount(), 6u);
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

namespace {

struct ShownCard : MraidFixture {
    explicit ShownCard(pf::DeviceFacts facts = {}) : MraidFixture(kMarkup, json::object(), std::move(facts)) {
        card->prepare_html5(nullptr);
        settle();
        card->show(container.get());
        page().clearEvaluatedScripts();
    }
    // As a tap on the page sends it; `gesture` false: as the page's own script.
    void command(const std::string& text, bool gesture = true) {
        if (gesture) page().navigateByGesture("mraid://" + text);
        else page().navigate("mraid://" + text);
        settle();
    }
};

}  // namespace

// A creative may not leave the app on its own: without a person's gesture each
// outside open asks first ("Open Link"), and only the user's OK opens.
TEST(ZLVMRAIDCommands, OutsideOpensWithoutAGestureAskFirst) {
    ShownCard f;
    f.a.app->registerInstalledScheme("mygame");
    auto& alerts = f.a.app->alerts();
    f.command("open?url=safari%3A%2F%2Fh.test%2Fp", false);
    ASSERT_EQ(alerts.count(), 1u);
    EXPECT_EQ(alerts.shown()[0].title, "Open Link");
    EXPECT_EQ(alerts.shown()[0].message, "Would you like to leave the ad and open http://h.test/p?");
    EXPECT_TRUE(f.a.app->openedExternally().empty());
    alerts.press(0, 1);
    EXPECT_EQ(f.a.app->openedExternally(), std::vector<std::string>{"http://h.test/p"});
    f.command("launch_app?handle=mygame%3A%2F%2Flevel", false);
    alerts.press(1, 0);
    EXPECT_FALSE(f.card->shouldLoadWebViewRequest("mygame://other", false));
    ASSERT_EQ(alerts.count(), 3u);
    EXPECT_EQ(alerts.shown()[2].title, "Open Link");
    EXPECT_EQ(f.a.app->openedExternally(), std::vector<std::string>{"http://h.test/p"});
}

// A command address past 64 KiB is dropped before it is read, with a warning.
TEST(ZLVMRAIDCommands, OversizedCommandsAreIgnored) {
    ShownCard f;
    f.command("open?url=safari%3A%2F%2Fh.test%2F" + std::string(2u << 20, 'a'));
    EXPECT_EQ(f.log.count("Ignoring an MRAID command of"), 1u);
    EXPECT_EQ(f.log.count("handleMRAIDCommand"), 0u);
    EXPECT_TRUE(f.a.app->openedExternally().empty());
    f.command("close");
    EXPECT_EQ(f.log.count("performAction continue with type command"), 1u);
}

TEST(ZLVMRAIDCommands, EventsCloseAndOpens) {
    ShownCard f;
    f.command("send_zlv_event");
    f.command("send_zlv_event?type=DOWNLOAD");
    f.command("custom_event?event_type=liked");
    EXPECT_EQ(f.count("ZLVEventInfo"), 1u);
    EXPECT_EQ(f.count("ZLVEventDownload"), 1u);
    EXPECT_EQ(f.count("ZLVEventTypeCustom"), 1u);

    f.command("open?url=safari%3A%2F%2Fh.test%2Fp");
    EXPECT_EQ(f.a.app->openedExternally().back(), "http://h.test/p");
    EXPECT_TRUE(f.card->preventDissolve());
    f.command("open?url=file%3A%2F%2F%2Fetc%2Fpasswd");
    EXPECT_EQ(f.a.app->openedExternally().size(), 1u);
    EXPECT_EQ(f.log.count("MRAID tried to open an unsupported URL: file:///etc/passwd"), 1u);
    EXPECT_EQ(f.count("ZLVEventHTML5Interaction"), 2u);

    f.command("open?url=http%3A%2F%2F127.0.0.1%3A9%2Fpage");
    EXPECT_EQ(f.log.count("performAction http://127.0.0.1:9/page with type url"), 1u);
    // Each command so far completed once.
    const auto s = f.scripts();
    EXPECT_EQ(std::count(s.begin(), s.end(), "zlv_bridge.nativeCallComplete()"), 6);
    f.command("close");
    EXPECT_EQ(f.log.count("performAction continue with type command"), 1u);
    f.settle();  // the play's end, which resets the card
    EXPECT_FALSE(f.card->webView());
}

TEST(ZLVMRAIDCommands, PhoneTextAndMailWithoutTheDeviceShowAlerts) {
    ShownCard f;
    f.command("tel");
    EXPECT_EQ(f.a.app->alerts().count(), 0u);
    f.command("tel?number=5551234");
    f.a.app->alerts().press(0, 0);
    f.command("sms?to=5551234&body=hi");
    ASSERT_EQ(f.a.app->alerts().count(), 2u);
    EXPECT_EQ(f.a.app->alerts().shown()[0].title, "Phone not available");
    EXPECT_EQ(f.a.app->alerts().shown()[1].title, "SMS not available");
    EXPECT_EQ(f.card->currentAlert() != nullptr, true);
}

// A page that floods the card: its commands and log lines pass thirty at once
// and then five a second, the rest dropped unread and told once a second; each
// line written for it is cut to 2 KiB.
TEST(ZLVMRAIDCompanionAd, ACreativesCommandsAndLogLinesPassAFewASecond) {
    ShownCard f;
    auto flood = [&] {
        for (int i = 0; i < 50; ++i) {
            f.page().navigate("mraid://custom_event?event_type=e" + std::string(60000, 'x'));
            f.page().navigate("sdk-log:" + std::string(60000, 'y'));
        }
        f.settle();
    };
    flood();
    EXPECT_EQ(f.count("ZLVEventTypeCustom"), 30u);
    EXPECT_EQ(f.log.count("MRAID AD UNIT LOG: "), 30u);
    for (const auto& line : f.log.lines()) EXPECT_LT(line.size(), 2200u);
    // The page's other navigations share the log lines' pace: an outside open
    // past it is dropped, neither logged nor asked about.
    f.a.app->registerInstalledScheme("mygame");
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(f.card->shouldLoadWebViewRequest("mygame://level/" + std::to_string(i)));
    EXPECT_EQ(f.a.app->alerts().count(), 0u);
    EXPECT_EQ(f.log.count("MRAID will try to open an external app url"), 0u);
    EXPECT_EQ(f.log.count("Dropped "), 0u);  // told once a second
    f.a.clock->advance(pf::seconds(1));
    flood();
    EXPECT_EQ(f.count("ZLVEventTypeCustom"), 35u);
    EXPECT_EQ(f.log.count("MRAID AD UNIT LOG: "), 35u);
    EXPECT_EQ(f.log.count("Dropped 20 MRAID commands and 70 log lines from the creative (more than 5 a second)"), 1u);
    f.card->reset();  // the rest told at the play's end
    EXPECT_EQ(f.log.count("Dropped 45 MRAID commands and 45 log lines from the creative"), 1u);
}

// At most one alert the creative asked for is up: a later one (a call, a
// message, a calendar event, an outside open) is refused, not stacked, until
// the user answered it.
TEST(ZLVMRAIDCommands, OneAlertOfTheCreativeAtATime) {
    ShownCard f;
    f.a.app->registerInstalledScheme("tel");
    auto& alerts = f.a.app->alerts();
    f.command("tel?number=5551234");
    ASSERT_EQ(alerts.count(), 1u);
    const char* later[] = {"tel?number=5551234", "sms?to=5551234", "open?url=tel%3A5551234",
                           "create_calendar_event?start=2027-01-01T10:00:00Z&end=2027-01-01T11:00:00Z"};
    for (const char* command : later) {
        f.command(command);
        EXPECT_EQ(alerts.count(), 1u) << command;
    }
    EXPECT_EQ(f.log.count("Ignoring an MRAID alert while another one is up: "), 4u);
    EXPECT_TRUE(f.card->alertUp());
    alerts.press(0, 0);
    EXPECT_FALSE(f.card->alertUp());
    f.command("sms?to=5551234");
    ASSERT_EQ(alerts.count(), 2u);
    EXPECT_EQ(alerts.shown()[1].title, "SMS not available");
}

TEST(ZLVMRAIDCommands, MailGoesToTheOutboxAsHtmlAndDropsAnAddressHeadersCannotCarry) {
    ShownCard f;
    ASSERT_TRUE(f.a.app->canSendMail());
    auto sent = [&](std::size_t want) {
        return vqtest::waitFor([&] {
            f.settle();
            std::size_t n = 0;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(f.a.app->folders().outbox(), ec);
                 !ec && it != std::filesystem::directory_iterator(); ++it)
                ++n;
            if (n == want) {
                // The composer's animated dismissal runs on the manual clock.
                f.a.clock->advance(pf::seconds(1));
                f.settle();
            }
            return n == want && !f.core->viewController()->coveringController();
        });
    };
    f.command("mail?to=a%40b.test&subject=Hi&body=%3Cb%3Ebold%3C%2Fb%3E&html=true");
    ASSERT_TRUE(sent(1));
    // Without its only recipient the second message cannot go: no file, no header injected.
    f.command("mail?to=x%0D%0ABcc%3A%20e%40vil&subject=S2&body=b");
    ASSERT_TRUE(sent(1));
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(f.a.app->folders().outbox())) {
        std::ifstream in(e.path());
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(all.find("To: a@b.test"), std::string::npos);
    EXPECT_NE(all.find("text/html"), std::string::npos);
    EXPECT_EQ(all.find("e@vil"), std::string::npos);
    EXPECT_EQ(f.log.count("MRAID mail recipient is no plain address"), 1u);
}

// The card's alpha (its backdrop, page, and close and replay buttons) fades
// over a quarter second, whether the card dissolves by itself or its page
// misses the load time limit, and the ad closes when the fade is over.
TEST(ZLVMRAIDCompanionAd, FadesWhollyAtItsDissolveOrLoadLimitAndClosesTheAdAQuarterLater) {
    vqtest::LoopbackServer server([](const vqtest::LoopbackRequest&) {
        vqtest::LoopbackReply r;
        r.hold = true;
        return r;
    });
    const struct {
        const char* name;
        bool loads;
        json html5, outer;
    } rows[] = {
        {"dissolve", true, json::object(), {{"dissolve", true}, {"dissolve_delay", 5}}},
        {"load time limit", false, {{"load_timeout_enabled", true}, {"load_timeout", 5}}, json::object()},
    };
    for (const auto& r : rows) {
        MraidFixture f(r.loads ? kMarkup : server.baseUrl() + "/slow", r.html5, {}, r.outer);
        f.card->prepare_html5(nullptr);
        f.settle();
        ASSERT_EQ(f.card->isHtml5Loaded(), r.loads) << r.name;
        f.card->show(f.container.get());
        auto tick = [&](double seconds) {
            for (double t = 0; t < seconds - 1e-9; t += 0.125) {
                f.a.clock->advance(pf::seconds(0.125));
                f.card->update(nullptr);
            }
            f.a.app->animator().tick();
        };
        // What a person sees of the card: backdrop, page, buttons.
        const auto seen = f.container->children();
        ASSERT_GE(seen.size(), 4u) << r.name;
        for (std::int64_t slot : {41, 42}) {
            auto button = std::dynamic_pointer_cast<ZLVHTML5EndCardButton>(f.card->getChild(slot));
            ASSERT_TRUE(button && button->button()) << slot;
            EXPECT_NE(std::find(seen.begin(), seen.end(), button->button()), seen.end()) << slot;
        }
        f.card->update(nullptr);  // the first tick starts the count
        tick(4.875);
        EXPECT_FALSE(f.card->startedDissolve()) << r.name;
        for (const auto& view : seen) EXPECT_GT(view->opacity, 0.99) << r.name << " " << view->kind();
        tick(0.125);
        EXPECT_TRUE(f.card->startedDissolve()) << r.name;
        for (const auto& view : seen) {
            const auto* fade = f.a.app->animator().lastFor(view.get());
            ASSERT_TRUE(fade && fade->to.alpha) << r.name << " " << view->kind();
            EXPECT_EQ(*fade->to.alpha, 0.0);
            EXPECT_EQ(fade->duration, 0.25);
        }
        EXPECT_EQ(f.count("ZLVEventContinue"), 0u) << r.name;
        tick(0.25);
        for (const auto& view : seen) EXPECT_LT(view->opacity, 0.01) << r.name << " " << view->kind();
        EXPECT_EQ(f.count("ZLVEventContinue"), 1u) << r.name;
        EXPECT_EQ(f.log.count("Zelvaro HTML5 endcard load timed out and automatically closed."), r.loads ? 0u : 1u);
        EXPECT_EQ(f.ad->play().html5EndcardLoadingTimeout, !r.loads) << r.name;
        EXPECT_EQ(f.ad->play().endcardDissolved, r.loads) << r.name;
        // Commands while fading are ignored without a completion.
        f.card->handleMRAIDCommand("close");
        EXPECT_EQ(f.log.count("Ignoring MRAID command because endcard is dissolving: close"), 1u);
        f.settle();  // the play's end, which resets the card
        EXPECT_FALSE(f.card->webView()) << r.name;
    }
}

TEST(ZLVMRAIDCommands, PhoneAfterOkAndTextsToTheOutboxOnADeviceWithACarrier) {
    pf::DeviceFacts facts;
    facts.carrier = "Carrier";
    facts.canSendText = true;
    ShownCard f(facts);
    f.a.app->registerInstalledScheme("tel");  // the phone app
    f.command("tel?number=5551234");
    ASSERT_EQ(f.a.app->alerts().count(), 1u);
    const auto shown = f.a.app->alerts().shown()[0];
    EXPECT_EQ(shown.title, "Phone Call");
    EXPECT_EQ(shown.message, "Would you like to call 5551234?");
    EXPECT_TRUE(f.a.app->openedExternally().empty());
    ASSERT_TRUE(f.a.app->alerts().press(0, 1));
    f.settle();
    EXPECT_EQ(f.a.app->openedExternally(), std::vector<std::string>{"tel:5551234"});

    f.command("sms?to=5551234&body=hi%20there");
    const auto texts = f.a.app->folders().outbox() / "Texts";
    ASSERT_TRUE(vqtest::waitFor([&] {
        f.settle();
        return std::filesystem::exists(texts) && !std::filesystem::is_empty(texts);
    }));
    const auto file = std::filesystem::directory_iterator(texts)->path();
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "To: 5551234\n\nhi there");
}

TEST(ZLVMRAIDCommands, StoreAndAppOpens) {
    ShownCard f;
    f.a.app->registerInstalledScheme("mygame");
    f.command("open_store?item=http%3A%2F%2Fapps.test%2Fapp%3Fid%3D42");
    EXPECT_EQ(f.log.count("performAction http://apps.test/app?id=42 with type open_store"), 1u);
    // With the in-app store off the store's address goes to the system.
    EXPECT_EQ(f.a.app->openedExternally(), std::vector<std::string>{"http://apps.test/app?id=42"});
    f.command("open_store?item=http%3A%2F%2Fx.test%2F");
    EXPECT_EQ(f.log.count("falling back to internal webview: http://x.test/"), 1u);
    EXPECT_EQ(f.log.count("performAction http://x.test/ with type url"), 1u);
    f.command("launch_app?handle=nogame%3A%2F%2F");
    EXPECT_EQ(f.a.app->openedExternally().size(), 1u);
    f.command("launch_app?handle=mygame%3A%2F%2Flevel");
    EXPECT_EQ(f.a.app->openedExternally().back(), "mygame://level");
    EXPECT_EQ(f.count("ZLVEventHTML5Interaction"), 4u);
    EXPECT_TRUE(f.card->preventDissolve());
}
