// The HTML5 end card's road in whole ad plays on the browser engine: markup
// fetched from the ad server stand-in by address (the engine's user agent,
// relative resources, failed downloads, no answer and the load time-out), and
// the card after a real video on the GStreamer clip player with a replay.
#include "window/mraid_creative.hpp"

#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_video.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/reachability.hpp"
#include "support/adserver_process.hpp"
#include "support/clip_media.hpp"
#include "support/time_budget.hpp"
#include "support/real_media.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;
namespace ads = velquor::ads;
using nlohmann::json;

namespace {

constexpr std::int64_t kIdleState = 1;
constexpr std::int64_t kVideoState = 2;
constexpr std::int64_t kEndCardState = 3;

// Whole plays of the card's ad in a zone, online; the ad's tracking events go
// to the stand-in (the core's own server address answers nothing).
struct RoadBase : vqtest::EngineCreativeBase {
    vqtest::AdServerProcess server;
    pf::HeadlessReachability* reach = nullptr;
    std::shared_ptr<ads::ZLVZone> zone;
    std::shared_ptr<pf::ViewController> appRoot;

    RoadBase() {
        coreSettings.serverUrl = "http://127.0.0.1:9/zlv";
        coreSettings.reachabilityMaker = [this](const std::string& host) {
            auto r = std::make_unique<pf::HeadlessReachability>(host);
            reach = r.get();
            return r;
        };
        // The ad's tracking events go to the stand-in, which takes them.
        server.addRule({{"path", "/t/"}, {"prefix", true}, {"json", {{"status", "success"}}}});
        for (const char* key : {"continue", "card_shown"}) adExtra["ad_tracking"][key] = server.url("/t/") + key;
    }
    void makeOnline() {
        ASSERT_NO_FATAL_FAILURE(make());
        ASSERT_NE(reach, nullptr);
        reach->setFlags(pf::reachability_flags::reachable);
        ASSERT_TRUE(waitReal([&] { return core->device().internetWorking(); }, 5s));
    }
    bool startPlay() {
        if (!zone) zone = std::make_shared<ads::ZLVZone>(*core, "zr");
        appRoot = std::make_shared<pf::ViewController>();
        app->window().setRootController(appRoot);
        return ad->startInZone(zone, ads::ZLVAdStartOptions{});
    }
    // Runs the main loop (and the engine through it) until `cond` or the real
    // time limit; unlike runUntil it needs no timer, so it suits the manual clock.
    bool waitReal(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + vqtest::patience(limit);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            app->mainLoop().runUntil(cond, 20ms);
        }
        return true;
    }
    // The fixture's log entries for a path.
    std::vector<json> requests(const std::string& path) {
        std::vector<json> out;
        for (const auto& e : server.log())
            if (e.value("path", "") == path) out.push_back(e);
        return out;
    }
    // The bodies of the ad's tracking event `key` the stand-in received.
    std::vector<json> tracked(const std::string& key) {
        std::vector<json> out;
        for (const auto& e : requests("/t/" + key)) out.push_back(json::parse(e.value("body", "{}")));
        return out;
    }
    std::shared_ptr<ads::ZLVHTML5EndCardButton> cardButton(std::int64_t slot) {
        return std::dynamic_pointer_cast<ads::ZLVHTML5EndCardButton>(card->getChild(slot));
    }
    void TearDown() override {
        // A play still under way ends, so nothing it posted outlives the test.
        if (ad && ad->state() != kIdleState) {
            ad->closeAd();
            waitReal([&] { return ad->state() == kIdleState; }, 2s);
        }
        if (app) app->mainLoop().runUntil([] { return false; }, vqtest::patience(100ms));
        if (ad)
            if (auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(ad->getChild(ads::ZLVAd::kVideoSlot))) video->reset();
        zone.reset();
        EngineCreativeBase::TearDown();
    }
};

// The card's page at an address of the stand-in.
void servePage(vqtest::AdServerProcess& server, const std::string& path, const std::string& html) {
    server.addRule({{"path", path}, {"body", html}, {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}});
}

struct ByAddress : RoadBase {};

}  // namespace

