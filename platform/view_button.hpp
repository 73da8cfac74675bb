#pragma once
// Buttons: per-state images, background images, titles and title colours, and
// actions for the touch events the touch router sends. Main thread.
#include "platform/view.hpp"
#include "platform/view_image.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velquor {
namespace platform {

enum class ControlState { normal, highlighted, disabled, selected };
enum class ControlEvent { touchDown, touchUpInside, touchUpOutside };

class Button : public View {
public:
    using View::View;
    using Action = std::function<void(Button&, ControlEvent)>;

    // A state without its own image or title shows the normal one.
    void setImage(std::shared_ptr<Image> image, ControlState state = ControlState::normal);
    void setBackgroundImage(std::shared_ptr<Image> image, ControlState state = ControlState::normal);
    void setTitle(std::string title, ControlState state = ControlState::normal);
    void setTitleColor(Color color, ControlState state = ControlState::normal);
    std::shared_ptr<Image> image(ControlState state) const;
    std::shared_ptr<Image> backgroundImage(ControlState state) const;
    std::string title(ControlState state) const;
    Color titleColor(ControlState state) const;

    bool enabled = true;
    bool highlighted = false;  // set by the touch router while pressed
    bool selected = false;
    // A highlighted button without a highlighted image draws darker.
    bool darkensWhenHighlighted = true;
    // How the image and the background image lie in the bounds: the image at
    // its own size in the centre, the background stretched over them, unless set.
    ContentMode imageContentMode = ContentMode::center;
    ContentMode backgroundContentMode = ContentMode::scaleToFill;
    Font titleFont = Font::system(15);
    // The titles' shadow (none while its opacity is 0).
    Shadow titleShadow;
    // What the button shows now: disabled, highlighted, selected, else normal.
    ControlState state() const;

    void addAction(ControlEvent event, Action action);
    // Runs the actions for the event; answers how many ran.
    int send(ControlEvent event);
    // How many times each event was sent.
    int sentCount(ControlEvent event) const;

    std::string kind() const override { return "button"; }

private:
    template <typename T>
    static T pick(const std::map<ControlState, T>& byState, ControlState state, T none);

    std::map<ControlState, std::shared_ptr<Image>> images_, backgrounds_;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> titleColors_;
    std::vector<std::pair<ControlEvent, Action>> actions_;
    std::map<ControlEvent, int> sent_;
};

}  // namespace platform
}  // namespace velquor
