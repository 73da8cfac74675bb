// The sample operator of `make demo` as a newcomer meets it: examples/middleware.html
// in a 1280x720 window over the test origin, the streaming proxy on port 8081 and
// the ad server stand-in with the ad of examples/sample_ad.py. A person presses
// the page's buttons with the X server's pointer and keys: VOD, live and AES
// streams through the proxy, pause, resume, stop, subtitles, the problem report;
// then the sample ad, its engagement button's browser, and its skip through the
// warning, which ends it: the page is back. Holds the "port8081" resource lock.
#include "person.hpp"
#include "window_harness.hpp"

#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_browser_control_button.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "app/player_subtitles.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/gtk_alert_layer.hpp"
#include "platform/gtk_sheet_layer.hpp"
#include "platform/view_button.hpp"
#include "support/adserver_process.hpp"
#include "support/origin_process.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace velquor;
using namespace vqtest;
using json = nlohmann::json;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";

std::size_t countIn(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

void visibleButtons(platform::View& view, std::vector<platform::Button*>& out) {
    if (view.hidden || view.opacity < 0.99) return;
    if (auto* b = dynamic_cast<platform::Button*>(&view)) out.push_back(b);
    for (auto& child : view.children()) visibleButtons(*child, out);
}

bool holdsPage(const platform::View& v) {
    for (const auto& c : v.children())
        if (c->kind() == "web-view") return true;
    return false;
}

struct DemoPage : ::testing::Test {
    TempDir media{"vqwindow-demo"};
    std::unique_ptr<OriginProcess> origin;
    std::unique_ptr<AdServerProcess> ads;
    std::unique_ptr<PageServer> pages;
    app::CProxyControl proxy;
    WindowApp w;
    std::unique_ptr<Person> person;

    void SetUp() override {
        std::string why;
        if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(waitFor([] { return !portListening(8081); })) << "port 8081 is taken by someone else";
        // As scripts/demo starts them.
        origin = std::make_unique<OriginProcess>(std::vector<std::string>{"--live-base", "61"});
        pages = std::make_unique<PageServer>(std::string(VQ_SOURCE_DIR) + "/examples", "middleware.html",
                                             std::vector<std::string>{"origin=" + origin->hostPort()});
        ads = std::make_unique<AdServerProcess>();
        int status = -1;
        const std::string made = runCapture(
            {"python3", std::string(VQ_SOURCE_DIR) + "/examples/sample_ad.py", "--adserver", std::to_string(ads->port()),
             "--pages", pages->host(), "--media", (media.path() / "ad").string(), "--zone", kZone},
            patienceSeconds(120), &status);
        ASSERT_EQ(status, 0) << made;
        w.proxy = &proxy;
        w.options.window.width = 1280;
        w.options.window.height = 720;
        w.extraInfo = {{"zelvaro_appID", "app-demo"}, {"zelvaro_zoneIDs", kZone}, {"zelvaro_serverURL", ads->url("/zlv")}};
        w.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*w.app); };
        w.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return vqtest::realClipPlayer(a.mainLoopPtr());
        };
        ASSERT_TRUE(w.start(pages->host())) << "no window";
        person = std::make_unique<Person>(w);
        ASSERT_TRUE(w.waitForPage("lines.join('|').indexOf('ready; streams from') >= 0"));
        ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
    }

    // A person clicks the middle of the page's button with this text.
    void press(const std::string& text) { person->clickPageButton(text); }
    std::size_t events(const std::string& name) { return countIn(w.consoleLog(), "[sendEvent]player," + name + ","); }
    bool waitEvents(const std::string& name, std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) {
        return w.runUntil([&] { return events(name) >= count; }, patience(limit));
    }
    bool pageHeard(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20)) {
        return w.waitForPage("lines.indexOf(" + json(line).dump() + ") >= 0", patience(limit));
    }
    // Colours below the page's panel: the stream's test pattern shows many, the
    // black window under a transparent page one.
    std::size_t coloursBelowThePanel() {
        Picture p = windowPicture(w);
        return coloursIn(p, 0, p.height * 2 / 3, p.width, p.height);
    }
    bool pictureShows() {
        return w.runUntil([&] { return coloursBelowThePanel() > 12; }, patience(std::chrono::seconds(30)));
    }
    void clickWidget(GtkWidget* widget) {
        int x = 0, y = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(widget, w.window->window()->widget(), 0, 0, &x, &y));
        person->click(x + gtk_widget_get_allocated_width(widget) / 2.0, y + gtk_widget_get_allocated_height(widget) / 2.0);
    }
    void pressView(const platform::View& v) {
        platform::Rect r = platform::frameIn(v, w.app->window().view().get());
        person->click(r.origin.x + r.width() / 2, r.origin.y + r.height() / 2);
    }
    app::VQZelvaroViewController* adBridge() {
        return dynamic_cast<app::VQZelvaroViewController*>(w.screen->zelvaroViewController().get());
    }
    std::shared_ptr<ads::ZLVAd> ad() {
        return ads::ZLVAd::of(adBridge()->zelvaro().getZone(kZone)->getAdByUUID("sample-ad"));
    }
    // On the window's tree, seen whole.
    bool showing(const platform::View* v) {
        const platform::View* top = v;
        for (; v; v = v->parent()) {
            if (v->hidden || v->opacity < 0.99) return false;
            top = v;
        }
        return top == w.app->window().view().get();
    }
    // The ad's visible button with a page for its label (engagement) or without (skip).
    platform::Button* adButton(bool engagement) {
        std::vector<platform::Button*> buttons;
        visibleButtons(*w.app->window().view(), buttons);
        for (auto* b : buttons)
            if (holdsPage(*b) == engagement) return b;
        return nullptr;
    }
};

