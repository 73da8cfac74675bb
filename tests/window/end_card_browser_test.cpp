// The in-app browser in an ad's play on the real browser engine, on the system
// clock with the core's own tick: opened by the static end card's "info"
// button over the card (the bar through the ad's action words, history,
// close back to the card), opened by the video's engagement button over the
// real clip player (close resumes the video at the whole second it left), and
// a page whose server closes mid-body.
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "ads/presentation/zlv_video_buttons.hpp"
#include "ads/presentation/zlv_web_view.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/log_listener.hpp"
#include "platform/view_button.hpp"
#include "platform/view_controller.hpp"

#include "support/files.hpp"
#include "support/time_budget.hpp"
#include "window/engine_ad_core.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

const char* const kFailedLine = vqtest::kBrowserFailedLine;

json cardButton(const std::string& event, const std::string& action, const std::string& type) {
    return {{"enabled", true}, {"width", 40},         {"height", 20},          {"scale", 1},
            {"event", event},  {"click_action", action}, {"click_action_type", type}};
}

void markDownloaded(ads::ZLVViewElement& element) {
    for (auto& asset : element.assets()) asset->finishedDownload();
    for (auto& child : element.children()) markDownloaded(*child);
}

struct EndCardBrowserRoad : vqtest::EngineAdTest {
    vqtest::AdServerProcess server;
    std::shared_ptr<ads::ZLVAd> ad;
    std::shared_ptr<ads::ZLVCompanionAd> card;
    std::shared_ptr<ads::ZLVWebView> browser;
    std::shared_ptr<ads::ZLVVideo> video;
    std::shared_ptr<ads::ZLVZone> zone;
    std::shared_ptr<pf::ViewController> root;

    std::string url(const std::string& path) { return server.url(path); }

