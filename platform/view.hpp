#pragma once
// The view tree: rectangles with children. Views keep every property so that
// tests can look at what the app set; the renderer (view_renderer.hpp) draws a
// tree with cairo and Pango, the touch router (view_input.hpp) turns pointer
// presses and releases into taps, swipes and button events, and the headless
// test touches (simulateTap, simulateSwipe) take that same road. A view whose
// size changes resizes its children by their autoresizing rules; labels measure
// their text with the real font metrics the renderer draws with.
// Views belong to the main thread.
#include "platform/geometry.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

class View;
class ViewController;

enum class SwipeDirection { left, right, up, down };

// How a view's content fills it (an image view's image); redraw: a change of
// size marks the view for display so that its draw() runs again (its content
// is then laid out as scaleToFill).
enum class ContentMode { scaleToFill, aspectFit, aspectFill, center, top, bottom, left, right, redraw };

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

// Calls its action when a tap lands on its view (or on a view inside it that has
// no tap of its own).
class TapGesture {
public:
    using Action = std::function<void(TapGesture&)>;
    explicit TapGesture(Action action);

    View* view() const { return view_; }
    bool enabled = true;

private:
    friend class View;
    Action action_;
    View* view_ = nullptr;
};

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
    void setCenter(Point center);
    // Calls `changed` after each change of this view's frame or bounds (its own
    // or one its parent's resizing made), until the handle returned goes.
    std::shared_ptr<void> observeGeometry(std::function<void()> changed);

    bool hidden = false;
    double opacity = 1.0;
    Color background = Color::clear();
    bool opaque = true;
    int tag = 0;
    bool acceptsTouches = true;
    unsigned autoresizing = autoresize::none;
    // Children are cut to the bounds.
    bool clipsToBounds = false;
    // A uniform scale about the centre (a transform: the frame keeps its model size).
    double scale = 1.0;
    // Something drawn elsewhere shows through this view (a video; web views are
    // taken as such too): when opaque, its area is drawn transparent, hiding what
    // lies below it in the tree; when not, it draws nothing of its own. Its
    // children are drawn over it.
    bool externalContent = false;

    // Points between this view's space and its parent's (transform included).
    Point fromParent(Point p) const;
    Point toParent(Point p) const;
    // p of this view's space in the space of its topmost ancestor, and back.
    Point toRoot(Point p) const;
    Point fromRoot(Point p) const;
    // The topmost ancestor (this view without a parent).
    View* root();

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
    void addTap(std::shared_ptr<TapGesture> tap);
    const std::vector<std::shared_ptr<TapGesture>>& taps() const { return taps_; }
    // The gestures of this view itself acting: answers how many acted.
    int performSwipe(SwipeDirection direction);
    int performTap();

    // Headless touches through the touch router, as a pointer would give them:
    // a swipe from this view's centre (the enabled gestures of the touched view
    // or the nearest view above it with one in that direction act), a press and
    // release at its centre. Answer how many gestures or button events acted.
    int simulateSwipe(SwipeDirection direction);
    int simulateTap();

    virtual std::string kind() const { return "view"; }

    // The display pass. A view starts marked for display; setNeedsDisplay marks
    // it again (and, with the content mode redraw, every change of its size
    // does). On the main loop's next turn the window's pass calls draw() on each
    // marked view of its tree that shows (itself and its ancestors not hidden,
    // its size not empty) and clears its mark; the others keep theirs. A view
    // outside a window is never drawn this way.
    ContentMode contentMode = ContentMode::scaleToFill;
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // Runs the pass on this tree now (the window does it on its turn).
    void displayPass();
    // The window gives its root view how to ask for a pass on a later turn.
    void setDisplayRequest(std::function<void()> request) { displayRequest_ = std::move(request); }

    // The controller whose view this is, or null (set by the controller).
    ViewController* ownerController() const { return owner_; }

protected:
    // The view's own drawing of the display pass (its bounds).
    virtual void draw(Rect /*dirty*/) {}
    // After each change of size, once the children followed their rules.
    virtual void layoutSubviews() {}

private:
    friend class ViewController;
    void dropChild(const View* view);
    void askForDisplay();
    void resized(Size before);
    void tellGeometry(Rect frameBefore, Rect boundsBefore);
    void followParent(Size before, Size after);

    Point center_;
    Size size_;
    Point boundsOrigin_;
    View* parent_ = nullptr;
    ViewController* owner_ = nullptr;
    std::vector<std::shared_ptr<View>> children_;
    std::vector<std::shared_ptr<SwipeGesture>> gestures_;
    std::vector<std::shared_ptr<TapGesture>> taps_;
    bool needsDisplay_ = true;
    std::function<void()> displayRequest_;
    std::vector<std::weak_ptr<std::function<void()>>> geometryObservers_;
};

// The looks of the activity wheel: white or gray spokes, the large wheel white.
enum class IndicatorStyle { white, whiteLarge, gray };

// A spinning wheel while something loads; drawn only while spinning unless
// hiddenWhenIdle is off. The wheel turns one spoke every twelfth of a second of
// the clock the renderer is given.
class ActivityIndicator : public View {
public:
    using View::View;
    // Sets the style and the colour of its spokes.
    void setStyle(IndicatorStyle style) {
        style_ = style;
        color = style == IndicatorStyle::gray ? Color{0.5, 0.5, 0.5, 1} : Color::white();
    }
    IndicatorStyle style() const { return style_; }
    void startSpinning() { spinning_ = true; }
    void stopSpinning() { spinning_ = false; }
    bool isSpinning() const { return spinning_; }
    bool hiddenWhenIdle = true;
    Color color = Color::white();
    std::string kind() const override { return "activity-indicator"; }

private:
    bool spinning_ = false;
    IndicatorStyle style_ = IndicatorStyle::white;
};

enum class TextAlignment { left, center, right };

// A font by name: "system" and "system-bold" are the default face; other names
// are family names, with "-Bold" or "-Italic" after the family for the style. A
// family the machine lacks falls back to the default face.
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

// Text on the screen, set with Pango: words wrap at the width (a word longer
// than a line is broken), explicit line breaks start new lines, at most `lines`
// lines are drawn, centred vertically in the bounds.
class Label : public View {
public:
    // Labels take no touches unless told: a touch goes to what lies below.
    Label() { acceptsTouches = false; }
    explicit Label(Rect frame) : View(frame) { acceptsTouches = false; }
    std::string text;
    Font font;
    Color textColor = Color::black();
    TextAlignment alignment = TextAlignment::left;
    int lines = 1;  // 0: as many as the text needs
    Shadow shadow;
    // The font may be made smaller so that the text fits the width.
    bool shrinkToFit = false;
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
    std::string kind() const override { return "route-button"; }

private:
    bool routesAvailable_ = false;
};

}  // namespace platform
}  // namespace velquor