TEST_F(DemoPage, APersonPlaysTheStreamsPausesResumesStopsAndReportsAProblem) {
    // Every stream through the proxy shows its moving picture; Stop takes it away.
    struct Stream {
        const char* button;
        const char* kind;
    } streams[] = {{"VOD proxy=1", "vod"}, {"Live proxy=1", "live"}, {"AES proxy=1", "aes"}};
    std::size_t played = 0, stopped = 0;
    for (const auto& s : streams) {
        SCOPED_TRACE(s.button);
        EXPECT_LT(coloursBelowThePanel(), 4u) << "no picture before the play";
        press(s.button);
        ASSERT_TRUE(pageHeard(std::string("play ") + s.kind + " proxy=1"));
        ASSERT_TRUE(waitEvents("playing", ++played)) << w.consoleLog();
        ASSERT_TRUE(pictureShows()) << "the stream's picture";
        press("Stop");
        ASSERT_TRUE(waitEvents("stopped", ++stopped));
        ASSERT_TRUE(w.runUntil([&] { return coloursBelowThePanel() < 4; }, patience(std::chrono::seconds(10))))
            << "Stop leaves no last picture";
    }
    EXPECT_GE(countIn(w.consoleLog(), "playing url:http://127.0.0.1:8081/"), 3u);

    // Pause holds the picture, Resume plays on; the subtitles come at their cues.
    press("VOD proxy=1");
    ASSERT_TRUE(waitEvents("playing", ++played));
    ASSERT_TRUE(pictureShows());
    press("Pause");
    ASSERT_TRUE(waitEvents("paused", 1));
    press("Resume");
    ASSERT_TRUE(waitEvents("playing", ++played));
    press("Subtitles");
    auto label = [&] { return w.screen->playerSubtitles() ? w.screen->playerSubtitles()->subtitleLabel() : nullptr; };
    ASSERT_TRUE(w.runUntil([&] { return label() && !label()->hidden && !label()->text.empty(); },
                           patience(std::chrono::seconds(20))));

    // The problem report: the composer over the window, sent by the person.
    press("Report a problem");
    auto* sheet = w.window->sheetLayer();
    ASSERT_TRUE(w.runUntil(
        [&] { return sheet->showing() && gtk_widget_get_mapped(sheet->sendButton()) &&
                     gtk_widget_get_allocated_width(sheet->sendButton()) > 1; },
        patience(std::chrono::seconds(10))));
    clickWidget(sheet->sendButton());
    ASSERT_TRUE(w.runUntil([&] { return !sheet->showing(); }, patience(std::chrono::seconds(5))));
    std::vector<std::filesystem::path> outbox;
    for (const auto& e : std::filesystem::directory_iterator(w.home.path() / "Outbox"))
        if (e.path().extension() == ".eml") outbox.push_back(e.path());
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_NE(readAll(outbox.front()).find("support@operator.example"), std::string::npos);
}