TEST_F(ByAddress, PageComesWithTheEnginesUserAgentAndItsRelativeResources) {
    // A relative script, and the bridge's script that must never be fetched.
    servePage(server, "/road/card.html", vqtest::markup("") + "<script src=\"res/rel.js\"></script>");
    server.addRule({{"path", "/road/res/rel.js"},
                    {"body", "window.relLoaded = 'yes';"},
                    {"headers", {{"Content-Type", "application/javascript"}}}});
    server.addRule({{"path", "/road/mraid.js"}, {"body", "window.fetchedBridge = 1;"}});
    html5Extra = {{"html5_tag", server.url("/road/card.html")}};
    ASSERT_NO_FATAL_FAILURE(makeOnline());
    ASSERT_TRUE(card->html5TagIsUrl());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(waitReal([&] { return card->isHtml5Loaded(); }, 20s));
    EXPECT_TRUE(card->mraid());

    const std::string agent = card->webView()->evaluateScript("navigator.userAgent");
    ASSERT_FALSE(agent.empty());
    const auto page = requests("/road/card.html");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0]["headers"].value("user-agent", ""), agent);
    EXPECT_EQ(count("User-agent: " + agent), 1u);
    // The relative resource came from the page's own address; the bridge's
    // script was put inline, not fetched.
    const auto relative = requests("/road/res/rel.js");
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_EQ(relative[0]["headers"].value("user-agent", ""), agent);
    EXPECT_EQ(card->webView()->evaluateScript("String(window.relLoaded)"), "yes");
    EXPECT_TRUE(requests("/road/mraid.js").empty());

    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return count("fireReadyEvent 2.6.1.1 iOS") == 1; }, 10s));
}

// An answer outside 200-299 is a failed download, its page no card.
struct FailedDownload : RoadBase, ::testing::WithParamInterface<int> {};

TEST_P(FailedDownload, ThreeTriesThenNoneUntilTheNextPlay) {
    const int status = GetParam();
    server.addRule({{"path", "/road/broken.html"}, {"status", status}, {"body", "<html>error page</html>"}});
    html5Extra = {{"html5_tag", server.url("/road/broken.html")}};
    ASSERT_NO_FATAL_FAILURE(makeOnline());
    ASSERT_TRUE(startPlay());
    const std::string tooMany = "Too many attempts, not trying anymore MRAID url downloads for this unit at this time.";
    ASSERT_TRUE(waitReal([&] { return count(tooMany) == 1; }, 20s));
    EXPECT_EQ(ad->state(), kEndCardState);  // no video: the card at once, a page that never came
    EXPECT_EQ(count("Retrying mraid ad unit download"), 2u);
    EXPECT_EQ(count("MRAID html url download failed after 3 tries! Error - HTTP status " + std::to_string(status)), 1u);
    EXPECT_FALSE(card->isHtml5Loaded());
    // A while on: no fourth request; the error page is no card.
    waitReal([] { return false; }, 500ms);
    EXPECT_EQ(requests("/road/broken.html").size(), 3u);
    EXPECT_EQ(card->downloadAttempts(), 3);

    // Closed by its button; the next play tries the address again.
    cardButton(41)->button()->send(pf::ControlEvent::touchUpInside);
    ASSERT_TRUE(waitReal([&] { return ad->state() == kIdleState && !card->isPrepared(); }, 5s));
    ASSERT_TRUE(waitReal([&] { return tracked("continue").size() == 1; }, 5s));
    EXPECT_FALSE(tracked("continue")[0].value("html5_endcard_loading_finished", true));
    ASSERT_TRUE(waitReal([&] { return startPlay(); }, 5s));
    ASSERT_TRUE(waitReal([&] { return count(tooMany) == 2; }, 20s));
    EXPECT_EQ(requests("/road/broken.html").size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, FailedDownload, ::testing::Values(500, 404));

struct NoAnswer : RoadBase {
    std::shared_ptr<pf::ManualClock> manual = std::make_shared<pf::ManualClock>();
    NoAnswer() { clock = manual; }

    // Runs what the core's worker has to run now (its tick posts the ad's
    // update to the main loop).
    void settleWorker() {
        auto& loop = core->workThread().loop();
        for (int round = 0; round < 100; ++round) {
            const auto next = loop.nextFireTime();
            const bool due = next && *next <= loop.clock().now();
            auto done = std::make_shared<std::promise<void>>();
            auto ran = done->get_future();
            loop.post([done] { done->set_value(); });
            ASSERT_EQ(ran.wait_for(vqtest::patience(10s)), std::future_status::ready) << "the core's worker is stuck";
            if (!due) return;
        }
    }
    // One tick of the core on the manual clock, and what it posts.
    void tick() {
        manual->advance(pf::seconds(ads::ZLVCore::kTickInterval));
        settleWorker();
        app->mainLoop().runPending();
    }
};

// The page's address never answers: at 5 s of display the card fades out for
// a quarter second, then the ad closes with the time-out recorded.
TEST_F(NoAnswer, LoadTimeoutFadesAtFiveSecondsAndClosesAQuarterLater) {
    server.addRule({{"path", "/road/slow.html"}, {"delay", 60}, {"body", "late"}});
    html5Extra = {{"html5_tag", server.url("/road/slow.html")}, {"load_timeout_enabled", true}, {"load_timeout", 5}};
    ASSERT_NO_FATAL_FAILURE(makeOnline());
    ASSERT_TRUE(startPlay());
    ASSERT_TRUE(waitReal([&] { return ad->state() == kEndCardState && requests("/road/slow.html").size() == 1; }, 20s));

    const std::string forced = "Zelvaro HTML5 endcard load timed out and automatically closed.";
    std::optional<double> fadeAt;  // display time at the fade's start
    std::optional<pf::TimePoint> fadeClock, closeClock;
    double midFade = -1;  // the page's alpha one tick into the fade
    for (int step = 0; step < 60 && !closeClock; ++step) {
        ASSERT_NO_FATAL_FAILURE(tick());
        if (count(forced) > 0) {
            closeClock = manual->now();
        } else if (!fadeClock && card->startedDissolve()) {
            fadeClock = manual->now();
            fadeAt = card->displayTime();
        } else if (fadeClock && midFade < 0) {
            midFade = card->webView()->opacity;
        }
    }
    ASSERT_TRUE(fadeClock && closeClock);
    EXPECT_GE(*fadeAt, 5.0);
    EXPECT_LT(*fadeAt, 5.0 + ads::ZLVCore::kTickInterval);
    EXPECT_NEAR(pf::toSeconds(*closeClock - *fadeClock), 0.25, 1e-6);
    EXPECT_GT(midFade, 0.0);
    EXPECT_LT(midFade, 1.0);
    EXPECT_EQ(count(forced), 1u);

    // The continue event, sent on the core's ticks, tells the time-out.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (tracked("continue").empty() && std::chrono::steady_clock::now() < end) {
        ASSERT_NO_FATAL_FAILURE(tick());
        waitReal([] { return false; }, 20ms);
    }
    const auto continued = tracked("continue");
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_TRUE(continued[0].value("html5_endcard_loading_started", false));
    EXPECT_TRUE(continued[0].value("html5_endcard_loading_timeout", false));
    EXPECT_FALSE(continued[0].value("html5_endcard_loading_finished", true));
    // One request: nothing failed, the address only kept silent.
    EXPECT_EQ(requests("/road/slow.html").size(), 1u);
}

