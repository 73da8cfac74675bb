#pragma once
// An application whose web views run on the real browser engine, with an ad
// core prepared on it: the start shared by the window tests of the ad's web
// elements (the in-app browser, the HTML5 end card). Main thread.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad_presentation.hpp"
#include "platform/application.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/log_listener.hpp"
#include "support/adserver_process.hpp"
#include "support/files.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vqtest {

// Fills `engine`, `app` and `core` (the test fixture's members, so they go in
// the fixture's order) on a device with the given facts, and registers
// "mygame" as an installed app's scheme. The ad server is a dead loopback
// port unless `settings` names one. The application runs on `clock`
// (null: the system clock), the core with `settings`; `configure`, when given,
// adjusts the application's settings before it is made. Answers what kept GTK
// from starting, or "" when all is up.
inline std::string startEngineAdCore(const std::filesystem::path& home, const std::filesystem::path& bundle,
                                     std::shared_ptr<velquor::platform::GtkWebEngine>& engine,
                                     std::unique_ptr<velquor::platform::Application>& app,
                                     std::unique_ptr<velquor::ads::ZLVCore>& core,
                                     std::shared_ptr<velquor::platform::Clock> clock = nullptr,
                                     velquor::ads::ZLVCoreSettings settings = {},
                                     const velquor::platform::DeviceFacts& facts = {},
                                     const std::function<void(velquor::platform::ApplicationConfig&)>& configure = nullptr) {
    namespace pf = velquor::platform;
    writeFile(bundle / "Info.json",
              nlohmann::json{{"CFBundleName", "vqplayer"},
                             {"CFBundleShortVersionString", "1.0"},
                             {"zelvaro_serverURL", "http://127.0.0.1:9/zlv"}}
                  .dump());
    pf::ApplicationConfig config;
    config.home = home;
    config.bundleDir = bundle;
    config.clock = std::move(clock);
    config.device = facts;
    config.webViewMaker = [&engine](pf::Application& a) -> std::shared_ptr<pf::WebView> {
        pf::Application* owner = &a;
        return std::make_shared<pf::GtkWebView>(engine, a.mainLoopPtr(), [owner] { return owner->webUserAgent(); });
    };
    if (configure) configure(config);
    app = std::make_unique<pf::Application>(config);
    std::string why;
    if (!pf::startGtk(app->mainLoop(), &why)) return why.empty() ? "GTK did not start" : why;
    engine = std::make_shared<pf::GtkWebEngine>();
    app->registerInstalledScheme("mygame");
    core = std::make_unique<velquor::ads::ZLVCore>(*app, velquor::ads::withPresentation(std::move(settings)));
    app->mainLoop().runPending();
    core->prepare(nlohmann::json::object());
    core->context().setInternalLogging(true);
    return "";
}

// The in-app browser's bar: its five buttons, each handing its own action.
inline nlohmann::json browserBar() {
    nlohmann::json bar = nlohmann::json::object();
    for (const char* key : {"back", "forward", "stop", "reload", "close"})
        bar[key] = {{"width", 80}, {"height", 32}, {"scale", 1},
                    {"click_action", std::string("browser_") + key}, {"click_action_type", "command"}};
    return bar;
}

// The browser's pages at the ad server stand-in. "/p1" links to "/p2", to an
// installed app (`appLink`), to a scheme no app opens and to a device file;
// "/p2" is a plain page; "/slow" trickles a long page a few bytes a second, so
// it never ends within a test; "/cut" promises a long page and resets the
// connection after its first bytes.
inline void addBrowserPages(const AdServerProcess& server, const std::string& appLink) {
    const nlohmann::json html = {{"Content-Type", "text/html"}};
    auto page = [](const std::string& body) { return "<html><body>" + body + "</body></html>"; };
    server.addRule({{"path", "/p1"},
                    {"headers", html},
                    {"body", page("<a id='next' href='/p2'>next</a><a id='more' href='#more'>more</a><a id='app' href='" + appLink +
                                  "'>app</a><a id='none' href='zzz:x'>none</a>"
                                  "<a id='file' href='file:///etc/hostname'>file</a>")}});
    server.addRule({{"path", "/p2"}, {"headers", html}, {"body", page("<p id='two'>two</p>")}});
    const std::string longPage = "<html><body><p>trickle" + std::string(100000, ' ');
    server.addRule({{"path", "/slow"}, {"headers", html}, {"body", longPage}, {"trickle", {{"bytes", 8}, {"every", 1}}}});
    server.addRule({{"path", "/cut"}, {"headers", html}, {"body", longPage}, {"reset_after", 18}});
}

// The browser's line for a load that failed (the address follows it).
inline const char* const kBrowserFailedLine =
    "In-App Webview failed to open the last issued URL, which was built from the string: ";

// A test on the engine with an ad core: its folders, the log lines written
// during the test, and the engine, application and core in the order they go.
struct EngineAdTest : ::testing::Test {
    TempDir home{"vqengine-home"};
    TempDir bundle{"vqengine-bundle"};
    std::mutex linesLock;
    std::vector<std::string> lines;
    velquor::platform::LogListener listener{[this](const std::string& text) {
        std::lock_guard<std::mutex> guard(linesLock);
        lines.push_back(text);
    }};
    std::shared_ptr<velquor::platform::GtkWebEngine> engine;
    std::unique_ptr<velquor::platform::Application> app;
    std::unique_ptr<velquor::ads::ZLVCore> core;

    // startEngineAdCore on this test's members.
    std::string start(std::shared_ptr<velquor::platform::Clock> clock = nullptr,
                      velquor::ads::ZLVCoreSettings settings = {},
                      const velquor::platform::DeviceFacts& facts = {},
                      const std::function<void(velquor::platform::ApplicationConfig&)>& configure = nullptr) {
        return startEngineAdCore(home.path(), bundle.path(), engine, app, core, std::move(clock),
                                 std::move(settings), facts, configure);
    }
    // Runs the main loop, turning at least every 20 ms, until `cond` or `limit`
    // (scaled by the tests' time budget).
    bool runUntil(const std::function<bool()>& cond,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
        namespace pf = velquor::platform;
        auto tick = app->mainLoop().schedule(pf::seconds(0.02), pf::seconds(0.02), [](pf::Timer&) {});
        bool met = app->mainLoop().runUntil(cond, vqtest::patience(limit));
        tick->cancel();
        return met;
    }
    // How many log lines hold `text`.
    std::size_t count(const std::string& text) {
        std::lock_guard<std::mutex> guard(linesLock);
        std::size_t n = 0;
        for (const auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

}  // namespace vqtest
