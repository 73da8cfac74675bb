#pragma once
// The app's window on GTK 3: the platform's window shown to a person. One
// GtkOverlay holds, from the bottom up:
//   1. the movie player's picture (a GStreamer GTK sink's widget), placed and
//      scaled by the player view's frame;
//   2. the web view (GtkWebView), placed by its own frame, its page transparent
//      where the page draws nothing, so the picture shows through;
//   3. top layers (addTopLayer), each filling the window: the slot for a widget
//      that draws the platform view tree (labels, buttons, indicators) and takes
//      pointer input over the page;
//   4. web views that a button of the tree holds (a label the engine draws over
//      the button's pictures);
//   5. modal layers (addModalLayer): alerts.
// A placed widget shows while its view is in the window's tree, not hidden and
// not faded out, with its view's opacity; it lets the pointer through to the
// layers below while its view takes no touches or does not show. A layer goes
// when its widget leaves the overlay, whoever takes it out. A web view out
// of sight stays placed, invisible, so that its page lays out at its size.
// Frames are read from the platform view tree in the root view's space and scaled
// to the window's size; the window follows frame changes on the next turn of its
// layout timer (every 40 ms on the main run loop).
//
// Main thread only: GTK and everything here belong to the thread that called
// startGtk.
#include "platform/geometry.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/run_loop.hpp"
#include "platform/view.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velquor {
namespace platform {

class GtkWebView;
class LoopTurnWatch;

// Starts GTK on the calling thread, which becomes the main thread, and lets
// `mainLoop` (bound to it) wait through GLib's default main context. Answers
// false, with the reason in `why`, when there is no display.
bool startGtk(RunLoop& mainLoop, std::string* why);

struct AppWindowOptions {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    std::string title = "vqplayer";
};

// Where `view` lies in the space of `root` (an ancestor, or the top of its tree).
Rect frameIn(const View& view, const View* root);

class AppWindow {
public:
    AppWindow(std::shared_ptr<RunLoop> mainLoop, AppWindowOptions options);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // The view whose bounds the window shows (the platform window's view).
    void setRoot(std::shared_ptr<View> root);
    // The picture: `widget` (e.g. a gtksink's "widget") placed by `placedBy`'s
    // frame; a later call replaces the earlier widget. `keepAspect` tells whether
    // the picture keeps its aspect ratio inside the frame, `showing` whether
    // there is a picture to show (a stopped player's last frame is not shown);
    // both are read with the frames.
    void setVideo(GtkWidget* widget, std::weak_ptr<View> placedBy, std::function<bool()> keepAspect = nullptr,
                  std::function<bool()> showing = nullptr);
    void setWebView(const std::shared_ptr<GtkWebView>& webView);
    // A widget over the web view, filling the window. Later layers lie above
    // earlier ones. A pass-through layer draws but lets pointer input reach the
    // page below it.
    void addTopLayer(GtkWidget* widget, bool passThrough = false);
    // A widget over every other layer (a modal alert), filling the window.
    void addModalLayer(GtkWidget* widget);

    void show();
    // Called when the person closes the window.
    std::function<void()> onClose;

    GtkWidget* widget() const { return window_.get(); }
    // The window's content size now.
    Size size() const;
    // The window's pixels as the display shows them, as PNG bytes; nothing while
    // the window is not on screen.
    std::optional<std::string> snapshot() const;
    // Moves every layer to its view's frame now (done at the main loop's next
    // turn whenever a frame, the window's size or a layer's presence changed).
    void layout();

    struct Layer;
    struct Signals;
    struct Presence;

private:
    void stack();
    // Follows the placing view's opacity, touchability and holder; answers
    // whether the layer changed its place in the stack.
    bool follow(Layer& layer, const Presence& presence);
    // Everything layout() reads, as one fingerprint.
    std::size_t layoutLook() const;

    std::shared_ptr<RunLoop> loop_;
    AppWindowOptions options_;
    GRef<GtkWidget> window_;
    GtkWidget* overlay_ = nullptr;
    std::shared_ptr<View> root_;
    std::vector<std::unique_ptr<Layer>> layers_;  // bottom first
    std::unique_ptr<LoopTurnWatch> layoutWatch_;
    std::size_t laidOutLook_ = 0;
};

}  // namespace platform
}  // namespace velquor
