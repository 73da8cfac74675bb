#include "platform/alert.hpp"

#include "platform/log.hpp"

namespace velquor {
namespace platform {

Alert Alert::withCancel(std::string title, std::string message, std::string cancelTitle) {
    Alert alert;
    alert.title = std::move(title);
    alert.message = std::move(message);
    alert.actions.push_back(AlertAction{std::move(cancelTitle), nullptr, true});
    return alert;
}

std::uint64_t HeadlessAlerts::show(Alert alert) {
    log("[Alert] %s: %s", alert.title.c_str(), alert.message.c_str());
    std::lock_guard<std::mutex> guard(lock_);
    shown_.push_back(std::move(alert));
    up_.push_back(true);
    return shown_.size();
}

void HeadlessAlerts::dismiss(std::uint64_t handle) {
    std::lock_guard<std::mutex> guard(lock_);
    if (handle == 0 || handle > up_.size() || !up_[handle - 1]) return;
    up_[handle - 1] = false;
    log("[Alert] dismissed: %s", shown_[handle - 1].title.c_str());
}

bool HeadlessAlerts::isUp(std::size_t alertIndex) const {
    std::lock_guard<std::mutex> guard(lock_);
    return alertIndex < up_.size() && up_[alertIndex];
}

std::vector<Alert> HeadlessAlerts::shown() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_;
}

std::size_t HeadlessAlerts::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return shown_.size();
}

bool HeadlessAlerts::press(std::size_t alertIndex, std::size_t actionIndex) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (alertIndex >= shown_.size() || !up_[alertIndex] || actionIndex >= shown_[alertIndex].actions.size())
            return false;
        handler = shown_[alertIndex].actions[actionIndex].handler;
    }
    if (handler) handler();
    return true;
}

}  // namespace platform
}  // namespace velquor
