#pragma once
// Custom drawing: a view whose owner records paths, arcs, strokes and fills
// into a recorder; the renderer replays them in the view's own space. Tests read
// the record. Main thread.
#include "platform/view.hpp"

#include <vector>

namespace velquor {
namespace platform {

enum class LineCap { butt, round, square };

struct DrawingStep {
    enum class Kind {
        moveTo, lineTo, arc, rect, closePath, strokeColor, fillColor, lineWidth, lineCap, shadow, stroke, fill
    };
    Kind kind;
    Point point;             // moveTo, lineTo; the centre of an arc
    Rect rect;               // rect
    double radius = 0;       // arc
    double startAngle = 0;   // arc, radians; 0 points right
    double endAngle = 0;
    bool clockwise = true;   // arc: on the screen (y down), angles increasing
    Color color;             // strokeColor, fillColor, shadow
    double width = 1;        // lineWidth; the shadow's blur
    Size offset;             // shadow
    LineCap cap = LineCap::butt;
};

class DrawingRecorder {
public:
    void moveTo(Point p);
    void lineTo(Point p);
    void arc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    void addRect(Rect r);
    void closePath();
    void setStrokeColor(Color c);
    void setFillColor(Color c);
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    // Later strokes and fills cast a shadow at the offset, blurred over `blur`
    // points (a clear colour: none).
    void setShadow(Size offset, double blur, Color color);
    // Stroke and fill use up the current path.
    void stroke();
    void fill();

    void clear() { steps_.clear(); }
    const std::vector<DrawingStep>& steps() const { return steps_; }

private:
    DrawingStep& add(DrawingStep::Kind kind);
    std::vector<DrawingStep> steps_;
};

class DrawingView : public View {
public:
    using View::View;
    DrawingRecorder drawing;
    std::string kind() const override { return "drawing-view"; }
};

}  // namespace platform
}  // namespace velquor
