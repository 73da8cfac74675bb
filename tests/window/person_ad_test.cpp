// A person and the rewarded ad in the window: the ad's moving picture shows over
// the page; a click on the skip button draws the warning over the ad, a click
// on "Skip Video" ends the ad, and the page is back; an ad shown while the
// problem report's composer is up outlives the composer.
#include "person.hpp"
#include "window_harness.hpp"

#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_browser_control_button.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/gtk_alert_layer.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/view_button.hpp"
#include "support/adserver_process.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>


using namespace velquor;
using namespace vqtest;
using json = nlohmann::json;

namespace {

const char* const kZone = "vz5e19c0d7a4b3f28e61";

// The clip's test pattern: many colours, moving.
void makeClip(const std::filesystem::path& file, int seconds) {
    int status = -1;
    runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v", "libx264",
                "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file.string()},
               patienceSeconds(120), &status);
    ASSERT_EQ(status, 0);
}

// The visible buttons of the tree, depth first.
void visibleButtons(platform::View& view, std::vector<platform::Button*>& out) {
    if (view.hidden || view.opacity < 0.5) return;
    if (auto* b = dynamic_cast<platform::Button*>(&view)) out.push_back(b);
    for (auto& child : view.children()) visibleButtons(*child, out);
}

platform::Point centreInWindow(const platform::View& view, const platform::View& root) {
    platform::Rect r = platform::frameIn(view, &root);
    return {r.origin.x + r.width() / 2, r.origin.y + r.height() / 2};
}

struct RewardedAd : ::testing::Test {
    TempDir media{"vqwindow-person-ad"};
    std::unique_ptr<AdServerProcess> ads;
    std::unique_ptr<PageServer> pages;
    WindowApp w;
    std::unique_ptr<Person> person;
    app::VQZelvaroViewController* bridge = nullptr;

    void SetUp() override {
        std::string why;
        if (!platform::GstClipPlayer::available(&why)) GTEST_SKIP() << why;
        makeClip(media.path() / "v.mp4", clipSeconds);
        int status = -1;
        runCapture({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2060e0:s=170x40", "-frames:v", "1",
                    (media.path() / "b.png").string()},
                   patienceSeconds(60), &status);
        ASSERT_EQ(status, 0);
        ads = std::make_unique<AdServerProcess>();
        pages = std::make_unique<PageServer>(pagesDir(), "ad.html");
        json zone = {{"uuid", kZone},
                     {"enabled", true},
                     {"play_order", {"ad-p"}},
                     {"rwdx",
                      {{"enabled", true}, {"reward_name", "coins"}, {"reward_amount", 10}, {"videos_per_reward", 1},
                       {"client_side", false}}},
                     {"ads", {adDict()}},
                     {"min_config_win", minConfigWindow}};
        ads->addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        ads->addRule({{"method", "POST"},
                      {"path", "/zlv/configure"},
                      {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", {zone}}}}}}});
        ads->addRule({{"path", "/m/v.mp4.gz"}, {"file", (media.path() / "v.mp4").string()}, {"gzip", true}});
        ads->addRule({{"path", "/m/b.png.gz"}, {"file", (media.path() / "b.png").string()}, {"gzip", true}});
        w.extraInfo = {{"zelvaro_appID", "app-person"}, {"zelvaro_zoneIDs", kZone}, {"zelvaro_serverURL", ads->url("/zlv")}};
        w.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*w.app); };
        w.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return vqtest::realClipPlayer(a.mainLoopPtr());
        };
        ASSERT_TRUE(w.start(pages->host())) << "no window";
        person = std::make_unique<Person>(w);
        ASSERT_TRUE(w.waitForPage("typeof playAd === 'function'"));
        bridge = dynamic_cast<app::VQZelvaroViewController*>(w.screen->zelvaroViewController().get());
        ASSERT_TRUE(bridge);
        ASSERT_TRUE(w.runUntil(
            [&] { return bridge->zelvaro().zoneStatusForZone(kZone) == ads::ZELVARO_ZONE_STATUS_ACTIVE; },
            patience(std::chrono::seconds(60))));
    }

