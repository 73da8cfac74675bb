/*
 * Sets up and tears down app-wide state. onLaunched fixes the log path in the documents folder,
 * deletes an oversized log and points standard error into the file. Only when that succeeds does
 * it create the ConsoleLogBound, and it then hides the status bar and registers the user-agent
 * fallback. onTerminating stops the proxy. redirectConsoleLogToDocumentFolder needs consoleLog_
 * set first, and returns false while it is empty.
 */
#include "app/vq_app_delegate.hpp"

#include "platform/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velquor {
namespace app {

const char* const VQAppDelegate::kConsoleLogName = "console.log";
const char* const VQAppDelegate::kUserAgent = "vqplayer/ios";

bool VQAppDelegate::onLaunched(platform::Application& app) {
    consoleLog_ = app.folders().documents() / kConsoleLogName;

    // An oversized log goes before standard error is opened on it.
    std::error_code ec;
    if (std::filesystem::is_regular_file(consoleLog_, ec)) {
        auto size = std::filesystem::file_size(consoleLog_, ec);
        // When file_size fails, the log is kept as it is. A removal error is only logged, and
        // launch goes on.
        if (!ec && size > kConsoleLogLimit) {
            std::filesystem::remove(consoleLog_, ec);
            if (ec)
                platform::log("Console log %s could not be removed: %s", consoleLog_.c_str(),
                              ec.message().c_str());
        }
    }
    if (redirectConsoleLogToDocumentFolder())
        consoleLogBound_ = std::make_unique<platform::ConsoleLogBound>(kConsoleLogLimit, kConsoleLogKept);
    app.setStatusBarConcealed(true);
    app.defaults().registerFallbacks({{"UserAgent", kUserAgent}});
    return true;
}

bool VQAppDelegate::redirectConsoleLogToDocumentFolder() {
    if (consoleLog_.empty()) return false;
    int fd = ::open(consoleLog_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        platform::log("Console log %s could not be opened: %s", consoleLog_.c_str(),
                      std::strerror(errno));
        return false;
    }
    // Flushing first sends text already buffered for standard error to its old target rather than
    // into the file.
    std::fflush(stderr);
    bool moved = ::dup2(fd, STDERR_FILENO) >= 0;
    if (!moved)
        platform::log("Console log %s could not take standard error: %s", consoleLog_.c_str(),
                      std::strerror(errno));
    ::close(fd);
    return moved;
}

void VQAppDelegate::onTerminating(platform::Application&) {
    proxy_.stop();
}

}  // namespace app
}  // namespace velquor