    // An ad whose card's info button opens page 1; with `clip`, its video is
    // that file on the real clip player with an engagement button opening page 1.
    void make(const std::filesystem::path& clip = {}) {
        vqtest::addBrowserPages(server, "mygame://level/3");
        const std::string why = start();
        ASSERT_TRUE(why.empty()) << why;
        json videoDict = {{"enabled", false}};
        if (!clip.empty()) {
            videoDict = {{"enabled", true},
                         {"duration", 4},
                         {"url", "http://a.test/v.mp4"},
                         {"last_modified", "1"},
                         {"in_video_engagement",
                          {{"enabled", true}, {"height", 40}, {"label", "More"}, {"event", "in_video_engagement"},
                           {"click_action", url("/p1")}, {"click_action_type", "url"}}}};
        }
        json cardDict = {{"enabled", true},
                         {"static",
                          {{"enabled", true},
                           {"width", 480},
                           {"height", 320},
                           {"info", cardButton("info", url("/p1"), "url")},
                           {"continue", cardButton("continue", "continue", "command")}}}};
        ad = ads::ZLVAd::make(*core, {{"uuid", "ad-cw"},
                                      {"video", videoDict},
                                      {"companion_ad", cardDict},
                                      {"in_app_browser", vqtest::browserBar()}});
        card = std::dynamic_pointer_cast<ads::ZLVCompanionAd>(ad->getChild(ads::ZLVAd::kEndCardSlot));
        browser = std::dynamic_pointer_cast<ads::ZLVWebView>(ad->getChild(ads::ZLVAd::kBrowserSlot));
        video = std::dynamic_pointer_cast<ads::ZLVVideo>(ad->getChild(ads::ZLVAd::kVideoSlot));
        ASSERT_TRUE(card && browser && video);
        markDownloaded(*ad);
        if (!clip.empty()) {
            auto loop = app->mainLoopPtr();
            app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
            app->setMediaDurationProbe([](const std::string&) { return 4.0; });
            auto path = video->getAsset(3)->contentPath();
            std::filesystem::create_directories(path.parent_path());
            std::filesystem::copy_file(clip, path, std::filesystem::copy_options::overwrite_existing);
        }
        zone = std::make_shared<ads::ZLVZone>(*core, "zw");
        root = std::make_shared<pf::ViewController>();
        app->window().setRootController(root);
        // The end card shows only once the core has seen the network up (its
        // work thread looks shortly after the start; later on a busy machine).
        ASSERT_TRUE(runUntil([&] { return core->device().internetWorking(); }, 10s));
        ASSERT_TRUE(ad->startInZone(zone, ads::ZLVAdStartOptions{}));
        ASSERT_TRUE(runUntil([&] { return ad->state() == (clip.empty() ? 3 : 2); }, 10s));
    }
    void TearDown() override {
        if (ad && app) {
            ad->stop(false);
            app->mainLoop().runUntil([] { return false; }, vqtest::patience(200ms));
        }
        if (browser) browser->reset();
        if (video) video->reset();
        browser.reset();
        video.reset();
        card.reset();
        ad.reset();
        core.reset();
    }
    bool settled(const std::string& address) {
        return runUntil([&] {
            return browser->page()->pageUrl() == address && !browser->page()->loadInProgress() &&
                   browser->spinner()->hidden;
        });
    }
    std::shared_ptr<pf::Button> bar(int slot) { return browser->barButton(slot)->button(); }
    std::shared_ptr<pf::Button> cardButtonView(int slot) {
        return std::dynamic_pointer_cast<ads::ZLVCompanionAdButton>(card->getChild(slot))->button();
    }
    bool inOther(const pf::View* view) { return view && view->parent() == core->otherContainer().get(); }
    void click(const std::string& id) {
        browser->page()->evaluateScript("document.getElementById('" + id + "').click(); 'ok'");
    }
    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

TEST_F(EndCardBrowserRoad, InfoButtonOpensTheBrowserOverTheCardAndCloseBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_TRUE(inOther(card->background().get()));
    ASSERT_EQ(cardButtonView(8)->simulateTap(), 1);
    ASSERT_EQ(ad->state(), 4);
    auto page = browser->page();
    ASSERT_TRUE(page);
    EXPECT_TRUE(inOther(page.get()));
    EXPECT_FALSE(inOther(card->background().get()));
    EXPECT_TRUE(browser->spinner()->isSpinning());
    EXPECT_FALSE(bar(12)->hidden);
    EXPECT_TRUE(bar(13)->hidden);
    EXPECT_TRUE(page->hidden);

    // Loaded: the page fades in over half a second on the app's animator.
    double shownAt = 0, opaqueAt = 0;
    bool between = false;
    auto watch = app->mainLoop().schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        if (!page->hidden && shownAt == 0) shownAt = now();
        if (shownAt > 0 && page->opacity > 0.05 && page->opacity < 0.95) between = true;
        if (page->opacity == 1.0 && opaqueAt == 0) opaqueAt = now();
    });
    ASSERT_TRUE(settled(url("/p1")));
    EXPECT_FALSE(bar(13)->hidden);
    EXPECT_TRUE(bar(12)->hidden);
    ASSERT_TRUE(runUntil([&] { return opaqueAt > 0; }, 5s));
    watch->cancel();
    EXPECT_TRUE(between);
    EXPECT_GE(opaqueAt - shownAt, 0.4);
    EXPECT_LT(opaqueAt - shownAt, 1.5);
    // The core's tick dims back and forward without history.
    ASSERT_TRUE(runUntil([&] { return bar(11)->opacity == 0.3 && bar(14)->opacity == 0.3; }, 2s));

    // The page's script follows its link; back comes up.
    click("next");
    ASSERT_TRUE(settled(url("/p2")));
    ASSERT_TRUE(runUntil([&] { return bar(11)->opacity == 1.0; }, 2s));
    EXPECT_DOUBLE_EQ(bar(14)->opacity, 0.3);

    // The bar's back, through the ad: page 1 again, forward up.
    ASSERT_EQ(bar(11)->simulateTap(), 1);
    ASSERT_TRUE(settled(url("/p1")));
    ASSERT_TRUE(runUntil([&] { return bar(14)->opacity == 1.0 && bar(11)->opacity == 0.3; }, 2s));

    // An installed app's link is handed over; the page stays.
    click("app");
    ASSERT_TRUE(runUntil([&] { return !app->openedExternally().empty(); }, 5s));
    EXPECT_EQ(app->openedExternally(), std::vector<std::string>{"mygame://level/3"});
    EXPECT_EQ(page->pageUrl(), url("/p1"));

    // An anchor of the page, then the bar's back and forward within the page:
    // nothing loads, and the wheel stops all the same.
    click("more");
    ASSERT_TRUE(settled(url("/p1#more")));
    ASSERT_EQ(bar(11)->simulateTap(), 1);
    EXPECT_TRUE(browser->spinner()->isSpinning());
    ASSERT_TRUE(settled(url("/p1")));
    ASSERT_EQ(bar(14)->simulateTap(), 1);
    ASSERT_TRUE(settled(url("/p1#more")));

    // Close: the empty page, the card back with touches for its buttons.
    ASSERT_EQ(bar(15)->simulateTap(), 1);
    EXPECT_EQ(ad->state(), 3);
    ASSERT_TRUE(runUntil([&] { return page->pageUrl() == "about:blank"; }));
    EXPECT_FALSE(inOther(page.get()));
    EXPECT_TRUE(inOther(card->background().get()));
    EXPECT_TRUE(inOther(cardButtonView(8).get()));
    EXPECT_TRUE(card->userInteractionEnabled());
    EXPECT_EQ(count(kFailedLine), 0u);
}

