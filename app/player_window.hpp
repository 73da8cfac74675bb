#pragma once
// The app in a window: web views on the browser engine, the movie player's
// picture in a GTK video sink under the page, both placed by the platform view
// tree, and the tree's own views (the activity wheel, the subtitles, the route
// button) drawn by a view canvas over the page: the pointer reaches the canvas
// only over the tree's touchable areas, the page everywhere else. The platform
// window's view is kept at the window's size; a new size reaches the app as a
// rotation (platform::Window::resize). Set up in two steps around the
// application's construction:
//
//   PlayerWindow window(options);
//   window.configure(config);            // makers of web views and players
//   platform::Application app(config);
//   if (!window.open(app, &why)) ...     // starts GTK; false without a display
//
// Main thread only (the thread that makes the application and runs it).
#include "platform/application.hpp"
#include "platform/gtk_alert_layer.hpp"
#include "platform/gtk_sheet_layer.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/view_canvas.hpp"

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
    platform::ViewCanvas* canvas() const { return canvas_.get(); }
    platform::GtkAlertLayer* alertLayer() const { return alertLayer_.get(); }
    platform::GtkSheetLayer* sheetLayer() const { return sheetLayer_.get(); }

private:
    std::shared_ptr<platform::WebView> makeWebView(platform::Application& app);
    std::unique_ptr<platform::MoviePlayer> makePlayer(platform::Application& app);

    PlayerWindowOptions options_;
    std::shared_ptr<platform::GtkWebEngine> engine_;
    std::unique_ptr<platform::AppWindow> window_;
    // Declared after the window: it goes first, while the overlay it watches lives.
    std::unique_ptr<platform::ViewCanvas> canvas_;
    // The alerts the app shows, drawn over everything.
    std::unique_ptr<platform::GtkAlertLayer> alertLayer_;
    // The mail and text composers the app presents, for a person to fill in.
    std::unique_ptr<platform::GtkSheetLayer> sheetLayer_;
    unsigned long resizeHandler_ = 0;
};

}  // namespace app
}  // namespace velquor
