#pragma once
// A close or replay button over the HTML5 end card: a picture button in a top
// corner (position 0 left, 1 right) that hands its action to the ad once per
// showing. Main thread.
#include "ads/presentation/zlv_button_element.hpp"
#include "platform/view_button.hpp"

#include <memory>

namespace velquor {
namespace ads {

class ZLVHTML5EndCardButton : public ZLVButtonElement {
public:
    ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    const char* className() const override { return "ZLVHTML5EndCardButton"; }

    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    void update(platform::View*) override {}
    void setVisible(bool visible) override;
    void setAlpha(double alpha) override;
    // The ad's action, then no more presses until shown again.
    void buttonPushed();
    // Takes the button off the screen and lets it go.
    void freePlaybackResources();

    const std::shared_ptr<platform::Button>& button() const { return button_; }

private:
    std::shared_ptr<platform::Button> button_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ads
}  // namespace velquor
