/*
 * Supports the window tests: it builds a bundle in a temporary folder, opens the app in a real
 * window, drives the main loop until a condition holds, runs scripts in the page, and reads the
 * window back as RGB pixels. WindowApp::start must succeed before runUntil, eval or snapshot are
 * used, since they reach through app, screen and window. The destructor shuts the app down, frees
 * its parts, then fails the test if GTK or GLib logged a critical or warning line. PageServer
 * starts the page server as a child process and learns its port from that process's first line of
 * output.
 */
#include "window_harness.hpp"

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <stdexcept>

namespace vqtest {

using namespace velquor;

// Binding to port 0 lets the kernel pick a free loopback port; getsockname reads it back, and the
// socket is closed without listening. Returns 0 if bind or getsockname fails.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string pagesDir() {
    return std::string(VQ_SOURCE_DIR) + "/tests/window/pages";
}

namespace {

std::vector<std::string> serveCommand(const std::string& root, const std::string& page,
                                      const std::vector<std::string>& settings) {
    std::vector<std::string> command{"python3", std::string(VQ_SOURCE_DIR) + "/examples/serve.py", "--root", root,
                                     "--page", page};
    for (const auto& setting : settings) {
        command.push_back("--set");
        command.push_back(setting);
    }
    return command;
}

}  // namespace

PageServer::PageServer(const std::string& root, const std::string& page, const std::vector<std::string>& settings)
    : process_(serveCommand(root, page, settings), {}, true) {
    auto line = process_.readLine(std::chrono::seconds(20));
    // The server's first line must be "PORT n": "PORT 8123" gives port_ 8123 through substr(5).
    // Any other first line, or no line within 20 seconds, throws.
    if (!line || line->rfind("PORT ", 0) != 0) throw std::runtime_error("the page server did not start");
    port_ = std::stoi(line->substr(5));
}

WindowApp::WindowApp() {
    options.window.width = 640;
    options.window.height = 360;
}

WindowApp::~WindowApp() {
    // Skipped when start never built the app or the app already terminated; otherwise it follows
    // the order resign active, enter background, terminate.
    if (app && app->state() != platform::ApplicationState::terminated) {
        app->resignActive();
        app->enterBackground();
        app->terminate();
    }
    // Released in this order: the screen controller first, then the application, then the window.
    screen.reset();
    app.reset();
    window.reset();
    // Whatever the test did, GTK and GLib had nothing to complain of.
    const std::string log = consoleLog();
    for (const char* complaint : {"-CRITICAL **", "-WARNING **"}) {
        const auto at = log.find(complaint);
        EXPECT_EQ(at, std::string::npos) << log.substr(log.rfind('\n', at) + 1, 300);
    }
}

bool WindowApp::start(const std::string& middleware) {
    nlohmann::json info = {{"Middleware", middleware},
                           {"CFBundleShortVersionString", "3.1"},
                           {"CFBundleName", "vqplayer"},
                           {"zelvaro_appID", "app-1"},
                           {"zelvaro_zoneIDs", "z1"},
                           {"zelvaro_serverURL", "http://127.0.0.1:9/zlv"}};
    // Keys in extraInfo replace the defaults above that have the same name.
    info.update(extraInfo);
    writeFile(bundle.path() / "Info.json", info.dump());
    window = std::make_unique<app::PlayerWindow>(options);
    platform::ApplicationConfig config;
    config.bundleDir = bundle.path();
    // The window fills its part of the config before the Application is built from it.
    window->configure(config);
    config.clipPlayerMaker = clipPlayerMaker;
    app = std::make_unique<platform::Application>(config);
    std::string why;
    if (!window->open(*app, &why)) return false;
    app->setDelegate(std::make_shared<app::VQAppDelegate>(*proxy));
    app->setRootControllerMaker(
        [this](platform::Application& a) { return std::make_shared<app::VQViewController>(a, *proxy, adBridgeMaker); });
    app->launch();
    // Null when the root controller is not a VQViewController; start then returns false.
    screen = std::dynamic_pointer_cast<app::VQViewController>(app->window().rootController());
    app->becomeActive();
    return screen != nullptr;
}

