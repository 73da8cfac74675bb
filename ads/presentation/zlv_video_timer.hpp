#pragma once
// The countdown over a playing ad video: a ring that shrinks clockwise from
// twelve o'clock as the video plays, with the remaining whole seconds under it
// in a shadowed label. Its drawing is recorded (DrawingView), so what the
// renderer strokes can be read back. Main thread.
#include "platform/view_drawing.hpp"

#include <memory>

namespace velquor {
namespace ads {

// A label whose text casts a soft dark shadow; it draws past its bounds.
class ZLVShadowedLabel : public platform::Label {
public:
    explicit ZLVShadowedLabel(platform::Rect frame = {});
};

class ZLVVideoTimer : public platform::DrawingView {
public:
    static constexpr double kSide = 39.0;
    ZLVVideoTimer();

    // progress = position / max(total, 1), clamped to 0..1; the label shows the
    // remaining seconds rounded half away from zero, 0 when nothing remains.
    void update(double position, double total);
    double progress() const { return progress_; }
    const std::shared_ptr<ZLVShadowedLabel>& label() const { return label_; }
    // Always 39 x 39.
    platform::Size sizeThatFits(platform::Size) const { return platform::Size{kSide, kSide}; }

private:
    // Records the ring for the present progress.
    void redraw();

    std::shared_ptr<ZLVShadowedLabel> label_;
    double progress_ = 0;
};

}  // namespace ads
}  // namespace velquor
