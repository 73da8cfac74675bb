#include "app/player_window.hpp"

#include "platform/gst_movie_player.hpp"
#include "platform/log.hpp"

#include <gtk/gtk.h>

namespace velquor {
namespace app {

namespace {

// The GStreamer player that tells the window's picture layer when it went.
class WindowPlayer : public platform::GstMoviePlayer {
public:
    using GstMoviePlayer::GstMoviePlayer;
    ~WindowPlayer() override {
        if (self) *self = nullptr;
    }
    std::shared_ptr<platform::MoviePlayer*> self;
};

}  // namespace

PlayerWindow::PlayerWindow(PlayerWindowOptions options) : options_(std::move(options)) {}

PlayerWindow::~PlayerWindow() = default;

void PlayerWindow::configure(platform::ApplicationConfig& config) {
    config.device.screenSize = platform::Size{double(options_.window.width), double(options_.window.height)};
    config.webViewMaker = [this](platform::Application& app) { return makeWebView(app); };
    config.moviePlayerMaker = [this](platform::Application& app) { return makePlayer(app); };
}

bool PlayerWindow::open(platform::Application& app, std::string* why) {
    if (!platform::startGtk(app.mainLoop(), why)) return false;
    engine_ = std::make_shared<platform::GtkWebEngine>();
    window_ = std::make_unique<platform::AppWindow>(app.mainLoopPtr(), options_.window);
    window_->setRoot(app.window().view());
    window_->onClose = [&app] { app.requestTermination(); };
    window_->show();
    return true;
}

std::shared_ptr<platform::WebView> PlayerWindow::makeWebView(platform::Application& app) {
    if (!window_) {
        platform::log("[window] no window: the page loads on the headless web view");
        platform::WebContext context;
        context.loader = &app.urlLoader();
        context.loop = app.mainLoopPtr();
        context.userAgent = [&app] { return app.webUserAgent(); };
        return std::make_shared<platform::HeadlessWebView>(std::move(context));
    }
    auto web = std::make_shared<platform::GtkWebView>(engine_, app.mainLoopPtr(), [&app] { return app.webUserAgent(); });
    window_->setWebView(web);
    return web;
}

std::unique_ptr<platform::MoviePlayer> PlayerWindow::makePlayer(platform::Application& app) {
    platform::GstPlayerOptions options;
    options.videoSink = "gtksink";
    options.audioSink = options_.sound ? "autoaudiosink" : "fakesink";
    auto view = std::make_shared<std::weak_ptr<platform::View>>();
    auto fitting = std::make_shared<platform::MoviePlayer*>(nullptr);
    platform::AppWindow* window = window_.get();
    options.videoSinkMade = [window, view, fitting](void* sink) {
        if (!window) return;
        GtkWidget* widget = nullptr;
        g_object_get(G_OBJECT(sink), "widget", &widget, nullptr);
        if (!widget) return;
        window->setVideo(widget, *view, [fitting] {
            return *fitting && (*fitting)->fitting() == platform::Fitting::aspectFit;
        });
        g_object_unref(widget);
    };
    auto player = std::make_unique<WindowPlayer>(app.notifications(), app.mainLoopPtr(), options);
    *view = player->view();
    *fitting = player.get();
    player->self = fitting;
    return player;
}

}  // namespace app
}  // namespace velquor
