// A person and the rewarded ad in the window: the ad's moving picture shows over
// the page; a click on the skip button draws the warning over the ad, a click
// on "Skip Video" ends the ad, and the page is back.
#include "person.hpp"
#include "window_harness.hpp"

#include "ads/core/zlv_zone.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/gtk_alert_layer.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/view_button.hpp"
#include "support/adserver_process.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <set>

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

// How many distinct colours (in steps of 32) the picture holds in a box.
std::size_t coloursIn(const Picture& p, int x0, int y0, int x1, int y1) {
    std::set<int> seen;
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) {
            auto c = p.at(x, y);
            seen.insert((c[0] / 32) * 64 + (c[1] / 32) * 8 + c[2] / 32);
        }
    return seen.size();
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
        makeClip(media.path() / "v.mp4", 20);
        ads = std::make_unique<AdServerProcess>();
        json ad = {{"uuid", "ad-p"},
                   {"video",
                    {{"enabled", true},
                     {"duration", 20},
                     {"url", ads->url("/m/v.mp4")},
                     {"last_modified", "a"},
                     {"skip_video", {{"enabled", true}, {"delay", 1}, {"width", 60}, {"height", 40}, {"scale", 1}}}}},
                   {"companion_ad", {{"enabled", false}}}};
        json zone = {{"uuid", kZone},
                     {"enabled", true},
                     {"play_order", {"ad-p"}},
                     {"rwdx",
                      {{"enabled", true}, {"reward_name", "coins"}, {"reward_amount", 10}, {"videos_per_reward", 1},
                       {"client_side", false}}},
                     {"ads", {ad}}};
        ads->addRule({{"method", "POST"}, {"path", "/zlv/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        ads->addRule({{"method", "POST"},
                      {"path", "/zlv/configure"},
                      {"json", {{"app", {{"enabled", true}, {"cache_network_pass_filter", "all"}, {"zones", {zone}}}}}}});
        ads->addRule({{"path", "/m/v.mp4.gz"}, {"file", (media.path() / "v.mp4").string()}, {"gzip", true}});
        pages = std::make_unique<PageServer>(pagesDir(), "ad.html");
        w.extraInfo = {{"zelvaro_appID", "app-person"}, {"zelvaro_zoneIDs", kZone}, {"zelvaro_serverURL", ads->url("/zlv")}};
        w.adBridgeMaker = [this] { return std::make_shared<app::VQZelvaroViewController>(*w.app); };
        w.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
            return std::make_shared<platform::GstClipPlayer>(a.mainLoopPtr());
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

    platform::Button* skipButton() {
        std::vector<platform::Button*> buttons;
        visibleButtons(*w.app->window().view(), buttons);
        return buttons.empty() ? nullptr : buttons.front();
    }
};

TEST_F(RewardedAd, APersonSkipsItThroughTheDrawnWarningAndThePageIsBack) {
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:started') >= 0", patience(std::chrono::seconds(20))));
    // The ad's picture moves over the page: many colours, changing.
    ASSERT_TRUE(w.runUntil([&] { return skipButton() != nullptr; }, patience(std::chrono::seconds(10))));
    Picture first = windowPicture(w);
    w.runFor(std::chrono::milliseconds(400));
    Picture second = windowPicture(w);
    const int W = first.width, H = first.height;
    EXPECT_GT(coloursIn(first, W / 4, H / 4, 3 * W / 4, 3 * H / 4), 12u);
    EXPECT_NE(first.rgb, second.rgb);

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

TEST_F(RewardedAd, ReturnOnTheWarningPressesItsDefaultButton) {
    EXPECT_EQ(w.eval("playAd()"), "asked");
    ASSERT_TRUE(w.runUntil([&] { return skipButton() != nullptr; }, patience(std::chrono::seconds(20))));
    const platform::Point at = centreInWindow(*skipButton(), *w.app->window().view());
    person->click(at.x, at.y);
    auto* layer = w.window->alertLayer();
    ASSERT_TRUE(w.runUntil([&] { return layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))));
    person->key("Return");  // "Skip Video", the last button
    ASSERT_TRUE(w.waitForPage("seen.indexOf('ad:finished,shown') >= 0", patience(std::chrono::seconds(20))));
}

}  // namespace
