#pragma once
// What the ad's on-screen elements share: the application behind an ad, the
// 480 x 320 design box fitted into a container, fading a view in, and the
// picture rule of the button elements (assets 1 and 2). Main thread.
#include "ads/presentation/zlv_view_element.hpp"
#include "platform/application.hpp"
#include "platform/view_button.hpp"

#include <memory>
#include <optional>

namespace velquor {
namespace ads {

class ZLVAd;

// The application the ad's core runs in; null without an ad.
platform::Application* applicationOf(const std::shared_ptr<ZLVAd>& ad);

// The largest 480:320 box in a container of W x H, centred, with its scale.
struct ZLVDesignBox {
    double scale = 0;
    platform::Rect box;
    static ZLVDesignBox fit(double width, double height);
};

// Alpha 0, shown, then animated to `alpha` over `duration` seconds.
void fadeIn(platform::Application& app, const std::shared_ptr<platform::View>& view, double alpha, double duration);

// The button's picture from asset 1 at `scale`; the pressed picture from asset
// 2 when the two assets differ, else the button darkens when pressed. With cap
// insets, the pictures are the button's stretchable backgrounds.
void setButtonPictures(platform::Button& button, const ZLVViewElement& element, double scale,
                       std::optional<platform::EdgeInsets> capInsets = std::nullopt);

// The case-blind comparison the ad's words use.
bool sameWord(const std::string& a, const std::string& b);

}  // namespace ads
}  // namespace velquor