bool WindowApp::runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    // A tick has the condition looked at while nothing else happens.
    auto tick = app->mainLoop().schedule(platform::seconds(0.02), platform::seconds(0.02), [](platform::Timer&) {});
    bool met = app->mainLoop().runUntil(cond, vqtest::patience(limit));
    // Cancelled so the idle timer does not keep waking the loop after this call returns.
    tick->cancel();
    return met;
}

void WindowApp::runFor(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + vqtest::patience(span);
    // The outer limit is one second longer than the span, so the end-time condition, not the
    // limit, stops the loop.
    runUntil([end] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(1));
}

std::string WindowApp::eval(const std::string& script) {
    return screen->mWebView()->evaluateScript(script, vqtest::patience(std::chrono::seconds(5)));
}

bool WindowApp::waitForPage(const std::string& condition, std::chrono::milliseconds limit) {
    // Wrapping the condition in String() turns a JavaScript true into the text "true"; anything
    // else, such as "false" or "undefined", keeps waiting.
    return runUntil([&] { return eval("String(" + condition + ")") == "true"; }, limit);
}

std::string WindowApp::consoleLog() const {
    return readAll(home.path() / "Documents" / "console.log");
}

std::optional<std::string> WindowApp::snapshot() {
    // What a frame ago was drawn may not be on the display yet.
    runFor(std::chrono::milliseconds(200));
    auto png = window->window()->snapshot();
    // VQ_SNAPSHOT_DIR keeps every snapshot for a person to look at.
    static int taken = 0;
    // The counter is shared by every WindowApp in the process, so files are numbered 1, 2, 3
    // across all tests.
    if (const char* dir = std::getenv("VQ_SNAPSHOT_DIR"); dir && png)
        writeFile(std::string(dir) + "/snapshot-" + std::to_string(++taken) + ".png", *png);
    return png;
}

Picture windowPicture(WindowApp& w) {
    auto png = w.snapshot();
    EXPECT_TRUE(png);
    auto picture = png ? Picture::fromPng(*png) : std::nullopt;
    EXPECT_TRUE(picture);
    return picture ? *picture : Picture{};
}

std::optional<Picture> Picture::fromPng(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The decoded pixbuf is only fetched when both the write and the close succeed.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixels = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::optional<Picture> picture;
    if (pixels) {
        Picture p;
        p.width = gdk_pixbuf_get_width(pixels);
        p.height = gdk_pixbuf_get_height(pixels);
        int channels = gdk_pixbuf_get_n_channels(pixels);
        int stride = gdk_pixbuf_get_rowstride(pixels);
        const guchar* data = gdk_pixbuf_read_pixels(pixels);
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                for (int c = 0; c < 3; ++c) p.rgb.push_back(data[y * stride + x * channels + c]);
        picture = std::move(p);
    }
    // The pixbuf belongs to the loader, so its pixels are copied out before the loader is
    // released.
    g_object_unref(loader);
    return picture;
}

std::array<int, 3> Picture::at(int x, int y) const {
    // Pixels are packed row by row, three bytes each: (80, 180) in a 640-wide picture starts at
    // (180*640+80)*3 = 345840. x and y must lie inside width and height.
    size_t i = (size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::size_t coloursIn(const Picture& p, int x0, int y0, int x1, int y1) {
    std::set<int> seen;
    for (int y = y0; y < y1; y += 3)
        for (int x = x0; x < x1; x += 3) {
            auto c = p.at(x, y);
            // Every third pixel in each direction is sampled, and each channel is cut to 8 levels,
            // giving at most 512 colours: (255, 0, 128) becomes 7*64 + 0 + 4 = 452.
            seen.insert((c[0] / 32) * 64 + (c[1] / 32) * 8 + c[2] / 32);
        }
    return seen.size();
}

}  // namespace vqtest
