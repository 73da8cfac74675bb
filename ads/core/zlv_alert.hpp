#pragma once
// A simple modal alert (title, message, buttons with completions) shown the same
// way on every system version: all buttons from 8.0 on, presented by the SDK's
// full-screen host; below 8.0 only the first (as cancel) and the last. The shown
// alert holds the object until a button dismisses it, so no completion runs into
// a freed object. Main thread.
#include "platform/alert.hpp"
#include "platform/view_controller.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace ads {

class ZLVAlertAction {
public:
    // The completion receives the tapped action, or null from the legacy view.
    using Completion = std::function<void(const ZLVAlertAction*)>;
    ZLVAlertAction(std::string title, Completion completion)
        : title(std::move(title)), completion(std::move(completion)) {}
    std::string title;
    Completion completion;
};

class ZLVAlert : public std::enable_shared_from_this<ZLVAlert> {
public:
    static std::shared_ptr<ZLVAlert> make(std::string title, std::string message);

    void addActionWithTitle(std::string title, ZLVAlertAction::Completion completion);
    // Runs after any button's completion (the alert has gone).
    void setOnAnswer(std::function<void()> onAnswer) { onAnswer_ = std::move(onAnswer); }
    // Shows through `presenter`; `host` is the controller that presents it (8.0 on).
    // Answers the presenter's handle (for dismissing it).
    std::uint64_t show(platform::AlertPresenter& presenter, const std::shared_ptr<platform::ViewController>& host,
              int compareToVersion8);
    // The legacy view's callback: index 0 runs the first action, any other the last.
    void alertViewDidDismissWithButtonIndex(std::size_t index);

    const std::vector<ZLVAlertAction>& actions() const { return actions_; }
    const std::string& title() const { return title_; }

private:
    ZLVAlert(std::string title, std::string message) : title_(std::move(title)), message_(std::move(message)) {}
    std::string title_;
    std::string message_;
    void answered() const;
    std::vector<ZLVAlertAction> actions_;
    std::function<void()> onAnswer_;
    bool legacy_ = false;
};

}  // namespace ads
}  // namespace velquor