namespace {

// The ad's 6 s video on the real clip player, on the system clock.
struct AfterVideo : RoadBase {
    static vqtest::TempDir* media;
    static void SetUpTestSuite() {
        media = new vqtest::TempDir("vqroadclips");
        vqtest::makeClipMedia(media->path());
    }
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    AfterVideo() {
        adExtra["video"] = {{"enabled", true}, {"duration", 6}, {"url", "http://a.test/v.mp4"}, {"last_modified", "lm"}};
    }
    void SetUp() override {
        std::string why;
        if (!pf::GstClipPlayer::available(&why)) GTEST_SKIP() << "GStreamer: " << why;
    }
    void makeWithVideo() {
        ASSERT_NO_FATAL_FAILURE(makeOnline());
        auto loop = app->mainLoopPtr();
        app->setClipPlayerMaker([loop](pf::Application&) { return vqtest::realClipPlayer(loop); });
        app->setMediaDurationProbe(vqtest::realMediaDuration);
        auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(ad->getChild(ads::ZLVAd::kVideoSlot));
        ASSERT_TRUE(video);
        const auto path = video->getAsset(3)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::filesystem::copy_file(media->path() / "a.mp4", path, std::filesystem::copy_options::overwrite_existing);
    }
    // The page's viewability changes, in order.
    std::vector<std::string> viewable() {
        std::vector<std::string> out;
        for (const auto& line : pageLines())
            if (line.rfind("fireChangeEvent {\"viewable\":", 0) == 0) out.push_back(line.substr(28, line.size() - 29));
        return out;
    }
};

vqtest::TempDir* AfterVideo::media = nullptr;

}  // namespace

