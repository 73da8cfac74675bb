#pragma once
// The app on the headless platform for tests: a temporary home, a bundle whose
// middleware is the stand-in server, a manual clock (or the system clock), a
// recording stand-in for the proxy's control functions, and the scripted movie
// player unless a test gives a maker of another.
#include "app/proxy_control.hpp"
#include "app/vq_app_delegate.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/application.hpp"
#include "support/files.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vqtest {

// An ad server address where nothing listens (loopback, port 9).
extern const char* const kDeadAdServer;

class RecordingProxy : public velquor::app::ProxyControl {
public:
    std::vector<std::string> calls;
    std::string ignore = "[\n    \"token\",\n    \"e\"\n]\n";
    std::string state = "{\n    \"0f3a\": {\n        \"state\": \"3\"\n    }\n}\n";

    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void prepare(const std::string& link) override { calls.push_back("prepare " + link); }
    void stopPrepare(const std::string& name) override { calls.push_back("stopPrepare " + name); }
    void removePrepare(const std::string& name) override { calls.push_back("removePrepare " + name); }
    void setIgnoreQuerys(const std::string& json) override { calls.push_back("setIgnoreQuerys " + json); }
    std::string ignoreQuerys() override { return ignore; }
    std::string prepareState() override { return state; }
};

struct AppHarness {
    TempHome home;
    TempDir bundle{"vqbundle"};
    StderrGuard stderrGuard;  // launch sends standard error into the console log
    std::shared_ptr<velquor::platform::ManualClock> clock =
        std::make_shared<velquor::platform::ManualClock>();
    velquor::app::ProxyControl* proxy = &recording;
    RecordingProxy recording;
    // Set before make(): the system clock in place of the manual one, the maker of
    // the movie player, what the headless user does with the mail composer.
    bool systemClock = false;
    std::function<std::unique_ptr<velquor::platform::MoviePlayer>(velquor::platform::Application&)> playerMaker;
    velquor::platform::MailUserAction mailAction = velquor::platform::MailUserAction::send;
    // The screen's ad bridge; none: the app library's stand-in (no ads).
    velquor::app::VQViewController::AdBridgeMaker adBridgeMaker;
    std::unique_ptr<velquor::platform::Application> app;
    std::shared_ptr<velquor::app::VQAppDelegate> delegate;
    std::shared_ptr<velquor::app::VQViewController> screen;

    // Writes the bundle's Info.json, then makes the application.
    void make(const nlohmann::json& info, velquor::platform::DeviceFacts facts = {});
    // make(), launch and first activation.
    void start(const nlohmann::json& info, velquor::platform::DeviceFacts facts = {});
    // Info.json for a middleware host. Its zones' ad server is a dead loopback
    // port, so that no test reaches the default ad server.
    static nlohmann::json info(const std::string& middleware);

    // The headless web view (the harness never makes another).
    velquor::platform::HeadlessWebView& web() {
        return dynamic_cast<velquor::platform::HeadlessWebView&>(*screen->mWebView());
    }
    // The scripted movie player (fails the test when another is in use).
    velquor::platform::ScriptedMoviePlayer& player();
    // Plays the page: navigates to a bridge address; answers the scripts that the
    // navigation made the app evaluate.
    std::vector<std::string> page(const std::string& address);
    // The player events that reached the page function `function`, oldest first,
    // as "name:value".
    std::vector<std::string> playerEvents(const std::string& function = "onPlayer");
    // Runs the main loop until the web view has no load going (real time limit).
    bool settle(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    std::string consoleLog() const;
};

}  // namespace vqtest
