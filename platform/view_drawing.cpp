/*
 * Records each drawing call as one DrawingStep appended to a list in call order, without drawing
 * anything; the renderer later replays the list and tests read it. Every public method goes
 * through add, which default-initialises a step, sets its kind and returns the stored copy, so
 * each caller fills in only the fields its kind uses.
 */
#include "platform/view_drawing.hpp"

namespace velquor {
namespace platform {

// The returned reference points into steps_ and stays valid only until the next push_back may
// reallocate; every caller here uses it at once.
DrawingStep& DrawingRecorder::add(DrawingStep::Kind kind) {
    DrawingStep step{};
    step.kind = kind;
    steps_.push_back(step);
    return steps_.back();
}

void DrawingRecorder::moveTo(Point p) {
    add(DrawingStep::Kind::moveTo).point = p;
}

void DrawingRecorder::lineTo(Point p) {
    add(DrawingStep::Kind::lineTo).point = p;
}

void DrawingRecorder::arc(Point centre, double radius, double startAngle, double endAngle, bool clockwise) {
    auto& step = add(DrawingStep::Kind::arc);
    step.point = centre;
    step.radius = radius;
    step.startAngle = startAngle;
    step.endAngle = endAngle;
    step.clockwise = clockwise;
}

void DrawingRecorder::addRect(Rect r) {
    add(DrawingStep::Kind::rect).rect = r;
}

void DrawingRecorder::closePath() {
    add(DrawingStep::Kind::closePath);
}

void DrawingRecorder::setStrokeColor(Color c) {
    add(DrawingStep::Kind::strokeColor).color = c;
}

void DrawingRecorder::setFillColor(Color c) {
    add(DrawingStep::Kind::fillColor).color = c;
}

void DrawingRecorder::setLineWidth(double width) {
    add(DrawingStep::Kind::lineWidth).width = width;
}

void DrawingRecorder::setLineCap(LineCap cap) {
    add(DrawingStep::Kind::lineCap).cap = cap;
}

void DrawingRecorder::setShadow(Size offset, double blur, Color color) {
    auto& step = add(DrawingStep::Kind::shadow);
    step.offset = offset;
    // The blur goes in width, the field lineWidth also uses; replay reads it back from the shadow
    // step as the spread of the softening strokes.
    step.width = blur;
    step.color = color;
}

void DrawingRecorder::stroke() {
    add(DrawingStep::Kind::stroke);
}

void DrawingRecorder::fill() {
    add(DrawingStep::Kind::fill);
}

}  // namespace platform
}  // namespace velquor
