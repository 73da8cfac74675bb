#pragma once
// Alerts: a title, a message and buttons. The headless presenter keeps every
// alert it was asked to show (and logs it), and lets tests press its buttons;
// a window that draws alerts follows it (setOnChange) and presses the buttons a
// person chose. An answered alert goes away, as a dismissed one does.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

class ViewController;

struct AlertAction {
    std::string title;
    std::function<void()> handler;  // may be empty
    bool cancel = false;
};

struct Alert {
    std::string title;
    std::string message;
    std::vector<AlertAction> actions;
    // The controller that presents the alert, when one does; held weakly.
    std::weak_ptr<ViewController> presenter;

    // An alert with only a cancel button.
    static Alert withCancel(std::string title, std::string message, std::string cancelTitle);
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Answers a handle for dismiss().
    virtual std::uint64_t show(Alert alert) = 0;
    // Takes a shown alert away without running any of its actions; a handle
    // already dismissed (or unknown) does nothing.
    virtual void dismiss(std::uint64_t handle) = 0;
};

class HeadlessAlerts : public AlertPresenter {
public:
    // The handle is the alert's index in shown() plus 1.
    std::uint64_t show(Alert alert) override;
    void dismiss(std::uint64_t handle) override;
    std::vector<Alert> shown() const;
    std::size_t count() const;
    // Whether the alert at the index was shown and not dismissed.
    bool isUp(std::size_t alertIndex) const;
    // Presses a button of an alert that is up: the alert goes away, then the
    // button's handler runs. Answers whether both existed.
    bool press(std::size_t alertIndex, std::size_t actionIndex);
    // The alert in front: the latest one still up, with its index.
    std::optional<std::pair<std::size_t, Alert>> front() const;
    // Called after every show, dismissal and press, on the calling thread and
    // outside the lock (null: nobody follows).
    void setOnChange(std::function<void()> onChange);

private:
    void changed();

    mutable std::mutex lock_;
    std::function<void()> onChange_;
    std::vector<Alert> shown_;
    std::vector<bool> up_;
};

}  // namespace platform
}  // namespace velquor
