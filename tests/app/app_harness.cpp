#include "app_harness.hpp"

namespace vqtest {

using namespace velquor;

nlohmann::json AppHarness::info(const std::string& middleware) {
    return {{"Middleware", middleware},
            {"CFBundleShortVersionString", "3.1"},
            {"CFBundleName", "vqplayer"},
            {"zelvaro_appID", "app-1"},
            {"zelvaro_zoneIDs", "z1;z2"}};
}

void AppHarness::make(const nlohmann::json& info, platform::DeviceFacts facts) {
    writeFile(bundle.path() / "Info.json", info.dump());
    platform::ApplicationConfig config;
    config.bundleDir = bundle.path();
    config.clock = clock;
    config.device = facts;
    app = std::make_unique<platform::Application>(config);
    delegate = std::make_shared<app::VQAppDelegate>(*proxy);
    app->setDelegate(delegate);
    app->setRootControllerMaker([this](platform::Application& a) {
        return std::make_shared<app::VQViewController>(a, *proxy);
    });
}

void AppHarness::start(const nlohmann::json& info, platform::DeviceFacts facts) {
    make(info, facts);
    app->launch();
    screen = std::dynamic_pointer_cast<app::VQViewController>(app->window().rootController());
    app->becomeActive();
}

std::vector<std::string> AppHarness::page(const std::string& address) {
    size_t before = web().evaluatedScripts().size();
    web().navigate(address);
    const auto& all = web().evaluatedScripts();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
}

bool AppHarness::settle(std::chrono::milliseconds limit) {
    return app->mainLoop().runUntil([&] { return !web().loadInProgress(); }, limit);
}

std::string AppHarness::consoleLog() const {
    return readAll(home.path() / "Documents" / "console.log");
}

}  // namespace vqtest