// The page loads while the video plays and gets its ready sequence the moment
// the card shows; a replay from the card hides it (viewable false), plays the
// video again and shows it again (viewable true) without a second ready; each
// button takes one press per showing.
TEST_F(AfterVideo, PageReadyAtShowThenReplayFromTheCard) {
    ASSERT_NO_FATAL_FAILURE(makeWithVideo());
    struct Seen {
        bool loadedDuringVideo = false;
        bool pageSpokeDuringVideo = false;
        int cardShows = 0;
        bool readyAtShow = false;
        std::size_t videoStarts = 0;
        bool hiddenDuringReplay = false;
        std::uint64_t frames = 0;
    } seen;
    auto video = std::dynamic_pointer_cast<ads::ZLVVideo>(ad->getChild(ads::ZLVAd::kVideoSlot));
    ad->onStateChange = [&](std::int64_t state) {
        if (state == kVideoState) ++seen.videoStarts;
        if (state == kEndCardState && ++seen.cardShows == 1) seen.readyAtShow = card->mraidReady();
    };
    // Nothing of this test's frame outlives it, whatever way the test ends.
    struct Unhook {
        std::shared_ptr<ads::ZLVAd> ad;
        std::shared_ptr<pf::Timer> watch;
        ~Unhook() {
            if (watch) watch->cancel();
            ad->onStateChange = nullptr;
        }
    } unhook{ad, nullptr};
    unhook.watch = app->mainLoop().schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        if (auto player = video->player()) seen.frames = std::max(seen.frames, player->framesRendered());
        if (ad->state() != kVideoState) return;
        if (seen.cardShows == 0) {
            seen.loadedDuringVideo = seen.loadedDuringVideo || card->isHtml5Loaded();
            seen.pageSpokeDuringVideo = seen.pageSpokeDuringVideo || !pageLines().empty();
        } else if (viewable() == std::vector<std::string>{"true", "false"}) {
            seen.hiddenDuringReplay = true;
        }
    });
    ASSERT_TRUE(startPlay());
    ASSERT_TRUE(runUntil([&] { return ad->state() == kEndCardState; }, 15s));
    EXPECT_GE(seen.frames, 140u);  // the whole 6 s video
    EXPECT_TRUE(seen.loadedDuringVideo);
    EXPECT_FALSE(seen.pageSpokeDuringVideo);
    EXPECT_TRUE(seen.readyAtShow);
    ASSERT_TRUE(runUntil([&] { return viewable().size() == 1; }, 10s));
    const auto size = core->otherContainer()->bounds().size;
    const std::string screen = "{\"width\":" + std::to_string(static_cast<int>(size.width)) +
                               ",\"height\":" + std::to_string(static_cast<int>(size.height)) + "}";
    const std::vector<std::string> ready = {
        "setFeatures {\"tel\":false,\"sms\":false,\"calendar\":false,\"storePicture\":false,\"inlineVideo\":false,"
        "\"mail\":" + std::string(app->canSendMail() ? "true" : "false") + "}",
        "fireChangeEvent {\"screenSize\":" + screen + "}",
        "fireChangeEvent {\"sizeChange\":" + screen + "}",
        "fireChangeEvent {\"state\":\"default\"}",
        "fireReadyEvent 2.6.1.1 iOS",
        "fireChangeEvent {\"viewable\":true}",
    };
    EXPECT_EQ(pageLines(), ready);

    // Replay, pressed twice: one replay.
    auto replay = cardButton(42);
    ASSERT_TRUE(replay && replay->button());
    replay->button()->send(pf::ControlEvent::touchUpInside);
    replay->button()->send(pf::ControlEvent::touchUpInside);
    EXPECT_EQ(count("performAction replay with type command"), 1u);
    ASSERT_TRUE(runUntil([&] { return ad->state() == kVideoState; }, 5s));
    ASSERT_TRUE(runUntil([&] { return ad->state() == kEndCardState; }, 15s));
    EXPECT_EQ(seen.videoStarts, 2u);
    EXPECT_GE(seen.frames, 280u);  // the video played again
    EXPECT_TRUE(seen.hiddenDuringReplay);
    ASSERT_TRUE(runUntil([&] { return viewable().size() == 3; }, 10s));
    EXPECT_EQ(viewable(), (std::vector<std::string>{"true", "false", "true"}));
    const auto page = pageLines();
    EXPECT_EQ(std::count(page.begin(), page.end(), "fireReadyEvent 2.6.1.1 iOS"), 1);

    // Close, pressed twice: one continue, and the play ends.
    auto close = cardButton(41);
    ASSERT_TRUE(close && close->button());
    close->button()->send(pf::ControlEvent::touchUpInside);
    close->button()->send(pf::ControlEvent::touchUpInside);
    EXPECT_EQ(count("performAction continue with type command"), 1u);
    ASSERT_TRUE(runUntil([&] { return !card->isPrepared(); }, 5s));
    ASSERT_TRUE(runUntil([&] { return !tracked("continue").empty(); }, 10s));
    const auto continued = tracked("continue");
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_TRUE(continued[0].value("html5_endcard_loading_finished", false));
    EXPECT_GT(continued[0].value("html5_endcard_loading_time", 0.0), 0.0);
    EXPECT_LT(continued[0].value("html5_endcard_loading_time", 9.0), 6.0);  // loaded during the video
    EXPECT_FALSE(continued[0].value("html5_endcard_loading_timeout", true));
}
