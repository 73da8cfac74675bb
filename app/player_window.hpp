#pragma once
// The app in a window: web views on the browser engine, the movie player's
// picture in a GTK video sink under the page, both placed by the platform view
// tree. Set up in two steps around the application's construction:
//
//   PlayerWindow window(options);
//   window.configure(config);            // makers of web views and players
//   platform::Application app(config);
//   if (!window.open(app, &why)) ...     // starts GTK; false without a display
//
// Main thread only (the thread that makes the application and runs it).
#include "platform/application.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"

#include <memory>
#include <string>

namespace velquor {
namespace app {

struct PlayerWindowOptions {
    platform::AppWindowOptions window;
    // Sound through the system's audio output; without it the sound goes to a
    // sink that keeps to the clock and plays nothing.
    bool sound = false;
};

class PlayerWindow {
public:
    explicit PlayerWindow(PlayerWindowOptions options);
    ~PlayerWindow();
    PlayerWindow(const PlayerWindow&) = delete;
    PlayerWindow& operator=(const PlayerWindow&) = delete;

    // The makers of web views and movie players, and a screen of the window's size.
    void configure(platform::ApplicationConfig& config);
    // Starts GTK, makes the window over the application's window and shows it.
    bool open(platform::Application& app, std::string* why);

    platform::AppWindow* window() const { return window_.get(); }

private:
    std::shared_ptr<platform::WebView> makeWebView(platform::Application& app);
    std::unique_ptr<platform::MoviePlayer> makePlayer(platform::Application& app);

    PlayerWindowOptions options_;
    std::shared_ptr<platform::GtkWebEngine> engine_;
    std::unique_ptr<platform::AppWindow> window_;
};

}  // namespace app
}  // namespace velquor
