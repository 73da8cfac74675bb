#pragma once
// Alerts: a title, a message and buttons. The headless presenter keeps every
// alert it was asked to show (and logs it), and lets tests press its buttons.
#include <functional>
#include <memory>
#include <mutex>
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
    virtual void show(Alert alert) = 0;
};

class HeadlessAlerts : public AlertPresenter {
public:
    void show(Alert alert) override;
    std::vector<Alert> shown() const;
    std::size_t count() const;
    // Presses a button of a shown alert; answers whether both exist.
    bool press(std::size_t alertIndex, std::size_t actionIndex);

private:
    mutable std::mutex lock_;
    std::vector<Alert> shown_;
};

}  // namespace platform
}  // namespace velquor