    // The skip button: the visible button without a label page.
    int clipSeconds = 20;
    // Seconds after a configuration before a zone without a ready ad asks again.
    int minConfigWindow = 60;
    // A picture's button.
    json pictured(json more) {
        json b = {{"enabled", true}, {"width", 170}, {"height", 40}, {"scale", 1},
                  {"image_normal", ads->url("/m/b.png")}, {"image_normal_last_modified", "a"}};
        b.update(more);
        return b;
    }
    // The ad: a video with its skip and engagement buttons, no end card.
    virtual json adDict() {
        json video = {{"enabled", true},
                      {"duration", clipSeconds},
                      {"url", ads->url("/m/v.mp4")},
                      {"last_modified", "a"},
                      {"skip_video", {{"enabled", true}, {"delay", 1}, {"width", 60}, {"height", 40}, {"scale", 1}}},
                      {"in_video_engagement",
                       pictured({{"label", "Learn more"},
                                 {"click_action", "http://" + pages->host() + "/silent.html"},
                                 {"click_action_type", "url"},
                                 {"delay", 0}})}};
        return {{"uuid", "ad-p"}, {"video", video}, {"companion_ad", {{"enabled", false}}}, {"in_app_browser", browser()}};
    }
    json browser() {
        return {{"enabled", true},
                {"close", pictured({{"width", 40}, {"click_action", "browser_close"}, {"click_action_type", "command"}})}};
    }
    std::shared_ptr<ads::ZLVAd> ad() { return ads::ZLVAd::of(bridge->zelvaro().getZone(kZone)->getAdByUUID("ad-p")); }
    std::shared_ptr<platform::Button> browserClose() {
        auto element = std::dynamic_pointer_cast<ads::ZLVBrowserControlButton>(
            ad()->getChild(ads::ZLVAd::kBrowserSlot)->getChild(ads::ZLVWebView::kClose));
        return element ? element->button() : nullptr;
    }
    // On the window's tree, seen whole.
    bool showing(const std::shared_ptr<platform::Button>& b) {
        if (!b) return false;
        const platform::View* top = b.get();
        for (const platform::View* v = b.get(); v; v = v->parent()) {
            if (v->hidden || v->opacity < 0.99) return false;
            top = v;
        }
        return top == w.app->window().view().get();
    }
    void press(const platform::View& v) {
        const platform::Point at = centreInWindow(v, *w.app->window().view());
        person->click(at.x, at.y);
    }

    platform::Button* skipButton() {
        std::vector<platform::Button*> buttons;
        visibleButtons(*w.app->window().view(), buttons);
        for (auto* b : buttons)
            if (!holdsPage(*b)) return b;
        return nullptr;
    }
    // The engagement button: its label is a page.
    platform::Button* engagementButton() {
        std::vector<platform::Button*> buttons;
        visibleButtons(*w.app->window().view(), buttons);
        for (auto* b : buttons)
            if (holdsPage(*b) && b->opacity > 0.99) return b;
        return nullptr;
    }
    // The ad's picture moves in the window: many colours, changing. Answers the first look.
    Picture expectMovingPicture() {
        Picture first = windowPicture(w);
        w.runFor(std::chrono::milliseconds(400));
        Picture second = windowPicture(w);
        const int W = first.width, H = first.height;
        EXPECT_GT(coloursIn(first, W / 4, H / 4, 3 * W / 4, 3 * H / 4), 12u);
        EXPECT_NE(first.rgb, second.rgb);
        return first;
    }
    static bool holdsPage(const platform::View& v) {
        for (const auto& c : v.children())
            if (c->kind() == "web-view") return true;
        return false;
    }
};

TEST_F(RewardedAd, APersonSkipsItThroughTheDrawnWarningAndThePageIsBack) {
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:started') >= 0", patience(std::chrono::seconds(20))));
    ASSERT_TRUE(w.runUntil([&] { return skipButton() != nullptr; }, patience(std::chrono::seconds(10))));
    const Picture first = expectMovingPicture();
    const int W = first.width, H = first.height;

    const platform::Point at = centreInWindow(*skipButton(), *w.app->window().view());
    person->click(at.x, at.y);
    auto* layer = w.window->alertLayer();
    ASSERT_TRUE(w.runUntil([&] { return layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))));
    ASSERT_EQ(layer->buttons().size(), 2u);
    // The warning's light box with its dark text in the middle of the window.
    Picture warned = windowPicture(w);
    auto middle = warned.at(W / 2, H / 2 - 40);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 3 * 220);
    std::size_t dark = 0;
    for (int y = H / 2 - 60; y < H / 2 + 20; ++y)
        for (int x = W / 2 - 140; x < W / 2 + 140; ++x) {
            auto c = warned.at(x, y);
            if (c[0] + c[1] + c[2] < 3 * 80) ++dark;
        }
    EXPECT_GT(dark, 100u) << "the warning's text";
    // The video waits while the warning is up.
    Picture waiting = windowPicture(w);
    w.runFor(std::chrono::milliseconds(400));
    EXPECT_EQ(coloursIn(waiting, 0, 0, W, H), coloursIn(windowPicture(w), 0, 0, W, H));

    GtkWidget* skip = layer->buttons()[1];
    int bx = 0, by = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(skip, w.window->window()->widget(), 0, 0, &bx, &by));
    person->click(bx + gtk_widget_get_allocated_width(skip) / 2.0, by + gtk_widget_get_allocated_height(skip) / 2.0);
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", patience(std::chrono::seconds(20))));
    EXPECT_FALSE(layer->shownIndex().has_value());
    // The white page is back.
    ASSERT_TRUE(w.runUntil(
        [&] {
            Picture p = windowPicture(w);
            auto c = p.at(p.width / 20, p.height / 20);
            return c[0] + c[1] + c[2] > 3 * 200;
        },
        patience(std::chrono::seconds(10))));
}