TEST_F(EndCardBrowserRoad, AServerClosingMidBodyIsReportedWithTheAddress) {
    ASSERT_NO_FATAL_FAILURE(make());
    ad->performAction(url("/cut"), "url");
    ASSERT_EQ(ad->state(), 4);
    ASSERT_TRUE(runUntil([&] { return count(kFailedLine + url("/cut")) == 1; }));
    EXPECT_TRUE(browser->spinner()->hidden);
    ASSERT_EQ(bar(15)->simulateTap(), 1);
    EXPECT_EQ(ad->state(), 3);
}

TEST_F(EndCardBrowserRoad, EngagementOpensTheBrowserAndCloseResumesAtTheWholeSecond) {
    std::string why;
    if (!pf::GstClipPlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
    vqtest::TempDir media{"vqcardweb-media"};
    const auto clip = media.path() / "v.mp4";
    // Four seconds of picture and sound.
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                            "-i sine=frequency=440:sample_rate=44100 -t 4 -pix_fmt yuv420p -c:v libx264 "
                            "-c:a aac -movflags +faststart '" + clip.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(make(clip));
    auto player = [&] { return video->player(); };
    ASSERT_TRUE(runUntil([&] { return player() && player()->currentTime() >= 1.4; }, 10s));
    auto engagement = std::dynamic_pointer_cast<ads::ZLVInVideoEngagementButton>(video->getChild(ads::ZLVVideo::kEngagementSlot));
    ASSERT_TRUE(engagement);
    engagement->buttonPushed();
    ASSERT_EQ(ad->state(), 4);
    ASSERT_TRUE(settled(url("/p1")));
    const double left = video->lastPlaybackPosition();
    ASSERT_GE(left, 1.0);
    const double pausedAt = player()->currentTime();
    EXPECT_NEAR(pausedAt, left, 0.3);
    runUntil([] { return false; }, 300ms);
    EXPECT_NEAR(player()->currentTime(), pausedAt, 0.05);  // paused under the browser

    // Close: the video plays again from the whole second it left.
    double lowest = 1e9;
    auto watch = app->mainLoop().schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        if (player()) lowest = std::min(lowest, player()->currentTime());
    });
    const auto framesBefore = player()->framesRendered();
    ASSERT_EQ(bar(15)->simulateTap(), 1);
    EXPECT_EQ(ad->state(), 2);
    EXPECT_EQ(count("Resuming ad at"), 1u);
    ASSERT_TRUE(runUntil([&] { return player()->currentTime() >= std::trunc(left) + 0.8; }, 10s));
    watch->cancel();
    EXPECT_NEAR(lowest, std::trunc(left), 0.15);
    EXPECT_GT(player()->framesRendered(), framesBefore + 10);  // pictures decoded again
    EXPECT_TRUE(core->otherContainer()->hidden);
    EXPECT_FALSE(inOther(browser->page().get()));
}
