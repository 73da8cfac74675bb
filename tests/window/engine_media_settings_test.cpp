// The web view's media settings on the browser engine: a page's video starts
// without a gesture of the user only when the settings allow it (the in-app
// browser allows it, a web view's default does not).
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"

#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace velquor::platform;
using namespace std::chrono_literals;

namespace {

// The page's own script starts the video as it loads (a script the app runs
// counts as the user's gesture, so the page must start it itself).
const char* const kPage = "<html><body><video id='v' src='/v.mp4' playsinline></video><script>"
                          "window.r = 'pending'; document.getElementById('v').play().then("
                          "function () { window.r = 'played'; }, function (e) { window.r = e.name; });"
                          "</script></body></html>";

struct Loads : WebViewDelegate {
    int finished = 0;
    void loadFinished(WebView&) override { ++finished; }
};

struct EngineMediaSettings : ::testing::Test {
    vqtest::TempDir media{"vqmedia-settings"};
    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<SystemClock>());
    std::shared_ptr<GtkWebEngine> engine;
    std::shared_ptr<GtkWebView> web;
    std::unique_ptr<AppWindow> window;
    Loads loads;
    std::string clip;  // the video file's bytes
    // The page and its video, over HTTP.
    vqtest::LoopbackServer server{[this](const vqtest::LoopbackRequest& r) {
        if (r.target == "/v.mp4") return vqtest::rawReply(vqtest::makeReply(200, clip, {"Content-Type: video/mp4"}));
        return vqtest::rawReply(vqtest::makeReply(
            200, kPage,
            {"Content-Type: text/html"}));
    }};

    void SetUp() override {
        loop->bindToCurrentThread();
        std::string why;
        ASSERT_TRUE(startGtk(*loop, &why)) << why;
        engine = std::make_shared<GtkWebEngine>();
        web = std::make_shared<GtkWebView>(engine, loop, [] { return std::string("media-test/1"); });
        web->setDelegate(&loads);
        // The engine starts a page's media only while the page is in a window.
        window = std::make_unique<AppWindow>(loop, AppWindowOptions{320, 200, false, "media"});
        window->setWebView(web);
        window->show();
        // One second of picture and sound.
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi "
                                "-i sine=frequency=440:sample_rate=44100 -t 1 -pix_fmt yuv420p -c:v libx264 "
                                "-c:a aac -movflags +faststart '" + (media.path() / "v.mp4").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(media.path() / "v.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), {});
    }
    void TearDown() override {
        if (web) web->setDelegate(nullptr);
    }
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
        auto tick = loop->schedule(seconds(0.02), seconds(0.02), [](Timer&) {});
        bool met = loop->runUntil(cond, vqtest::patience(limit));
        tick->cancel();
        return met;
    }
    // How the page's play() without a gesture ends: "played" or the error's name.
    std::string playWithoutGesture() {
        const int before = loads.finished;
        web->load(server.baseUrl() + "/page");
        if (!runUntil([&] { return loads.finished > before && !web->loadInProgress(); })) return "not loaded";
        std::string result = "pending";
        runUntil([&] {
            result = web->evaluateScript("window.r");
            return result != "pending";
        }, 10s);
        return result;
    }
};

}  // namespace

TEST_F(EngineMediaSettings, VideoStartsWithoutAGestureOnlyWhenAllowed) {
    EXPECT_EQ(playWithoutGesture(), "NotAllowedError");  // the default asks for a gesture
    web->settings.mediaPlaybackNeedsUserAction = false;
    web->settings.inlineMediaPlayback = true;
    EXPECT_EQ(playWithoutGesture(), "played");
    web->settings.mediaPlaybackNeedsUserAction = true;
    EXPECT_EQ(playWithoutGesture(), "NotAllowedError");
}
