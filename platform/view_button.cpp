/*
 * Stores a button's looks in per-state maps that fall back to the normal state, and keeps a list
 * of event actions plus a count of each event sent; send() runs the matching actions.
 */
#include "platform/thread_check.hpp"
#include "platform/view_button.hpp"

namespace velquor {
namespace platform {

template <typename T>
T Button::pick(const std::map<ControlState, T>& byState, ControlState state, T none) {
    // Example: with a title only for normal, title(highlighted) finds no entry and returns the
    // normal title; with no normal one either it returns none, which is "" for titles, white for
    // title colours and null for images.
    auto found = byState.find(state);
    if (found != byState.end()) return found->second;
    found = byState.find(ControlState::normal);
    return found != byState.end() ? found->second : none;
}

void Button::setImage(std::shared_ptr<Image> image, ControlState state) {
    VQ_REQUIRE_MAIN_THREAD();
    images_[state] = std::move(image);
}

void Button::setBackgroundImage(std::shared_ptr<Image> image, ControlState state) {
    VQ_REQUIRE_MAIN_THREAD();
    backgrounds_[state] = std::move(image);
}

void Button::setTitle(std::string title, ControlState state) {
    VQ_REQUIRE_MAIN_THREAD();
    titles_[state] = std::move(title);
}

void Button::setTitleColor(Color color, ControlState state) {
    VQ_REQUIRE_MAIN_THREAD();
    titleColors_[state] = color;
}

std::shared_ptr<Image> Button::image(ControlState state) const {
    return pick<std::shared_ptr<Image>>(images_, state, nullptr);
}

std::shared_ptr<Image> Button::backgroundImage(ControlState state) const {
    return pick<std::shared_ptr<Image>>(backgrounds_, state, nullptr);
}

std::string Button::title(ControlState state) const {
    return pick<std::string>(titles_, state, "");
}

Color Button::titleColor(ControlState state) const {
    return pick<Color>(titleColors_, state, Color::white());
}

ControlState Button::state() const {
    // Disabled wins over highlighted, and highlighted over selected.
    if (!enabled) return ControlState::disabled;
    if (highlighted) return ControlState::highlighted;
    if (selected) return ControlState::selected;
    return ControlState::normal;
}

void Button::addAction(ControlEvent event, Action action) {
    VQ_REQUIRE_MAIN_THREAD();
    // Empty actions are dropped, so send() never calls one.
    if (action) actions_.emplace_back(event, std::move(action));
}

int Button::send(ControlEvent event) {
    VQ_REQUIRE_MAIN_THREAD();
    // The count rises even when no action listens.
    ++sent_[event];
    int ran = 0;
    // Walking a copy lets an action add actions without breaking the loop; the added ones run from
    // the next send.
    auto copy = actions_;
    for (auto& entry : copy) {
        if (entry.first != event) continue;
        entry.second(*this, event);
        ++ran;
    }
    return ran;
}

int Button::sentCount(ControlEvent event) const {
    auto found = sent_.find(event);
    return found == sent_.end() ? 0 : found->second;
}

}  // namespace platform
}  // namespace velquor
