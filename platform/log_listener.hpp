#pragma once
// Listeners of the platform log: each hears the text of every line written
// through platform::log / logText while it lives (on the writing thread, so it
// must be quick and thread-safe). Tests use it to see the lines of a component.
#include <cstdint>
#include <functional>
#include <string>

namespace velquor {
namespace platform {

class LogListener {
public:
    explicit LogListener(std::function<void(const std::string& text)> listener);
    ~LogListener();
    LogListener(const LogListener&) = delete;
    LogListener& operator=(const LogListener&) = delete;

private:
    std::uint64_t id_;
};

// Tells the listeners a line's text (called by the log).
void notifyLogListeners(const std::string& text);

}  // namespace platform
}  // namespace velquor
