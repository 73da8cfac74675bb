/*
 * Draws the video countdown: a ring whose arc shrinks as progress grows, and a label showing the
 * remaining seconds. update stores the progress and the text, then redraw records the ring again
 * on the view's drawing.
 */
#include "ads/presentation/zlv_video_timer.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace velquor {
namespace ads {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

ZLVShadowedLabel::ZLVShadowedLabel(platform::Rect frame) : platform::Label(frame) {
    // The shadow is drawn past the label's frame, so clipping is turned off.
    clipsToBounds = false;
    shadow.color = platform::Color::black();
    shadow.offset = platform::Size{0, 0};
    shadow.opacity = 0.35;
    shadow.radius = 5.0;
}

ZLVVideoTimer::ZLVVideoTimer() : platform::DrawingView(platform::Rect::make(0, 0, kSide, kSide)) {
    clipsToBounds = false;
    background = platform::Color::clear();
    opaque = false;
    acceptsTouches = false;
    label_ = std::make_shared<ZLVShadowedLabel>(platform::Rect::make(0, 15, kSide, 10));
    label_->background = platform::Color::clear();
    label_->opaque = false;
    label_->textColor = platform::Color{0.8, 0.8, 0.8, 1.0};
    label_->alignment = platform::TextAlignment::center;
    label_->font = platform::Font{"Helvetica", 10.0, false};
    addChild(label_);
    redraw();
}

void ZLVVideoTimer::update(double position, double total) {
    // The max with 1 avoids division by zero. Position 12.4 of a total of 30 gives progress 0.413
    // and a label of round(17.6) = 18.
    progress_ = std::clamp(position / std::max(total, 1.0), 0.0, 1.0);
    const double remaining = std::round(total - position);
    label_->text = std::to_string(remaining > 0 ? static_cast<int>(remaining) : 0);
    redraw();
}

void ZLVVideoTimer::redraw() {
    drawing.clear();
    // The centre, 19.5, is half of kSide. The arc spans (1 - progress) of a full turn, so progress
    // 0 draws the whole ring and progress 1 draws nothing.
    drawing.arc(platform::Point{19.5, 19.5}, 11.5, -kPi / 2, (1 - progress_) * 2 * kPi - kPi / 2, true);
    drawing.setLineWidth(3.0);
    drawing.setStrokeColor(platform::Color::white());
    drawing.setShadow(platform::Size{0, 0}, 5.0, platform::Color{0, 0, 0, 0.35});
    drawing.stroke();
}

}  // namespace ads
}  // namespace velquor