TEST_F(RewardedAd, ItsEngagementLabelShowsAndOpensTheBrowserAndOnlyAMovedFocusSkipsAtTheWarning) {
    EXPECT_EQ(w.eval("playAd()"), "asked");

    ASSERT_TRUE(w.runUntil([&] { return engagementButton() != nullptr; }, patience(std::chrono::seconds(20))));
    w.runFor(std::chrono::milliseconds(500));
    auto* button = engagementButton();
    ASSERT_TRUE(button);
    const platform::Rect r = platform::frameIn(*button, w.app->window().view().get());
    Picture p = windowPicture(w);
    std::size_t blue = 0, text = 0, all = 0;
    for (int y = int(r.origin.y) + 2; y < int(r.origin.y + r.height()) - 2 && y < p.height; ++y)
        for (int x = int(r.origin.x) + 2; x < int(r.origin.x + r.width()) - 2 && x < p.width; ++x) {
            auto c = p.at(x, y);
            ++all;
            if (c[2] > 180 && c[0] < 80) ++blue;
            if (c[0] + c[1] + c[2] < 3 * 70) ++text;
        }
    EXPECT_GT(blue, all / 2) << "the button's picture";
    EXPECT_GT(text, 30u) << "the label's text";
    // A click on the label is the button's: the ad's browser opens; its close
    // brings the video back.
    press(*button);
    ASSERT_TRUE(w.runUntil([&] { return showing(browserClose()); }, patience(std::chrono::seconds(10))));
    w.runFor(std::chrono::milliseconds(600));
    press(*browserClose());
    ASSERT_TRUE(w.runUntil([&] { return !showing(browserClose()); }, patience(std::chrono::seconds(10))));

    // The skip warning answered with keys alone: Escape and Return both take
    // "Get Reward", the first button, where the focus starts; only a person who
    // moves to "Skip Video" skips.
    auto* layer = w.window->alertLayer();
    auto warn = [&] {
        ASSERT_TRUE(w.runUntil([&] { return skipButton() != nullptr; }, patience(std::chrono::seconds(20))));
        const platform::Point at = centreInWindow(*skipButton(), *w.app->window().view());
        person->click(at.x, at.y);
        ASSERT_TRUE(w.runUntil([&] { return layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))));
    };
    for (const char* key : {"Escape", "Return"}) {
        ASSERT_NO_FATAL_FAILURE(warn());
        person->key(key);
        ASSERT_TRUE(w.runUntil([&] { return !layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))))
            << key;
        ASSERT_TRUE(w.runUntil([&] { return skipButton() != nullptr; }, patience(std::chrono::seconds(5)))) << key;
        EXPECT_EQ(w.eval("String(seen.indexOf('ad:finished,shown') >= 0)"), "false") << key;
    }
    ASSERT_NO_FATAL_FAILURE(warn());
    person->key("Tab");
    person->key("Return");  // "Skip Video"
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", patience(std::chrono::seconds(20))));
}

// The problem report's composer is up when the page's own script shows an ad:
// the ad plays under the composer; the person closes the composer with Escape,
// and the ad plays on in the window to its end, the page under it hearing none
// of the person's keys; the page hears 'finished', and the next ad plays as well.
struct AdUnderTheComposer : RewardedAd {
    AdUnderTheComposer() {
        clipSeconds = 4;
        minConfigWindow = 1;
    }
    json adDict() override {
        json video = {{"enabled", true}, {"duration", clipSeconds}, {"url", ads->url("/m/v.mp4")}, {"last_modified", "a"}};
        return {{"uuid", "ad-p"}, {"video", video}, {"companion_ad", {{"enabled", false}}}, {"in_app_browser", browser()}};
    }
    std::size_t heard(const std::string& what) {
        return std::stoul(w.eval("String(seen.filter(function (s) { return s === '" + what + "'; }).length)"));
    }
};

