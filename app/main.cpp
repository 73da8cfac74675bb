// vqplayer: the app on the headless platform.
//   vqplayer --bundle DIR
// DIR holds "Info.json" with the app's settings ("Middleware", ...). The app
// launches (console log in $HOME/Documents), loads the middleware page, becomes
// active (which starts the streaming proxy on 127.0.0.1:8081) and runs until
// SIGINT or SIGTERM, when it terminates as the application would and exits 0.
// The page's streams play on GStreamer into fake sinks (no display, no sound).
#include "app/proxy_control.hpp"
#include "app/vq_app_delegate.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/application.hpp"
#include "platform/gst_movie_player.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void usage(FILE* out) {
    std::fprintf(out, "usage: vqplayer --bundle DIR\n"
                      "  DIR/Info.json holds the app's settings (\"Middleware\", ...)\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bundle") == 0 && i + 1 < argc) {
            bundle = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (bundle.empty()) {
        usage(stderr);
        return 2;
    }

    using namespace velquor;
    try {
        platform::ApplicationConfig config;
        config.bundleDir = bundle;
        // Streams play for real on GStreamer, into sinks that need no display.
        config.moviePlayerMaker = [](platform::Application& a) -> std::unique_ptr<platform::MoviePlayer> {
            return std::make_unique<platform::GstMoviePlayer>(a.notifications(), a.mainLoopPtr());
        };
        platform::Application app(config);
        app::CProxyControl proxy;
        app.setDelegate(std::make_shared<app::VQAppDelegate>(proxy));
        app.setRootControllerMaker([&proxy](platform::Application& a) {
            return std::make_shared<app::VQViewController>(a, proxy);
        });
        return app.run();
    } catch (const platform::BundleError& e) {
        std::fprintf(stderr, "vqplayer: %s\n", e.what());
        return 2;
    }
}
