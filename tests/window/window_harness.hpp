#pragma once
// The app in a real window for tests: GTK and the browser engine on a virtual
// display (each test runs on one of its own: tests/support/isolated --display), the GStreamer
// player drawing into the window, the pages of tests/window/pages served on
// loopback by examples/serve.py as the middleware, a temporary home and the
// system clock. Main thread only.
#include "app/player_window.hpp"
#include "app/proxy_control.hpp"
#include "app/vq_app_delegate.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/application.hpp"

#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <chrono>
#include <memory>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vqtest {

// The proxy's control functions doing nothing: no proxy on port 8081.
class SilentProxy : public velquor::app::ProxyControl {
public:
    void start() override {}
    void stop() override {}
    void prepare(const std::string&) override {}
    void stopPrepare(const std::string&) override {}
    void removePrepare(const std::string&) override {}
    void setIgnoreQuerys(const std::string&) override {}
    std::string ignoreQuerys() override { return "[]"; }
    std::string prepareState() override { return "{}"; }
};

// examples/serve.py over a folder; `settings` ("KEY=VALUE") are its /config.json.
class PageServer {
public:
    explicit PageServer(const std::string& root, const std::string& page,
                        const std::vector<std::string>& settings = {});
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    ChildProcess process_;
    int port_ = 0;
};

struct WindowApp {
    TempHome home;
    TempDir bundle{"vqbundle"};
    StderrGuard stderrGuard;
    SilentProxy silent;
    velquor::app::ProxyControl* proxy = &silent;
    velquor::app::PlayerWindowOptions options;
    std::unique_ptr<velquor::app::PlayerWindow> window;
    std::unique_ptr<velquor::platform::Application> app;
    std::shared_ptr<velquor::app::VQViewController> screen;
    // Set before start(): keys added to the bundle's Info.json; the screen's ad
    // bridge (none: the app library's stand-in); the maker of the ads' clip players.
    nlohmann::json extraInfo = nlohmann::json::object();
    velquor::app::VQViewController::AdBridgeMaker adBridgeMaker;
    std::function<std::shared_ptr<velquor::platform::ClipPlayer>(velquor::platform::Application&)> clipPlayerMaker;

    WindowApp();
    ~WindowApp();
    // Launches the app with `middleware` as the bundle's "Middleware" and makes
    // it active; false when no window could be opened.
    bool start(const std::string& middleware);

    // Runs the main loop until cond holds or `limit` of real time passed; limits
    // and spans here are scaled by the tests' time budget (time_budget.hpp).
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Runs the main loop for `span` of real time.
    void runFor(std::chrono::milliseconds span);
    // The page's answer to a script (blocking evaluation).
    std::string eval(const std::string& script);
    // Waits until the page's script evaluates to "true".
    bool waitForPage(const std::string& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string consoleLog() const;
    // The window's pixels once they show two frames after now.
    std::optional<std::string> snapshot();
};

// A loopback port nobody listens at (it was free a moment ago). Not port 1:
// the engine refuses restricted ports before it tries them.
int closedPort();

// Folder of the test pages.
std::string pagesDir();

// Pixels of a PNG image (RGB, 8 bits), read back with GDK.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    static std::optional<Picture> fromPng(const std::string& png);
    // r, g, b of the pixel at (x, y).
    std::array<int, 3> at(int x, int y) const;
};

// The window's pixels (WindowApp::snapshot) as a picture; a snapshot that did
// not come or did not read is a test failure, and gives an empty picture.
Picture windowPicture(WindowApp& w);

// How many distinct colours (in steps of 32) a picture holds in a box: a test
// pattern shows many, a flat page or a frozen corner few.
std::size_t coloursIn(const Picture& p, int x0, int y0, int x1, int y1);

}  // namespace vqtest
