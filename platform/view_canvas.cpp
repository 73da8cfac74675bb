/*
 * Shows a view tree in a GTK drawing area. Button-1 presses, moves and releases go to the touch
 * router in root coordinates, and the canvas redraws only when treeLook, a hash of what the tree
 * shows, differs from the hash taken at the last draw. A LoopTurnWatch checks on each main-loop
 * turn whether the look changed, whether a spinner needs a pacing timer and whether playing video
 * needs a frame-tick callback. After each draw the window's input shape is cut to the tree's
 * touchable areas, so the pointer elsewhere reaches what lies below.
 */
#include "platform/view_canvas.hpp"

#include "platform/cairo_handles.hpp"
#include "platform/clip_player.hpp"
#include "platform/thread_check.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_button.hpp"
#include "platform/view_drawing.hpp"
#include "platform/view_image.hpp"
#include "platform/view_renderer.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <functional>

namespace velquor {
namespace platform {
namespace {

void mixIn(std::size_t& seed, std::size_t value) {
    // Folds value into seed, so the order in which values are mixed in changes the result.
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

void mixIn(std::size_t& seed, double value) {
    mixIn(seed, std::hash<double>{}(value));
}

void mixIn(std::size_t& seed, const Color& c) {
    mixIn(seed, c.red);
    mixIn(seed, c.green);
    mixIn(seed, c.blue);
    mixIn(seed, c.alpha);
}

void mixKind(std::size_t& seed, const View& view) {
    // The first matching cast decides which fields count, so a type matching several branches is
    // hashed by the earliest one only.
    if (auto* label = dynamic_cast<const Label*>(&view)) {
        mixIn(seed, std::hash<std::string>{}(label->text));
        mixIn(seed, label->textColor);
        mixIn(seed, label->font.size);
        mixIn(seed, std::hash<std::string>{}(label->font.name));
        mixIn(seed, static_cast<std::size_t>(label->lines));
        mixIn(seed, static_cast<std::size_t>(label->alignment));
    } else if (auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        // Images count by object address: a different image object changes the look.
        mixIn(seed, reinterpret_cast<std::size_t>(imageView->image.get()));
        mixIn(seed, static_cast<std::size_t>(imageView->contentMode));
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        ControlState state = button->state();
        mixIn(seed, static_cast<std::size_t>(state));
        mixIn(seed, reinterpret_cast<std::size_t>(button->image(state).get()));
        mixIn(seed, reinterpret_cast<std::size_t>(button->backgroundImage(state).get()));
        mixIn(seed, std::hash<std::string>{}(button->title(state)));
        mixIn(seed, static_cast<std::size_t>(button->imageContentMode));
        mixIn(seed, static_cast<std::size_t>(button->backgroundContentMode));
    } else if (auto* indicator = dynamic_cast<const ActivityIndicator*>(&view)) {
        mixIn(seed, static_cast<std::size_t>(indicator->isSpinning()));
    } else if (auto* player = dynamic_cast<const PlayerLayerView*>(&view)) {
        auto frame = player->picture();
        // One is added to the sequence so that no picture (0) differs from the picture with
        // sequence 0.
        mixIn(seed, frame ? static_cast<std::size_t>(frame->sequence) + 1 : 0);
        mixIn(seed, static_cast<std::size_t>(player->videoFillMode()));
    } else if (auto* drawing = dynamic_cast<const DrawingView*>(&view)) {
        for (const auto& step : drawing->drawing.steps()) {
            mixIn(seed, static_cast<std::size_t>(step.kind));
            mixIn(seed, step.point.x);
            mixIn(seed, step.point.y);
            mixIn(seed, step.startAngle);
            mixIn(seed, step.endAngle);
            mixIn(seed, step.color);
        }
    }
}

// Views holding a web view: their backgrounds lie under the page in the tree,
// and the page shows from below the canvas, so the canvas leaves them to the
// window (painted over the page they would hide it).
bool holdsWebView(const View& view, std::vector<View*>& holders) {
    if (view.kind() == "web-view") return true;
    bool holds = false;
    // The recursive call comes first so every child is visited even once holds is true; holders
    // are pushed children before parents, and only those with a visible background.
    for (const auto& child : view.children()) holds = holdsWebView(*child, holders) || holds;
    if (holds && view.background.alpha > 0) holders.push_back(const_cast<View*>(&view));
    return holds;
}

// A player view showing a clip that plays: its pictures change faster than the
// watch's pace.
bool showsPlayingVideo(const View& view) {
    // A hidden or fully transparent view hides its whole subtree from this check.
    if (view.hidden || view.opacity <= 0) return false;
    if (auto* layer = dynamic_cast<const PlayerLayerView*>(&view))
        if (layer->player() && layer->player()->rate() > 0 && layer->picture()) return true;
    for (const auto& child : view.children())
        if (showsPlayingVideo(*child)) return true;
    return false;
}

}  // namespace

// base comes first, so the GSource pointer GLib hands back can be cast to Source to reach owner.
struct LoopTurnWatch::Source {
    GSource base;
    LoopTurnWatch* owner;

