// A real MRAID creative in the HTML5 end card on the browser engine: its
// script (the card's asset 44) defines `zlv_bridge` as creatives' scripts do,
// sends one "mraid://" navigation at a time through a hidden frame (the next
// after nativeCallComplete()) and mirrors every call it receives as an
// "sdk-log:" line. The card loads the page, sends the ready sequence when shown
// and answers the page's commands.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/log_listener.hpp"

#include "support/files.hpp"
#include "window/engine_ad_core.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

const char* kBridgeScript = R"JS(
var zlv_bridge = (function () {
  var b = { queue: [], busy: false };
  function frame(src) {
    var f = document.createElement('iframe');
    f.style.display = 'none';
    f.src = src;
    document.documentElement.appendChild(f);
    setTimeout(function () { f.remove(); }, 2000);
  }
  function log(text) { frame('sdk-log:' + encodeURIComponent(text)); }
  function next() {
    if (b.busy || !b.queue.length) return;
    b.busy = true;
    frame('mraid://' + b.queue.shift());
  }
  b.command = function (c) { b.queue.push(c); next(); };
  b.nativeCallComplete = function () { log('nativeCallComplete'); b.busy = false; next(); };
  b.fireChangeEvent = function (e) { log('fireChangeEvent ' + JSON.stringify(e)); };
  b.setFeatures = function (f) { log('setFeatures ' + JSON.stringify(f)); };
  b.fireReadyEvent = function () {
    log('fireReadyEvent ' + b.zlv_version + ' ' + b.os_name);
    if (window.onZlvReady) window.onZlvReady();
  };
  b.fireAppPresenceEvent = function (h, p) { log('fireAppPresenceEvent ' + h + ' ' + p); };
  b.fireSocialPresenceEvent = function (s, p) { log('fireSocialPresenceEvent ' + s + ' ' + p); };
  return b;
})();
)JS";

// Runs the command list after the ready event; paints a known colour.
std::string markup(const std::string& commands) {
    return R"HTML(<html><body style="margin:0;background:#ff0000">
<script src="mraid.js"></script>
<script>
window.onZlvReady = function () {)HTML" + commands + R"HTML(};
</script></body></html>)HTML";
}

const char* kCommands = R"JS(
  zlv_bridge.command('check_app_presence?handle=' + encodeURIComponent("x'y\"\\"));
  zlv_bridge.command('check_app_presence?handle=mygame%3A%2F%2F');
  zlv_bridge.command('expand?url=u');
  zlv_bridge.command('vibrate');
  zlv_bridge.command('close');
)JS";

nlohmann::json button(const std::string& action) {
    return {{"width", 40}, {"height", 40}, {"scale", 1}, {"click_action", action}, {"click_action_type", "command"}};
}

struct EngineCreative : ::testing::Test {
    vqtest::TempDir home{"vqmraid-home"};
    vqtest::TempDir bundle{"vqmraid-bundle"};
    std::mutex linesLock;
    std::vector<std::string> lines;
    pf::LogListener listener{[this](const std::string& text) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.push_back(text);
    }};
    std::shared_ptr<pf::GtkWebEngine> engine;
    std::unique_ptr<pf::Application> app;
    std::unique_ptr<ads::ZLVCore> core;
    std::shared_ptr<ads::ZLVAd> ad;
    std::shared_ptr<ads::ZLVMRAIDCompanionAd> card;
    std::shared_ptr<pf::View> container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1280, 720));

    std::string commands = kCommands;

    void SetUp() override {}
    void make() {
        const std::string why = vqtest::startEngineAdCore(home.path(), bundle.path(), engine, app, core);
        ASSERT_TRUE(why.empty()) << why;
        nlohmann::json html5 = {{"enabled", true},
                                {"html5_tag", markup(commands)},
                                {"close", button("continue")},
                                {"replay", button("replay")},
                                {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "1"}}}};
        ad = ads::ZLVAd::make(*core, {{"uuid", "ad-m"}, {"companion_ad", {{"enabled", true}, {"html5", html5}}}});
        card = std::dynamic_pointer_cast<ads::ZLVMRAIDCompanionAd>(ad->getChild(36));
        ASSERT_TRUE(card);
        auto path = card->getAsset(44)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << kBridgeScript;
    }
    void TearDown() override {
        // The play's end, posted by a close, and what it posts in turn.
        if (app) app->mainLoop().runUntil([] { return false; }, 200ms);
        if (card) card->reset();
        card.reset();
        ad.reset();
        core.reset();
    }
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
        auto tick = app->mainLoop().schedule(pf::seconds(0.02), pf::seconds(0.02), [](pf::Timer&) {});
        bool met = app->mainLoop().runUntil(cond, limit);
        tick->cancel();
        return met;
    }
    // The page's log lines, in order.
    std::vector<std::string> pageLines() {
        static const std::string mark = "MRAID AD UNIT LOG: ";
        std::lock_guard<std::mutex> guard(linesLock);
        std::vector<std::string> out;
        for (const auto& line : lines) {
            auto at = line.find(mark);
            if (at != std::string::npos) out.push_back(line.substr(at + mark.size()));
        }
        return out;
    }
    std::size_t count(const std::string& text) {
        std::lock_guard<std::mutex> guard(linesLock);
        std::size_t n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

}  // namespace

