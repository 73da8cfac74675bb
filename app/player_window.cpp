/*
 * Connects the platform application to a GTK window. configure installs makers so that the
 * application's web views and movie players come from this object. open starts GTK, then builds
 * the window, the canvas over the root view, and the sheet and alert layers, and ties closing the
 * window to termination. makeWebView falls back to the headless web view when no window was
 * opened. makePlayer builds a GStreamer player whose video widget is handed to the window, with
 * predicates that read the player through a shared pointer.
 */
#include "app/player_window.hpp"

#include "platform/gst_movie_player.hpp"
#include "platform/log.hpp"
#include "platform/thread_check.hpp"
#include <gtk/gtk.h>

namespace velquor {
namespace app {

namespace {

// The GStreamer player that tells the window's picture layer when it went.
class WindowPlayer : public platform::GstMoviePlayer {
public:
    using GstMoviePlayer::GstMoviePlayer;
    ~WindowPlayer() override {
        // Clears the pointer that the window's predicates read, so once the player is gone they
        // answer false instead of touching it.
        if (self) *self = nullptr;
    }
    std::shared_ptr<platform::MoviePlayer*> self;
};

// The canvas fills the window: the platform window's view and the screen in it
// follow its size. A new size is the desktop's rotation: the app hears it as an
// orientation change and lays the picture out again.
void onCanvasResized(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    auto& app = *static_cast<platform::Application*>(data);
    // Allocations 1 pixel or less on either side are not passed on.
    if (allocation->width <= 1 || allocation->height <= 1) return;
    app.window().resize(platform::Size{double(allocation->width), double(allocation->height)});
}

}  // namespace

PlayerWindow::PlayerWindow(PlayerWindowOptions options) : options_(std::move(options)) {}

PlayerWindow::~PlayerWindow() {
    // The layers go first. Then the size handler, whose data is the application, is disconnected.
    // The canvas goes last.
    sheetLayer_.reset();
    alertLayer_.reset();
    if (canvas_ && resizeHandler_) g_signal_handler_disconnect(canvas_->widget(), resizeHandler_);
    canvas_.reset();
}

void PlayerWindow::configure(platform::ApplicationConfig& config) {
    config.device.screenSize = platform::Size{double(options_.window.width), double(options_.window.height)};
    // The makers capture this, so the PlayerWindow must outlive the application's use of them.
    config.webViewMaker = [this](platform::Application& app) { return makeWebView(app); };
    config.moviePlayerMaker = [this](platform::Application& app) { return makePlayer(app); };
}

bool PlayerWindow::open(platform::Application& app, std::string* why) {
    VQ_REQUIRE_MAIN_THREAD();
    // Nothing is made when GTK cannot start; why then holds the reason.
    if (!platform::startGtk(app.mainLoop(), why)) return false;
    engine_ = std::make_shared<platform::GtkWebEngine>();
    window_ = std::make_unique<platform::AppWindow>(app.mainLoopPtr(), options_.window);
    std::shared_ptr<platform::View> root = app.window().view();
    window_->setRoot(root);
    canvas_ = std::make_unique<platform::ViewCanvas>(root, app.clockPtr());
    window_->addTopLayer(canvas_->widget());
    // The overlay that holds the layers: swipes over the page reach the tree too.
    if (GtkWidget* overlay = gtk_widget_get_parent(canvas_->widget())) canvas_->observeSwipesOn(overlay);
    // The application is the handler's data, so it must outlive this connection; the destructor
    // disconnects it.
    resizeHandler_ = g_signal_connect(canvas_->widget(), "size-allocate", G_CALLBACK(onCanvasResized), &app);
    // Closing the window asks the application to terminate rather than exiting directly.
    window_->onClose = [&app] { app.requestTermination(); };
    window_->show();
    sheetLayer_ = std::make_unique<platform::GtkSheetLayer>(*window_);
    app.setSheetPresenter(sheetLayer_->presenter());
    alertLayer_ = std::make_unique<platform::GtkAlertLayer>(*window_, app.alerts(), app.mainLoopPtr());
    return true;
}

std::shared_ptr<platform::WebView> PlayerWindow::makeWebView(platform::Application& app) {
    VQ_REQUIRE_MAIN_THREAD();
    // window_ is null when open was not called, as in headless runs.
    if (!window_) {
        platform::log("[window] no window: the page loads on the headless web view");
        platform::WebContext context;
        context.loader = &app.urlLoader();
        context.loop = app.mainLoopPtr();
        context.userAgent = [&app] { return app.webUserAgent(); };
        return std::make_shared<platform::HeadlessWebView>(std::move(context));
    }
    // Every windowed web view shares the one engine_.
    auto web = std::make_shared<platform::GtkWebView>(engine_, app.mainLoopPtr(), [&app] { return app.webUserAgent(); });
    window_->setWebView(web);
    return web;
}

std::unique_ptr<platform::MoviePlayer> PlayerWindow::makePlayer(platform::Application& app) {
    VQ_REQUIRE_MAIN_THREAD();
    platform::GstPlayerOptions options;
    options.videoSink = "gtksink";
    options.audioSink = options_.sound ? "autoaudiosink" : "fakesink";
    // These shared boxes are filled only after the player exists, because the sink's callback is
    // built before the player is.
    auto view = std::make_shared<std::weak_ptr<platform::View>>();
    auto fitting = std::make_shared<platform::MoviePlayer*>(nullptr);
    platform::AppWindow* window = window_.get();
    options.videoSinkMade = [window, view, fitting](GstElement* sink) {
        if (!window) return;
        GtkWidget* widget = nullptr;
        g_object_get(G_OBJECT(sink), "widget", &widget, nullptr);
        // g_object_get hands back a reference; adoptGRef takes it over so it is released.
        auto held = platform::adoptGRef(widget);
        if (!held) return;
        window->setVideo(
            widget, *view,
            [fitting] { return *fitting && (*fitting)->fitting() == platform::Fitting::aspectFit; },
            [fitting] { return *fitting && (*fitting)->playerState() != platform::PlayerState::stopped; });
    };
    auto player = std::make_unique<WindowPlayer>(app.notifications(), app.mainLoopPtr(), options);
    *view = player->view();
    *fitting = player.get();
    // The player holds the box, so its destructor can null it.
    player->self = fitting;
    return player;
}

}  // namespace app
}  // namespace velquor