    // No timeout of its own: the source is ready on a turn only when due_ says so, and then
    // dispatch runs act_ and keeps the source attached.
    static gboolean prepare(GSource* source, gint* timeout) {
        *timeout = -1;
        return reinterpret_cast<Source*>(source)->owner->due_() ? TRUE : FALSE;
    }
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
        reinterpret_cast<Source*>(source)->owner->act_();
        return G_SOURCE_CONTINUE;
    }
};

LoopTurnWatch::LoopTurnWatch(std::function<bool()> due, std::function<void()> act)
    : due_(std::move(due)), act_(std::move(act)) {
    // Static, because GLib keeps a pointer to the function table for as long as the source lives.
    static GSourceFuncs funcs{&Source::prepare, nullptr, &Source::dispatch, nullptr, nullptr, nullptr};
    source_.reset(g_source_new(&funcs, sizeof(Source)));
    reinterpret_cast<Source*>(source_.get())->owner = this;
    // After the loop's ordinary work, before the display's redraws.
    g_source_set_priority(source_.get(), G_PRIORITY_HIGH_IDLE);
    g_source_attach(source_.get(), nullptr);
}

void LoopTurnWatch::detach(GSource* source) {
    // Removes the source from its context, then drops the reference taken by g_source_new.
    g_source_destroy(source);
    g_source_unref(source);
}

LoopTurnWatch::~LoopTurnWatch() = default;

std::size_t treeLook(const View& view) {
    std::size_t seed = 0;
    mixIn(seed, static_cast<std::size_t>(view.hidden));
    // Children of a hidden view are not hashed, so changes inside it do not cause redraws.
    if (view.hidden) return seed;
    Rect f = view.frame(), b = view.bounds();
    for (double v : {f.origin.x, f.origin.y, f.width(), f.height(), b.origin.x, b.origin.y, view.opacity, view.scale})
        mixIn(seed, v);
    mixIn(seed, view.background);
    mixIn(seed, static_cast<std::size_t>(view.clipsToBounds));
    mixKind(seed, view);
    for (const auto& child : view.children()) mixIn(seed, treeLook(*child));
    return seed;
}

ViewCanvas::ViewCanvas(std::shared_ptr<View> root, std::shared_ptr<Clock> clock)
    : root_(std::move(root)), clock_(std::move(clock)), router_(*root_) {
    // The sink takes ownership of the widget's floating reference, so widget_ holds the only
    // strong one.
    widget_ = adoptGRef(GTK_WIDGET(g_object_ref_sink(gtk_drawing_area_new())));
    gtk_widget_set_app_paintable(widget_.get(), TRUE);
    // Motion is only asked for while button 1 is held, so onMotion sees drags and never plain
    // hovering.
    gtk_widget_add_events(widget_.get(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(widget_.get(), "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(widget_.get(), "button-press-event", G_CALLBACK(onPress), this);
    g_signal_connect(widget_.get(), "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(widget_.get(), "button-release-event", G_CALLBACK(onRelease), this);
    turnWatch_ = std::make_unique<LoopTurnWatch>([this] { return watchDue(); }, [this] { watch(); });
}

ViewCanvas::~ViewCanvas() {
    // The watch goes first so that no loop turn calls back into a canvas being torn down; the
    // signal handlers are cut before the widget leaves its parent.
    turnWatch_.reset();
    if (watchSource_) g_source_remove(watchSource_);
    followVideo(false);
    swipeGesture_.reset();
    g_signal_handlers_disconnect_by_data(widget_.get(), this);
    if (GtkWidget* parent = gtk_widget_get_parent(widget_.get())) gtk_container_remove(GTK_CONTAINER(parent), widget_.get());
}

void ViewCanvas::setNeedsDisplay() {
    VQ_REQUIRE_MAIN_THREAD();
    gtk_widget_queue_draw(widget_.get());
}

void ViewCanvas::follow(Animator& animator) {
    VQ_REQUIRE_MAIN_THREAD();
    std::weak_ptr<bool> alive = alive_;
    // The weak handle lets an animator that outlives the canvas fire onChange without touching it.
    animator.setOnChange([this, alive] {
        if (alive.lock()) setNeedsDisplay();
    });
}

void ViewCanvas::observeSwipesOn(GtkWidget* area) {
    VQ_REQUIRE_MAIN_THREAD();
    GtkGesture* drag = gtk_gesture_drag_new(area);
    // In the capture phase the drag sees the area's events before the area's own handlers do.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drag), GTK_PHASE_CAPTURE);
    g_signal_connect(drag, "drag-end", G_CALLBACK(onDragEnd), this);
    swipeGesture_ = adoptGRef(drag);
}

void ViewCanvas::onDragEnd(void* gesture, double dx, double dy, void* self) {
    auto* canvas = static_cast<ViewCanvas*>(self);
    auto* drag = static_cast<GtkGestureDrag*>(gesture);
    double x = 0, y = 0;
    if (!gtk_gesture_drag_get_start_point(drag, &x, &y)) return;
    GtkWidget* area = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(drag));
    int cx = 0, cy = 0;
    // Translation works in whole pixels, so the fractional part is added back: x 10.6 in the area,
    // translated to 110, gives 110.6.
    if (!gtk_widget_translate_coordinates(area, canvas->widget_.get(), static_cast<int>(x), static_cast<int>(y), &cx, &cy))
        return;
    const double fx = cx + (x - std::floor(x)), fy = cy + (y - std::floor(y));
    Point from = canvas->toRoot(fx, fy), to = canvas->toRoot(fx + dx, fy + dy);
    // A drag that began over the tree's own areas came to the canvas itself.
    for (const Rect& r : touchableAreas(*canvas->root_))
        if (from.x >= r.origin.x && from.y >= r.origin.y && from.x < r.origin.x + r.width() &&
            from.y < r.origin.y + r.height())
            return;
    swipeAcross(*canvas->root_, from, to);
}

Point ViewCanvas::toRoot(double x, double y) const {
    VQ_REQUIRE_MAIN_THREAD();
    // Widget space is the root's parent space.
    return root_->fromParent(Point{x, y});
}

void ViewCanvas::pointerPressed(double x, double y) {
    VQ_REQUIRE_MAIN_THREAD();
    // After each pointer event only a change in the look queues a draw.
    router_.press(toRoot(x, y));
    redrawIfChanged();
}

void ViewCanvas::pointerMoved(double x, double y) {
    VQ_REQUIRE_MAIN_THREAD();
    router_.move(toRoot(x, y));
    redrawIfChanged();
}

void ViewCanvas::pointerReleased(double x, double y) {
    VQ_REQUIRE_MAIN_THREAD();
    router_.release(toRoot(x, y));
    redrawIfChanged();
}

void ViewCanvas::redrawIfChanged() {
    VQ_REQUIRE_MAIN_THREAD();
    if (treeLook(*root_) != drawnLook_) setNeedsDisplay();
}

bool ViewCanvas::watchDue() const {
    const std::size_t look = treeLook(*root_);
    // Due when the look differs both from the drawn one and from the one already asked for, which
    // keeps a pending draw from being queued again each turn, or when the spinner timer or video
    // tick does not match what the tree shows.
    return (look != drawnLook_ && look != askedLook_) || hasMovingContent(*root_) != (watchSource_ != 0) ||
           showsPlayingVideo(*root_) != (tickCallback_ != 0);
}

void ViewCanvas::watch() {
    VQ_REQUIRE_MAIN_THREAD();
    const std::size_t look = treeLook(*root_);
    if (look != drawnLook_ && look != askedLook_) {
        askedLook_ = look;
        setNeedsDisplay();
    }
    // Each follow call brings its state in line, so watchDue turns false until the tree changes
    // again.
    followMoving(hasMovingContent(*root_));
    followVideo(showsPlayingVideo(*root_));
}

void ViewCanvas::followMoving(bool moving) {
    if (moving && !watchSource_) {
        // The timer fires at the spinner's step pace in milliseconds, and each firing queues a
        // draw through onWatch.
        const auto pace = std::chrono::duration_cast<std::chrono::milliseconds>(spinnerStep()).count();
        watchSource_ = g_timeout_add(static_cast<guint>(pace), reinterpret_cast<GSourceFunc>(onWatch), this);
        // Starting and stopping both queue a draw so the spinner's first or last state shows.
        setNeedsDisplay();
    } else if (!moving && watchSource_) {
        g_source_remove(watchSource_);
        watchSource_ = 0;
        setNeedsDisplay();
    }
}

void ViewCanvas::followVideo(bool playing) {
    VQ_REQUIRE_MAIN_THREAD();
    if (playing && !tickCallback_) {
        // The tick callback runs on each frame of the widget's frame clock, and onTick redraws
        // only when the hash changed, as it does when the player's picture sequence moves on.
        tickCallback_ = gtk_widget_add_tick_callback(widget_.get(), reinterpret_cast<GtkTickCallback>(onTick), this, nullptr);
    } else if (!playing && tickCallback_) {
        gtk_widget_remove_tick_callback(widget_.get(), tickCallback_);
        tickCallback_ = 0;
    }
}

int ViewCanvas::onTick(GtkWidget*, void*, void* self) {
    static_cast<ViewCanvas*>(self)->redrawIfChanged();
    return G_SOURCE_CONTINUE;
}

void ViewCanvas::updateInputShape() {
    VQ_REQUIRE_MAIN_THREAD();
    GdkWindow* window = gtk_widget_get_window(widget_.get());
    if (!window) return;
    std::vector<Rect> areas = touchableAreas(*root_);
    // Unchanged areas skip rebuilding the region once a shape was applied.
    if (inputShaped_ && areas == inputAreas_) return;
    CairoRegionPtr owned(cairo_region_create());
    cairo_region_t* region = owned.get();
    for (const Rect& r : areas) {
        // Widget space: the root's own place in the widget, whole pixels outward.
        Point a = root_->toParent(r.origin);
        Point z = root_->toParent(Point{r.origin.x + r.width(), r.origin.y + r.height()});
        const int x0 = static_cast<int>(std::floor(std::min(a.x, z.x))), y0 = static_cast<int>(std::floor(std::min(a.y, z.y)));
        // Corners are mapped through the root's transform, ordered with min and max, and rounded
        // outward. Example with an identity transform: origin (10.4, 5), size 20.2 by 10 gives
        // corners (10.4, 5) and (30.6, 15), so the box is {10, 5, 21, 10}.
        const int x1 = static_cast<int>(std::ceil(std::max(a.x, z.x))), y1 = static_cast<int>(std::ceil(std::max(a.y, z.y)));
        cairo_rectangle_int_t box{x0, y0, x1 - x0, y1 - y0};
        cairo_region_union_rectangle(region, &box);
    }
    gdk_window_input_shape_combine_region(window, region, 0, 0);
    // Over a page: an overlay keeps a window of its own for each layer, which
    // would take the pointer everywhere; it gets the same shape.
    GdkWindow* holder = gdk_window_get_parent(window);
    gpointer owner = nullptr;
    if (holder) gdk_window_get_user_data(holder, &owner);
    if (owner && GTK_IS_OVERLAY(owner)) {
        int x = 0, y = 0;
        gdk_window_get_position(window, &x, &y);
        // The parent window's shape is in its own space, so the region is moved by this window's
        // offset within it.
        cairo_region_translate(region, x, y);
        gdk_window_input_shape_combine_region(holder, region, 0, 0);
    }
    inputAreas_ = std::move(areas);
    inputShaped_ = true;
}

int ViewCanvas::onWatch(void* self) {
    // The spinner's next step.
    static_cast<ViewCanvas*>(self)->setNeedsDisplay();
    return G_SOURCE_CONTINUE;
}

int ViewCanvas::onDraw(GtkWidget*, void* context, void* self) {
    auto* canvas = static_cast<ViewCanvas*>(self);
    auto* cr = static_cast<cairo_t*>(context);
    const View& root = *canvas->root_;
    const Rect b = root.bounds();
    // The tree is drawn into a layer of its own, so that its holes let through
    // what lies under the canvas, not only what lies under the hole in the tree.
    cairo_push_group(cr);
    cairo_translate(cr, root.center().x, root.center().y);
    cairo_scale(cr, root.scale, root.scale);
    // The three steps put the root where it lies in the widget: bounds centre to origin, scale,
    // then onto the root's centre.
    cairo_translate(cr, -b.origin.x - b.width() / 2, -b.origin.y - b.height() / 2);
    std::vector<View*> holders;
    holdsWebView(root, holders);
    std::vector<Color> backgrounds;
    for (View* v : holders) {
        backgrounds.push_back(v->background);
        v->background = Color::clear();
    }
    renderView(cr, root, canvas->clock_->now());
    // Backgrounds are restored before treeLook runs, so the stored look matches the tree as the
    // app set it.
    for (std::size_t i = 0; i < holders.size(); ++i) holders[i]->background = backgrounds[i];
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    canvas->drawnLook_ = treeLook(root);
    ++canvas->draws_;
    canvas->updateInputShape();
    // FALSE lets other draw handlers still run.
    return FALSE;
}

int ViewCanvas::onPress(GtkWidget*, void* event, void* self) {
    auto* e = static_cast<GdkEventButton*>(event);
    // Only a single press of button 1 counts; double-click press events are left to others.
    if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
    static_cast<ViewCanvas*>(self)->pointerPressed(e->x, e->y);
    // TRUE stops the event going further.
    return TRUE;
}

int ViewCanvas::onMotion(GtkWidget*, void* event, void* self) {
    auto* e = static_cast<GdkEventMotion*>(event);
    static_cast<ViewCanvas*>(self)->pointerMoved(e->x, e->y);
    return TRUE;
}

int ViewCanvas::onRelease(GtkWidget*, void* event, void* self) {
    auto* e = static_cast<GdkEventButton*>(event);
    if (e->button != 1) return FALSE;
    static_cast<ViewCanvas*>(self)->pointerReleased(e->x, e->y);
    return TRUE;
}

}  // namespace platform
}  // namespace velquor
