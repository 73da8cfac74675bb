/*
 * Implements the headless presenter. Each shown alert is appended to shown_, with a matching flag
 * in up_, so an alert's index never changes and its handle is that index plus 1. show, dismiss and
 * press change these vectors under lock_ and then call changed(). changed() copies the follower
 * under the lock and runs it after releasing it, so a follower can call back in without relocking
 * lock_ on its own thread. press takes the alert down before running the button's handler, also
 * outside the lock.
 */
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
    std::uint64_t handle = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        shown_.push_back(std::move(alert));
        up_.push_back(true);
        // Read after the push, so the first alert gets handle 1 and 0 is never a live handle.
        handle = shown_.size();
    }
    changed();
    return handle;
}

void HeadlessAlerts::dismiss(std::uint64_t handle) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Handle h maps to index h-1. A zero, out-of-range or already-down handle returns before
        // changed(), so followers hear nothing.
        if (handle == 0 || handle > up_.size() || !up_[handle - 1]) return;
        up_[handle - 1] = false;
        log("[Alert] dismissed: %s", shown_[handle - 1].title.c_str());
    }
    changed();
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
        // up_ is indexed only after the size check on shown_; show grows both vectors together, so
        // they share a length.
        if (alertIndex >= shown_.size() || !up_[alertIndex] || actionIndex >= shown_[alertIndex].actions.size())
            return false;
        // Copied so it can run after the lock is released; a handler that shows another alert
        // would otherwise try to relock lock_ on this thread.
        handler = shown_[alertIndex].actions[actionIndex].handler;
        up_[alertIndex] = false;
        log("[Alert] answered: %s: %s", shown_[alertIndex].title.c_str(),
            shown_[alertIndex].actions[actionIndex].title.c_str());
    }
    changed();
    if (handler) handler();
    return true;
}

std::optional<std::pair<std::size_t, Alert>> HeadlessAlerts::front() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Walks backwards so the latest alert still up wins. With up_ = {true, false, true} it answers
    // index 2; once that is pressed, index 0.
    for (std::size_t i = up_.size(); i-- > 0;)
        if (up_[i]) return std::make_pair(i, shown_[i]);
    return std::nullopt;
}

void HeadlessAlerts::setOnChange(std::function<void()> onChange) {
    std::lock_guard<std::mutex> guard(lock_);
    onChange_ = std::move(onChange);
}

void HeadlessAlerts::changed() {
    std::function<void()> onChange;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Copied under the lock so a concurrent setOnChange cannot replace it while it runs.
        onChange = onChange_;
    }
    if (onChange) onChange();
}

}  // namespace platform
}  // namespace velquor
