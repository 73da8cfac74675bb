#pragma once
// A real MRAID creative for the HTML5 end card on the browser engine: its
// script (the card's asset 44) defines `zlv_bridge` as creatives' scripts do,
// sends one "mraid://" navigation at a time through a hidden frame (the next
// after nativeCallComplete()) and mirrors every call it receives as an
// "sdk-log:" line. Its page paints a known colour and runs a command list once
// ready. The fixture base starts the engine, the ad core and the card.
// Main thread.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/log_listener.hpp"

#include "support/files.hpp"
#include "support/time_budget.hpp"
#include "window/engine_ad_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vqtest {

namespace mraid_creative_detail {
namespace pf = velquor::platform;
namespace ads = velquor::ads;
using namespace std::chrono_literals;
}  // namespace mraid_creative_detail

using namespace mraid_creative_detail;

inline const char* const kBridgeScript = R"JS(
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
  b.fireSocialPostEvent = function (s, p) { log('fireSocialPostEvent ' + s + ' ' + p); };
  return b;
})();
)JS";

// Runs the command list after the ready event; paints a known colour.
inline std::string markup(const std::string& commands) {
    return R"HTML(<html><body style="margin:0;background:#ff0000">
<script src="mraid.js"></script>
<script>
window.onZlvReady = function () {)HTML" + commands + R"HTML(};
</script></body></html>)HTML";
}

inline nlohmann::json button(const std::string& action) {
    return {{"width", 40}, {"height", 40}, {"scale", 1}, {"click_action", action}, {"click_action_type", "command"}};
}

struct EngineCreativeBase : EngineAdTest {
    std::shared_ptr<ads::ZLVAd> ad;
    std::shared_ptr<ads::ZLVMRAIDCompanionAd> card;
    // Made by make(), once the app's main loop is bound to this thread.
    std::shared_ptr<pf::View> container;

    // The script run after the ready event; the test sets it before make().
    std::string commands;
    // Set before make() when needed: the application's clock (null: the
    // system's), the core's settings, members added to the "html5" block (an
    // address as "html5_tag", the load switches) and to the ad's dictionary
    // (a video), and the device's facts.
    std::shared_ptr<pf::Clock> clock;
    ads::ZLVCoreSettings coreSettings;
    nlohmann::json html5Extra = nlohmann::json::object();
    pf::DeviceFacts facts;
    // Adjusts the application's settings before make() makes it (optional).
    std::function<void(pf::ApplicationConfig&)> configure;
    nlohmann::json adExtra = nlohmann::json::object();

    void SetUp() override {}
    void make() {
        const std::string why = start(clock, coreSettings, facts, configure);
        ASSERT_TRUE(why.empty()) << why;
        container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1280, 720));
        nlohmann::json html5 = {{"enabled", true},
                                {"html5_tag", markup(commands)},
                                {"close", button("continue")},
                                {"replay", button("replay")},
                                {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "1"}}}};
        html5.update(html5Extra);
        nlohmann::json dict = {{"uuid", "ad-m"}, {"companion_ad", {{"enabled", true}, {"html5", html5}}}};
        dict.update(adExtra);
        ad = ads::ZLVAd::make(*core, dict);
        card = std::dynamic_pointer_cast<ads::ZLVMRAIDCompanionAd>(ad->getChild(ads::ZLVAd::kEndCardSlot));
        ASSERT_TRUE(card);
        auto path = card->getAsset(44)->contentPath();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << kBridgeScript;
    }
    void TearDown() override {
        // The play's end, posted by a close, and what it posts in turn.
        if (app) app->mainLoop().runUntil([] { return false; }, vqtest::patience(200ms));
        if (card) card->reset();
        card.reset();
        ad.reset();
        core.reset();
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
};

}  // namespace vqtest
