#pragma once
// The view tree: rectangles with children, drawn by nobody here. Headless views
// keep every property so that tests can look at what the app set, and take
// simulated touches (swipes) in place of a screen. A view whose size changes
// resizes its children by their autoresizing rules; labels measure their text
// with fixed headless font metrics.
#include "platform/geometry.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

class View;

enum class SwipeDirection { left, right, up, down };

// How a child follows a change of its parent's size: the flexible parts of each
// axis (margins and the child's own extent) share the change equally.
namespace autoresize {
constexpr unsigned none = 0;
constexpr unsigned flexibleLeftMargin = 1u << 0;
constexpr unsigned flexibleWidth = 1u << 1;
constexpr unsigned flexibleRightMargin = 1u << 2;
constexpr unsigned flexibleTopMargin = 1u << 3;
constexpr unsigned flexibleHeight = 1u << 4;
constexpr unsigned flexibleBottomMargin = 1u << 5;
constexpr unsigned fill = flexibleWidth | flexibleHeight;
}  // namespace autoresize

// Calls its action when a swipe in its direction happens on its view.
class SwipeGesture {
public:
    using Action = std::function<void(SwipeGesture&)>;
    SwipeGesture(SwipeDirection direction, Action action);

    SwipeDirection direction() const { return direction_; }
    View* view() const { return view_; }
    bool enabled = true;

private:
    friend class View;
    SwipeDirection direction_;
    Action action_;
    View* view_ = nullptr;
};

class View : public std::enable_shared_from_this<View> {
public:
    View() = default;
    explicit View(Rect frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Frame in the parent's space; bounds in the view's own. Setting the bounds
    // keeps the centre, setting the frame keeps the bounds' origin. A change of
    // size resizes the children (autoresizing).
    Rect frame() const;
    void setFrame(Rect frame);
    Rect bounds() const { return Rect{boundsOrigin_, size_}; }
    void setBounds(Rect bounds);
    Point center() const { return center_; }
    void setCenter(Point center) { center_ = center; }

    bool hidden = false;
    double opacity = 1.0;
    Color background = Color::clear();
    bool opaque = true;
    int tag = 0;
    bool acceptsTouches = true;
    unsigned autoresizing = autoresize::none;

    View* parent() const { return parent_; }
    const std::vector<std::shared_ptr<View>>& children() const { return children_; }
    void addChild(std::shared_ptr<View> view);
    // Puts view directly below (or above) a sibling among this view's children;
    // without that sibling, at the bottom (or on top).
    void insertChildBelow(std::shared_ptr<View> view, const View* below);
    void insertChildAbove(std::shared_ptr<View> view, const View* above);
    void raiseChild(const View* view);
    void detachFromParent();
    // The index of a child counted from the bottom, or -1.
    int indexOf(const View* view) const;
    // This view or the first descendant (depth first) with the tag.
    View* findTagged(int tag);

    void addGesture(std::shared_ptr<SwipeGesture> gesture);
    const std::vector<std::shared_ptr<SwipeGesture>>& gestures() const { return gestures_; }
    // Headless touch: a swipe over this view; the enabled gestures of this view in
    // that direction act. Answers how many acted.
    int simulateSwipe(SwipeDirection direction);

    virtual std::string kind() const { return "view"; }

private:
    void dropChild(const View* view);
    void resized(Size before);
    void followParent(Size before, Size after);

    Point center_;
    Size size_;
    Point boundsOrigin_;
    View* parent_ = nullptr;
    std::vector<std::shared_ptr<View>> children_;
    std::vector<std::shared_ptr<SwipeGesture>> gestures_;
};

// A spinning wheel while something loads.
class ActivityIndicator : public View {
public:
    using View::View;
    void startSpinning() { spinning_ = true; }
    void stopSpinning() { spinning_ = false; }
    bool isSpinning() const { return spinning_; }
    bool hiddenWhenIdle = true;
    std::string kind() const override { return "activity-indicator"; }

private:
    bool spinning_ = false;
};

enum class TextAlignment { left, center, right };

struct Font {
    std::string name = "system";
    double size = 17.0;
    bool bold = false;
    static Font system(double size) { return Font{"system", size, false}; }
    static Font boldSystem(double size) { return Font{"system-bold", size, true}; }
};

struct Shadow {
    Color color = Color::black();
    Size offset;
    double opacity = 0;
    double radius = 0;
};

// Text on the screen. Headless metrics: a line is 1.2 x the font size high, a
// character (a UTF-8 code point) 0.5 x the size wide (0.55 x for bold); words wrap
// at the width, explicit line breaks start new lines.
class Label : public View {
public:
    using View::View;
    std::string text;
    Font font;
    Color textColor = Color::black();
    TextAlignment alignment = TextAlignment::left;
    int lines = 1;  // 0: as many as the text needs
    Shadow shadow;
    bool rasterized = false;
    double rasterScale = 1.0;

    // The height of the whole text set in `width` with the label's font,
    // however many lines it takes.
    double textHeight(double width) const;
    std::string kind() const override { return "label"; }
};

// The button that picks a wireless output route. Headless: no routes unless a
// test offers them.
class RouteButton : public View {
public:
    using View::View;
    bool withVolumeControl = true;
    bool routesAvailable() const { return routesAvailable_; }
    void setRoutesAvailable(bool available) { routesAvailable_ = available; }
    std::string kind() const override { return "route-button"; }

private:
    bool routesAvailable_ = false;
};

}  // namespace platform
}  // namespace velquor
