/*
 * Builds the app under test on the headless platform and drives it the way the page does. make()
 * writes the bundle's Info.json and builds the Application from the harness's fields. start() adds
 * launch, takes the root screen and does the first activation. page(), settle() and playerEvents()
 * work through the screen's headless web view: page() returns the scripts one navigation produced,
 * settle() spins the main loop until loading stops, and playerEvents() parses player callbacks out
 * of the evaluated scripts. Tests that need steps between making and launching call make() and
 * then repeat start()'s steps themselves.
 */
#include "app_harness.hpp"
#include "support/files.hpp"
#include "support/time_budget.hpp"

#include <stdexcept>

namespace vqtest {

using namespace velquor;

// Port 9 on loopback is an address where nothing is expected to listen, so ad requests fail
// quickly on this machine.
const char* const kDeadAdServer = "http://127.0.0.1:9/zlv";

nlohmann::json AppHarness::info(const std::string& middleware) {
    // Tests read back the appID and the two zones, and they override single keys on the returned
    // object before making the app.
    return {{"Middleware", middleware},
            {"CFBundleShortVersionString", "3.1"},
            {"CFBundleName", "vqplayer"},
            {"zelvaro_appID", "app-1"},
            {"zelvaro_zoneIDs", "z1;z2"},
            {"zelvaro_serverURL", kDeadAdServer}};
}

void AppHarness::make(const nlohmann::json& info, platform::DeviceFacts facts) {
    // The Application is built from bundleDir, so Info.json must exist before it is constructed.
    writeFile(bundle.path() / "Info.json", info.dump());
    platform::ApplicationConfig config;
    config.bundleDir = bundle.path();
    // With systemClock set, config.clock keeps the default of the platform's configuration.
    if (!systemClock) config.clock = clock;
    config.device = facts;
    config.moviePlayerMaker = playerMaker;
    config.mailUserAction = mailAction;
    app = std::make_unique<platform::Application>(config);
    // Both the delegate and the screen take *proxy, so a test that wants another proxy control
    // must set `proxy` before make(). The screen maker captures this and reads adBridgeMaker only
    // when the app builds its root controller.
    delegate = std::make_shared<app::VQAppDelegate>(*proxy);
    app->setDelegate(delegate);
    app->setRootControllerMaker([this](platform::Application& a) {
        return std::make_shared<app::VQViewController>(a, *proxy, adBridgeMaker);
    });
}

void AppHarness::start(const nlohmann::json& info, platform::DeviceFacts facts) {
    make(info, facts);
    app->launch();
    // The screen is null if the root controller is not a VQViewController.
    screen = std::dynamic_pointer_cast<app::VQViewController>(app->window().rootController());
    app->becomeActive();
}

std::vector<std::string> AppHarness::page(const std::string& address) {
    // Scripts are counted before navigating, so the result holds only the scripts evaluated during
    // this navigation. This relies on navigate() handling a bridge address before it returns.
    size_t before = web().evaluatedScripts().size();
    web().navigate(address);
    const auto& all = web().evaluatedScripts();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
}

bool AppHarness::settle(std::chrono::milliseconds limit) {
    // Returns false if a load is still running when the limit is reached.
    return app->mainLoop().runUntil([&] { return !web().loadInProgress(); }, patience(limit));
}

std::vector<std::string> AppHarness::playerEvents(const std::string& function) {
    std::vector<std::string> events;
    const std::string head = function + "('player','";
    for (const auto& script : web().evaluatedScripts()) {
        // For example, "onPlayer('player','buffering',0)" gives the name "buffering", which runs
        // up to "',", and the value "0", which runs from after "'," to just before the final ')',
        // joined as "buffering:0". Scripts with another head, without a final ')' or without "',"
        // are skipped.
        if (script.compare(0, head.size(), head) != 0 || script.back() != ')') continue;
        auto nameEnd = script.find("',", head.size());
        if (nameEnd == std::string::npos) continue;
        events.push_back(script.substr(head.size(), nameEnd - head.size()) + ":" +
                         script.substr(nameEnd + 2, script.size() - nameEnd - 3));
    }
    return events;
}

platform::ScriptedMoviePlayer& AppHarness::player() {
    auto* scripted = dynamic_cast<platform::ScriptedMoviePlayer*>(screen->moviePlayer());
    // Throws std::logic_error when the screen's player is not the scripted one, which fails the
    // calling test.
    if (!scripted) throw std::logic_error("the movie player is not the scripted one");
    return *scripted;
}

std::string AppHarness::consoleLog() const {
    // The console log file under the temporary home's Documents folder.
    return readAll(home.path() / "Documents" / "console.log");
}

}  // namespace vqtest