TEST_F(DemoPage, APersonShowsTheSampleAdOpensItsBrowserSkipsItThroughTheWarningAndContinues) {
    ASSERT_TRUE(w.runUntil(
        [&] { return adBridge()->zelvaro().zoneStatusForZone(kZone) == ads::ZELVARO_ZONE_STATUS_ACTIVE; },
        patience(std::chrono::seconds(60))));
    press("Show the sample ad");
    ASSERT_TRUE(pageHeard("ad started"));

    // The engagement button opens the sample's page in the ad's browser; its
    // close brings the video back.
    ASSERT_TRUE(w.runUntil([&] { return adButton(true) != nullptr; }, patience(std::chrono::seconds(20))));
    pressView(*adButton(true));
    const std::string info = "[webview] loaded http://" + pages->host() + "/info.html";
    ASSERT_TRUE(w.runUntil([&] { return w.consoleLog().find(info) != std::string::npos; },
                           patience(std::chrono::seconds(10))));
    auto close = std::dynamic_pointer_cast<ads::ZLVBrowserControlButton>(
        ad()->getChild(ads::ZLVAd::kBrowserSlot)->getChild(ads::ZLVWebView::kClose));
    ASSERT_TRUE(close && close->button());
    ASSERT_TRUE(w.runUntil([&] { return showing(close->button().get()); }, patience(std::chrono::seconds(10))));
    w.runFor(std::chrono::milliseconds(600));  // the browser's entrance
    pressView(*close->button());
    ASSERT_TRUE(w.runUntil([&] { return !showing(close->button().get()); }, patience(std::chrono::seconds(10))));

    // The skip button, the drawn warning, Tab to its "Skip Video" and Return.
    ASSERT_TRUE(w.runUntil([&] { return adButton(false) != nullptr; }, patience(std::chrono::seconds(20))));
    pressView(*adButton(false));
    auto* layer = w.window->alertLayer();
    ASSERT_TRUE(w.runUntil([&] { return layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))));
    ASSERT_EQ(layer->buttons().size(), 2u);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(layer->buttons()[1])), "Skip Video");
    person->key("Tab");
    person->key("Return");
    // "Skip Video" skips the ad: it ends at once, no end card between.
    bool cardShown = false;
    ASSERT_TRUE(w.runUntil(
        [&] {
            auto shown = ad();
            cardShown = cardShown || (shown && shown->state() == ads::ZLVAdPlayback::kEndCard);
            return w.eval("lines.indexOf('ad finished shown') >= 0") == "true";
        },
        patience(std::chrono::seconds(20))));
    EXPECT_FALSE(cardShown);
    ASSERT_TRUE(pageHeard("ad finished shown", std::chrono::seconds(30)));
    // The page is back: a person's click on its button reaches the bridge.
    press("Pause");
    ASSERT_TRUE(w.runUntil([&] { return w.consoleLog().find("[objc]Url:objc:*pause") != std::string::npos; },
                           patience(std::chrono::seconds(10))));
}

}  // namespace
