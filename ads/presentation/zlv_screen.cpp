/*
 * Holds the helpers that the ad's on-screen elements share. They cover finding the application
 * behind an ad, fitting the 480 x 320 design box into a container, fading views in, choosing
 * button pictures and comparing words without regard to case.
 */
#include "ads/presentation/zlv_screen.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"

#include <cctype>

namespace velquor {
namespace ads {

platform::Application* applicationOf(const std::shared_ptr<ZLVAd>& ad) {
    return ad ? &ad->core().application() : nullptr;
}

// The width sets the scale first, and the height takes over when the box would be too tall. For
// 1024 x 768 the scale is 2.133 and the box is 1024 x 682.7 at y 42.7. For 480 x 200, 320 is more
// than 200, so the scale becomes 0.625 and the box is 300 x 200 at x 90.
ZLVDesignBox ZLVDesignBox::fit(double width, double height) {
    ZLVDesignBox d;
    d.scale = width / 480.0;
    double boxHeight = 320.0 * width / 480.0;
    if (320.0 * d.scale > height) {
        d.scale = height / 320.0;
        boxHeight = height;
    }
    const double boxWidth = 480.0 * d.scale;
    d.box = platform::Rect::make((width - boxWidth) / 2, (height - boxHeight) / 2, boxWidth, boxHeight);
    return d;
}

void fadeIn(platform::Application& app, const std::shared_ptr<platform::View>& view, double alpha, double duration) {
    // The alpha drops to 0 before the view is unhidden, so it never shows at its old alpha before
    // the animation starts.
    view->opacity = 0;
    view->hidden = false;
    platform::Animation a;
    a.view = view;
    a.duration = duration;
    a.to.alpha = alpha;
    app.animator().animate(std::move(a));
}

void setButtonPictures(platform::Button& button, const ZLVViewElement& element, double scale,
                       std::optional<platform::EdgeInsets> capInsets) {
    auto normal = element.getAsset(1);
    auto down = element.getAsset(2);
    auto picture = [&](const std::shared_ptr<ZLVAsset>& asset) -> std::shared_ptr<platform::Image> {
        if (!asset) return nullptr;
        auto image = asset->scaledImage(scale);
        if (image && capInsets) image = image->stretchable(*capInsets);
        return image;
    };
    auto set = [&](std::shared_ptr<platform::Image> image, platform::ControlState state) {
        if (capInsets)
            button.setBackgroundImage(std::move(image), state);
        else
            button.setImage(std::move(image), state);
    };
    set(picture(normal), platform::ControlState::normal);
    // The assets count as distinct only when both exist and their keys differ. With a missing or
    // identical pressed asset, no highlighted picture is set and the button darkens instead.
    const bool distinct = normal && down && normal->key() != down->key();
    button.darkensWhenHighlighted = !distinct;
    if (distinct) set(picture(down), platform::ControlState::highlighted);
}

bool sameWord(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Each char is cast to unsigned char before tolower, since a negative char is undefined for
    // it.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace ads
}  // namespace velquor
