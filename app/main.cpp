// vqplayer: the app.
//   vqplayer --bundle DIR [--fullscreen] [--size WIDTHxHEIGHT] [--sound] [--headless]
// DIR holds "Info.json" with the app's settings ("Middleware", ...). The app
// launches (console log in $HOME/Documents), loads the middleware page, becomes
// active (which starts the streaming proxy on 127.0.0.1:8081) and runs until
// SIGINT or SIGTERM or until its window is closed, when it terminates as the
// application would and exits 0.
//
// In a window (the default; 1280x720 unless --size or --fullscreen): the page runs
// on the browser engine over the movie player's picture. Without a display it
// says so and exits 1. --headless: no window; the page loads on the headless web
// view (its scripts do not run) and streams play into sinks that need no display.
#include "app/player_window.hpp"
#include "app/proxy_control.hpp"
#include "app/vq_app_delegate.hpp"
#include "app/vq_view_controller.hpp"
#include "app/vq_zelvaro_view_controller.hpp"
#include "platform/application.hpp"
#include "platform/gst_clip_player.hpp"
#include "platform/gst_movie_player.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    std::fprintf(out, "usage: vqplayer --bundle DIR [--fullscreen] [--size WIDTHxHEIGHT] [--sound] [--headless]\n"
                      "  DIR/Info.json holds the app's settings (\"Middleware\", ...)\n");
}

struct Arguments {
    std::string bundle;
    bool headless = false;
    velquor::app::PlayerWindowOptions window;
};

bool parseSize(const char* text, velquor::platform::AppWindowOptions& window) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(text, "%dx%d%c", &w, &h, &tail) != 2 || w < 16 || h < 16 || w > 16384 || h > 16384)
        return false;
    window.width = w;
    window.height = h;
    return true;
}

// 0: go on; otherwise the exit code.
int parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--bundle") == 0 && i + 1 < argc) {
            args.bundle = argv[++i];
        } else if (std::strcmp(a, "--size") == 0 && i + 1 < argc && parseSize(argv[i + 1], args.window.window)) {
            ++i;
        } else if (std::strcmp(a, "--fullscreen") == 0) {
            args.window.window.fullscreen = true;
        } else if (std::strcmp(a, "--sound") == 0) {
            args.window.sound = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            args.headless = true;
        } else if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            usage(stdout);
            return -1;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (args.bundle.empty()) {
        usage(stderr);
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The termination signals are blocked before any library starts a thread, so
    // that every thread inherits the block and only the application's signal
    // waiter takes them (GTK, the engine and GLib start threads of their own).
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Arguments args;
    if (int code = parse(argc, argv, args)) return code < 0 ? 0 : code;

    using namespace velquor;
    try {
        platform::ApplicationConfig config;
        config.bundleDir = args.bundle;
        app::PlayerWindow window(args.window);
        if (args.headless) {
            // Streams play for real on GStreamer, into sinks that need no display.
            config.moviePlayerMaker = [](platform::Application& a) -> std::unique_ptr<platform::MoviePlayer> {
                return std::make_unique<platform::GstMoviePlayer>(a.notifications(), a.mainLoopPtr());
            };
        } else {
            window.configure(config);
        }
        if (!config.clipPlayerMaker)
            // The ads' videos play for real (into sinks that need no display).
            config.clipPlayerMaker = [](platform::Application& a) -> std::shared_ptr<platform::ClipPlayer> {
                platform::GstPlayerOptions options;
                options.prerollLimitSeconds = a.clipPrerollLimitSeconds();
                return std::make_shared<platform::GstClipPlayer>(a.mainLoopPtr(), options);
            };
        platform::Application app(config);
        std::string why;
        if (!args.headless && !window.open(app, &why)) {
            std::fprintf(stderr, "vqplayer: cannot open a window: %s\n", why.c_str());
            return 1;
        }
        app::CProxyControl proxy;
        app.setDelegate(std::make_shared<app::VQAppDelegate>(proxy));
        app.setRootControllerMaker([&proxy](platform::Application& a) {
            // The real ad bridge; the ad server comes from the bundle's "zelvaro_serverURL".
            return std::make_shared<app::VQViewController>(
                a, proxy, [&a] { return std::make_shared<app::VQZelvaroViewController>(a); });
        });
        return app.run();
    } catch (const platform::BundleError& e) {
        std::fprintf(stderr, "vqplayer: %s\n", e.what());
        return 2;
    }
}
