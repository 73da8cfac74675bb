#pragma once
// The controller that makes the interface turn: shown over the screen and taken
// away at once, it leaves the window in an orientation that its word allows.
// The word's answers are shared with the main screen.
#include "platform/view_controller.hpp"

#include <optional>
#include <string>

namespace velquor {
namespace app {

// "landscape": both landscape orientations; "portrait": portrait and upside
// down; any other word or none: all four.
unsigned orientationMaskFor(const std::optional<std::string>& word);
// "landscape": landscape right; "portrait": portrait; otherwise `current`.
platform::Orientation preferredOrientationFor(const std::optional<std::string>& word,
                                              platform::Orientation current);

class VQForceController : public platform::ViewController {
public:
    explicit VQForceController(std::string word) : curOrient(std::move(word)) {}

    unsigned supportedOrientations() const override { return orientationMaskFor(curOrient); }
    platform::Orientation preferredOrientation() const override {
        return preferredOrientationFor(curOrient, interfaceOrientation());
    }

    std::optional<std::string> curOrient;
};

}  // namespace app
}  // namespace velquor
