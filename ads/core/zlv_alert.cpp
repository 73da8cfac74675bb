/*
 * Turns the alert's title, message and actions into a platform alert, and routes each button back
 * to its action's completion and then to the answer callback. Every button closure holds a strong
 * pointer to the alert, so the object stays alive while it is presented, until a button is
 * pressed.
 */
#include "ads/core/zlv_alert.hpp"

namespace velquor {
namespace ads {

std::shared_ptr<ZLVAlert> ZLVAlert::make(std::string title, std::string message) {
    return std::shared_ptr<ZLVAlert>(new ZLVAlert(std::move(title), std::move(message)));
}

void ZLVAlert::addActionWithTitle(std::string title, ZLVAlertAction::Completion completion) {
    actions_.emplace_back(std::move(title), std::move(completion));
}

std::uint64_t ZLVAlert::show(platform::AlertPresenter& presenter, const std::shared_ptr<platform::ViewController>& host,
                    int compareToVersion8) {
    platform::Alert alert;
    alert.title = title_;
    alert.message = message_;
    auto self = shared_from_this();
    // A negative comparison means the system is below 8.0. The choice is kept on the object as
    // legacy_.
    legacy_ = compareToVersion8 < 0;
    if (legacy_) {
        if (actions_.empty()) {
            // With no actions, one untitled cancel button still lets the user dismiss the alert.
            // It reaches index 0, which runs nothing because actions_ is empty.
            alert.actions.push_back({"", [self] { self->alertViewDidDismissWithButtonIndex(0); }, true});
        } else {
            alert.actions.push_back(
                {actions_.front().title, [self] { self->alertViewDidDismissWithButtonIndex(0); }, true});
            // With three actions, the legacy alert shows only the first and the third, so the
            // middle one cannot be chosen.
            if (actions_.size() > 1)
                alert.actions.push_back(
                    {actions_.back().title, [self] { self->alertViewDidDismissWithButtonIndex(1); }, false});
        }
    } else {
        for (std::size_t i = 0; i < actions_.size(); ++i) {
            alert.actions.push_back({actions_[i].title,
                                     [self, i] {
                                         const auto& action = self->actions_[i];
                                         if (action.completion) action.completion(&action);
                                         self->answered();
                                     },
                                     false});
        }
        alert.presenter = host;
    }
    return presenter.show(std::move(alert));
}

void ZLVAlert::alertViewDidDismissWithButtonIndex(std::size_t index) {
    if (!actions_.empty()) {
        const auto& action = index == 0 ? actions_.front() : actions_.back();
        if (action.completion) action.completion(nullptr);
    }
    answered();
}

void ZLVAlert::answered() const {
    if (onAnswer_) onAnswer_();
}

}  // namespace ads
}  // namespace velquor