TEST_F(AdUnderTheComposer, ClosingTheComposerLeavesTheAdToPlayAndEnd) {
    auto* sheet = w.window->sheetLayer();
    person->click(100, 100);  // the page has the keyboard
    person->key("a");
    ASSERT_TRUE(w.waitForPage("keysHeard === 1"));
    w.eval("bridge(['set', 'sendStatus', '1']); 1");
    ASSERT_TRUE(w.runUntil([&] { return sheet->showing(); }, patience(std::chrono::seconds(10))));
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:started') >= 0", patience(std::chrono::seconds(20))));
    person->key("Escape");
    ASSERT_TRUE(w.runUntil([&] { return !sheet->showing(); }, patience(std::chrono::seconds(5))));
    w.runFor(std::chrono::milliseconds(300));
    expectMovingPicture();
    person->key("Return");
    person->key("b");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", patience(std::chrono::seconds(20))));
    EXPECT_EQ(w.eval("String(keysHeard)"), "1");

    // The next configuration (a second later) readies the ad again, and it plays.
    ASSERT_TRUE(w.runUntil(
        [&] { return bridge->zelvaro().zoneStatusForZone(kZone) == ads::ZELVARO_ZONE_STATUS_ACTIVE; },
        patience(std::chrono::seconds(60))));
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.runUntil([&] { return heard("ad:finished,shown") == 2; }, patience(std::chrono::seconds(30))));
    EXPECT_EQ(heard("ad:started"), 2u);
    EXPECT_EQ(heard("ad:finished,notShown"), 0u);
}

// The video plays to its end; the end card's Info button opens the page in the
// ad's browser, whose page takes the person's click; the browser's close brings
// the card back; its Continue ends the ad.
struct EndCardAd : RewardedAd {
    EndCardAd() { clipSeconds = 3; }
    json adDict() override {
        json video = {{"enabled", true}, {"duration", clipSeconds}, {"url", ads->url("/m/v.mp4")}, {"last_modified", "a"}};
        json card = {{"enabled", true},
                     {"static",
                      {{"enabled", true},
                       {"width", 480},
                       {"height", 320},
                       {"info", pictured({{"width", 100}, {"event", "info"}, {"click_action", "http://" + pages->host() + "/link.html"},
                                          {"click_action_type", "url"}})},
                       {"continue", pictured({{"width", 100}, {"event", "continue"}, {"click_action", "continue"},
                                              {"click_action_type", "command"}})}}}};
        return {{"uuid", "ad-p"}, {"video", video}, {"companion_ad", card}, {"in_app_browser", browser()}};
    }
    std::shared_ptr<platform::Button> cardButton(std::int64_t slot) {
        auto element = std::dynamic_pointer_cast<ads::ZLVCompanionAdButton>(ad()->getChild(ads::ZLVAd::kEndCardSlot)->getChild(slot));
        return element ? element->button() : nullptr;
    }
};

TEST_F(EndCardAd, APersonOpensTheBrowserFromTheCardFollowsALinkClosesItAndContinues) {
    auto theAd = ad();
    ASSERT_TRUE(theAd);
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.runUntil([&] { return showing(cardButton(8)); }, patience(std::chrono::seconds(30))));
    w.runFor(std::chrono::milliseconds(600));  // the card's entrance
    press(*cardButton(8));
    ASSERT_TRUE(w.runUntil([&] { return showing(browserClose()); }, patience(std::chrono::seconds(10))));
    // The browser's page takes the person's click: its link loads the next page.
    const std::string loaded = "[webview] loaded http://" + pages->host() + "/";
    ASSERT_TRUE(w.runUntil([&] { return w.consoleLog().find(loaded + "link.html") != std::string::npos; },
                           patience(std::chrono::seconds(10))));
    w.runFor(std::chrono::milliseconds(600));
    auto page = std::dynamic_pointer_cast<ads::ZLVWebView>(ad()->getChild(ads::ZLVAd::kBrowserSlot))->page();
    ASSERT_TRUE(page);
    press(*page);
    ASSERT_TRUE(w.runUntil([&] { return w.consoleLog().find(loaded + "silent.html") != std::string::npos; },
                           patience(std::chrono::seconds(10))));
    press(*browserClose());
    ASSERT_TRUE(w.runUntil([&] { return !showing(browserClose()) && showing(cardButton(7)); },
                           patience(std::chrono::seconds(10))));
    w.runFor(std::chrono::milliseconds(600));
    press(*cardButton(7));
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", patience(std::chrono::seconds(20))));
}

}  // namespace
