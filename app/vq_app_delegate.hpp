#pragma once
// The application delegate: at launch it bounds the console log and sends
// standard error into it, hides the status bar and registers the user agent of
// the middleware page; at termination it stops the streaming proxy. Activation
// is handled by the main screen (VQViewController). The console log stays
// bounded while the app runs: once it passes kConsoleLogLimit, its newest
// kConsoleLogKept bytes of lines stay (platform/console_log.hpp).
#include "app/proxy_control.hpp"
#include "platform/application.hpp"
#include "platform/console_log.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace velquor {
namespace app {

class VQAppDelegate : public platform::ApplicationDelegate {
public:
    static constexpr std::uintmax_t kConsoleLogLimit = 3145728;
    static constexpr std::uintmax_t kConsoleLogKept = kConsoleLogLimit / 2;
    static const char* const kConsoleLogName;  // "console.log"
    static const char* const kUserAgent;       // "vqplayer/ios"

    explicit VQAppDelegate(ProxyControl& proxy) : proxy_(proxy) {}

    bool onLaunching(platform::Application&) override { return true; }
    bool onLaunched(platform::Application& app) override;
    void onTerminating(platform::Application& app) override;

    // Points standard error at the end of the console log (created when missing).
    // When the file cannot be opened standard error stays where it was; answers
    // whether it moved.
    bool redirectConsoleLogToDocumentFolder();

private:
    ProxyControl& proxy_;
    std::filesystem::path consoleLog_;
    std::unique_ptr<platform::ConsoleLogBound> consoleLogBound_;
};

}  // namespace app
}  // namespace velquor