TEST_F(EngineCreative, ReadySequenceThenCommandsOneAtATime) {
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    EXPECT_TRUE(card->mraid());
    EXPECT_TRUE(pageLines().empty());  // nothing runs on the page before the card shows
    ASSERT_TRUE(card->show(container.get()));

    ASSERT_TRUE(runUntil([&] { return count("performAction continue with type command") == 1; }));
    ASSERT_TRUE(runUntil([&] { return count("fireAppPresenceEvent mygame:// true") == 1; }, 5s));
    const auto page = pageLines();
    const std::vector<std::string> ready = {
        "setFeatures {\"tel\":false,\"sms\":false,\"calendar\":false,\"storePicture\":false,\"inlineVideo\":false,"
        "\"mail\":" + std::string(app->canSendMail() ? "true" : "false") + "}",
        "fireChangeEvent {\"screenSize\":{\"width\":1280,\"height\":720}}",
        "fireChangeEvent {\"sizeChange\":{\"width\":1280,\"height\":720}}",
        "fireChangeEvent {\"state\":\"default\"}",
        "fireReadyEvent 2.6.1.1 iOS",
        "fireChangeEvent {\"viewable\":true}",
    };
    ASSERT_GE(page.size(), ready.size());
    EXPECT_EQ(std::vector<std::string>(page.begin(), page.begin() + ready.size()), ready);
    // The handle came back whole, quotes and all, and nothing of it ran.
    EXPECT_EQ(count("fireAppPresenceEvent x'y\"\\ false"), 1u);
    EXPECT_EQ(count("MRAIDCommandExpand with url u"), 1u);
    // Each command waited for the completion of the one before.
    EXPECT_GE(std::count(page.begin(), page.end(), "nativeCallComplete"), 3);
    EXPECT_EQ(count("MRAID Command: "), 5u);
    EXPECT_EQ(app->headlessSounds().played(), std::vector<std::uint32_t>{pf::kVibrateSound});
}

TEST_F(EngineCreative, ScreenshotGoesToThePhotoAlbumWithThePagesColours) {
    commands = "zlv_bridge.command('save_screenshot');";
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    // The engine draws the page in a window of the display.
    pf::AppWindow window(app->mainLoopPtr(), pf::AppWindowOptions{320, 200, false, "mraid"});
    window.setWebView(std::dynamic_pointer_cast<pf::GtkWebView>(card->webView()));
    window.show();
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return !app->photoAlbum().pictures().empty(); }));
    const auto png = app->photoAlbum().pictures().front();
    // ffmpeg reads the picture's middle pixel.
    const std::string out = (home.path() / "pixel.rgb").string();
    const std::string cmd = "ffmpeg -v error -y -i '" + png.string() +
                            "' -vf 'crop=1:1:iw/2:ih/2' -f rawvideo -pix_fmt rgb24 '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    std::string rgb((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_GE(static_cast<unsigned char>(rgb[0]), 240);
    EXPECT_LE(static_cast<unsigned char>(rgb[1]), 15);
    EXPECT_LE(static_cast<unsigned char>(rgb[2]), 15);
}
