/*
 * Stacks the movie picture, web views, full-window top layers and modal alerts as children of one
 * GtkOverlay over a black backdrop, and keeps each placed child on its view's frame. Each Layer
 * records a widget, its kind (which orders the stack) and the placement, visibility, opacity and
 * pass-through last applied to it. layout() reads frames and presence from the view tree, scales
 * them to the window and stores a rectangle that the overlay's get-child-position handler hands
 * back. follow() applies opacity and input, and may change a web layer's kind so that stack()
 * reorders it. A fingerprint of everything layout() reads lets a loop watch rerun it only when
 * something changed.
 */
#include "platform/gtk_app_window.hpp"

#include "platform/cairo_handles.hpp"
#include "platform/glib_loop.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/log.hpp"
#include "platform/view_canvas.hpp"
#include "platform/thread_check.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace velquor {
namespace platform {

namespace {

// From the bottom up. A web view inside a button (a label drawn by the page
// engine) lies over the canvas that draws the button's pictures.
enum class LayerKind { video = 0, web = 1, top = 2, raisedWeb = 3, modal = 4 };

// Only web layers move between web and raisedWeb, as their view enters or leaves a button; both
// kinds count as pages, which stay placed while out of sight.
bool isWeb(LayerKind kind) {
    return kind == LayerKind::web || kind == LayerKind::raisedWeb;
}

}  // namespace

// How a placed view shows: whether it is in the window's tree and not hidden,
// its opacity (its own times its ancestors'), whether the pointer may reach it
// and whether a button holds it.
struct AppWindow::Presence {
    bool shown = true;
    double opacity = 1;
    bool touchable = true;
    bool inButton = false;
};

namespace {

// Walks from the view up through every ancestor, so a hidden or untouchable ancestor hides or
// blocks the view, and clamped opacities multiply: 0.5 on the view and 0.4 on its parent give 0.2.
// inButton is set only by an ancestor of kind "button", never by the view itself. top ends as the
// topmost ancestor, which must be the root for the view to count as shown.
AppWindow::Presence presenceOf(const View& view, const View* root) {
    AppWindow::Presence p;
    const View* top = &view;
    for (const View* v = &view; v; v = v->parent()) {
        top = v;
        p.shown = p.shown && !v->hidden;
        p.opacity *= std::clamp(v->opacity, 0.0, 1.0);
        p.touchable = p.touchable && v->acceptsTouches;
        if (v != &view && v->kind() == "button") p.inButton = true;
    }
    if (root && top != root) p.shown = false;  // not in the window's tree
    if (p.opacity < 0.01) p.shown = false;     // faded out: nothing shows, nothing is touched
    return p;
}

}  // namespace

// One overlay child. The fields below placedBy hold what was last applied to the widget, so that
// layout() and follow() touch GTK only when a value changes; kind decides the stacking order.
struct AppWindow::Layer {
    LayerKind kind = LayerKind::top;
    GRef<GtkWidget> widget;
    std::weak_ptr<View> placedBy;  // expired or unset: fills the window
    std::function<bool()> keepAspect;
    std::function<bool()> showing;
    // The rectangle childPosition answers for this widget; it is zero-sized until the first
    // layout.
    GdkRectangle placed{0, 0, 0, 0};
    bool shown = true;
    double opacity = 1;
    bool passThrough = false;
    GdkWindow* shaped = nullptr;  // the widget's own window when its input shape was last set
};

// mainLoop is handed to driveWithGlib only once GTK has started; without a display the run loop is
// left as it was.
bool startGtk(RunLoop& mainLoop, std::string* why) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (why) *why = "no display (DISPLAY is not set or cannot be opened)";
        return false;
    }
    driveWithGlib(mainLoop);
    return true;
}

// Each ancestor below root moves the rectangle from that ancestor's bounds space into its frame
// space by adding frame origin minus bounds origin: a view at x 10 inside a parent with frame x
// 100 and bounds x 20 lands at 90. The walk stops at root without applying root's frame, then
// takes off root's bounds origin; with a null root it climbs to the top of the tree.
Rect frameIn(const View& view, const View* root) {
    Rect r = view.frame();
    for (const View* p = view.parent(); p && p != root; p = p->parent()) {
        Rect pf = p->frame();
        Rect pb = p->bounds();
        r.origin.x += pf.origin.x - pb.origin.x;
        r.origin.y += pf.origin.y - pb.origin.y;
    }
    if (root) {
        r.origin.x -= root->bounds().origin.x;
        r.origin.y -= root->bounds().origin.y;
    }
    return r;
}

struct AppWindow::Signals {
    // The overlay asks this for each child's allocation; a layer's widget gets the rectangle
    // layout() last stored. FALSE for any other child leaves that child to the overlay's own
    // placement.
    static gboolean childPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data) {
        auto& self = *static_cast<AppWindow*>(data);
        for (const auto& layer : self.layers_) {
            if (layer->widget.get() != child) continue;
            *allocation = layer->placed;
            return TRUE;
        }
        return FALSE;
    }
    // A child left the overlay, by the window's own doing or another's (a web
    // view takes its widget out as it goes): its layer goes with it, so that
    // no later restacking asks the overlay for a child it no longer has.
    static void removed(GtkContainer*, GtkWidget* child, gpointer data) {
        auto& layers = static_cast<AppWindow*>(data)->layers_;
        layers.erase(std::remove_if(layers.begin(), layers.end(),
                                    [child](const std::unique_ptr<Layer>& l) { return l->widget.get() == child; }),
                     layers.end());
    }
    // The window stays up whether or not onClose is set.
    static gboolean deleted(GtkWidget*, GdkEvent*, gpointer data) {
        auto& self = *static_cast<AppWindow*>(data);
        if (self.onClose) self.onClose();
        return TRUE;  // the app decides when the window goes
    }
};

// The drawing area is the overlay's main child, so it lies under every overlay child whatever
// stack() does. Each handler takes this as its data, which is how the destructor disconnects them.
AppWindow::AppWindow(std::shared_ptr<RunLoop> mainLoop, AppWindowOptions options)
    : loop_(std::move(mainLoop)), options_(std::move(options)) {
    // Sinking the floating reference makes window_ the owner of the toplevel.
    window_ = adoptGRef(GTK_WIDGET(g_object_ref_sink(gtk_window_new(GTK_WINDOW_TOPLEVEL))));
    gtk_window_set_title(GTK_WINDOW(window_.get()), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_.get()), options_.width, options_.height);
    overlay_ = gtk_overlay_new();
    // The backdrop: black where neither picture nor page draws.
    GtkWidget* backdrop = gtk_drawing_area_new();
    g_signal_connect(backdrop, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                         cairo_set_source_rgb(cr, 0, 0, 0);
                         cairo_paint(cr);
                         return TRUE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(overlay_), backdrop);
    gtk_container_add(GTK_CONTAINER(window_.get()), overlay_);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&Signals::childPosition), this);
    g_signal_connect(overlay_, "remove", G_CALLBACK(&Signals::removed), this);
    g_signal_connect(window_.get(), "delete-event", G_CALLBACK(&Signals::deleted), this);
    // The watch's first function compares the current fingerprint with the one taken at the end of
    // the last layout(); the second lays out again.
    layoutWatch_ = std::make_unique<LoopTurnWatch>([this] { return layoutLook() != laidOutLook_; },
                                                   [this] { layout(); });
}

// The watch goes first so that no layout runs during teardown. The handlers are disconnected
// before the removals below, since Signals::removed would otherwise erase from layers_ while this
// loop walks it.
AppWindow::~AppWindow() {
    layoutWatch_.reset();
    g_signal_handlers_disconnect_by_data(overlay_, this);
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    // Widgets already taken out of the overlay elsewhere are skipped.
    for (const auto& layer : layers_)
        if (gtk_widget_get_parent(layer->widget.get()) == overlay_)
            gtk_container_remove(GTK_CONTAINER(overlay_), layer->widget.get());
    layers_.clear();
    gtk_widget_destroy(window_.get());
}

// Lays out at once, since every frame and the scale depend on the root's bounds.
void AppWindow::setRoot(std::shared_ptr<View> root) {
    VQ_REQUIRE_MAIN_THREAD();
    root_ = std::move(root);
    layout();
}

// stable_sort keeps the order of adding within a kind, so a later top layer stays above an earlier
// one. Each widget then goes to its index among the overlay's children, bottom first.
void AppWindow::stack() {
    VQ_REQUIRE_MAIN_THREAD();
    std::stable_sort(layers_.begin(), layers_.end(),
                     [](const std::unique_ptr<Layer>& a, const std::unique_ptr<Layer>& b) { return a->kind < b->kind; });
    int index = 0;
    for (const auto& layer : layers_) gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), layer->widget.get(), index++);
}

// Only one video layer is kept. Passing the same widget again changes nothing, even with new
// functions; a null widget removes the current one and adds none.
void AppWindow::setVideo(GtkWidget* widget, std::weak_ptr<View> placedBy, std::function<bool()> keepAspect,
                         std::function<bool()> showing) {
    VQ_REQUIRE_MAIN_THREAD();
    for (const auto& layer : layers_) {
        if (layer->kind != LayerKind::video) continue;
        if (layer->widget.get() == widget) return;
        // Its layer goes as it leaves the overlay (Signals::removed).
        gtk_container_remove(GTK_CONTAINER(overlay_), layer->widget.get());
        // The removal has already erased this layer from layers_, so the loop must stop before its
        // iterator moves on.
        break;
    }
    if (!widget) return;
    auto layer = std::make_unique<Layer>();
    layer->kind = LayerKind::video;
    layer->widget = GRef<GtkWidget>(widget);
    layer->placedBy = std::move(placedBy);
    layer->keepAspect = std::move(keepAspect);
    layer->showing = std::move(showing);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
    gtk_widget_show(widget);
    layers_.push_back(std::move(layer));
    stack();
    layout();
}

// Each call adds another web layer, placed by the web view's own frame; it starts as kind web
// until follow() finds it inside a button.
void AppWindow::setWebView(const std::shared_ptr<GtkWebView>& webView) {
    VQ_REQUIRE_MAIN_THREAD();
    auto layer = std::make_unique<Layer>();
    layer->kind = LayerKind::web;
    layer->widget = GRef<GtkWidget>(webView->widget());
    layer->placedBy = webView;
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), layer->widget.get());
    gtk_widget_show(layer->widget.get());
    layers_.push_back(std::move(layer));
    stack();
    layout();
}

// addTopLayer stacks the widget as a top layer; retyping it afterward and stacking again lifts it
// above web views held by buttons.
void AppWindow::addModalLayer(GtkWidget* widget) {
    VQ_REQUIRE_MAIN_THREAD();
    addTopLayer(widget);
    layers_.back()->kind = LayerKind::modal;
    stack();
}

// With no placing view the layer fills the window and its visibility stays on; only passThrough
// given here decides whether it takes the pointer.
void AppWindow::addTopLayer(GtkWidget* widget, bool passThrough) {
    VQ_REQUIRE_MAIN_THREAD();
    auto layer = std::make_unique<Layer>();
    layer->kind = LayerKind::top;
    layer->passThrough = passThrough;
    layer->widget = GRef<GtkWidget>(widget);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), widget, passThrough ? TRUE : FALSE);
    gtk_widget_show(widget);
    layers_.push_back(std::move(layer));
    stack();
    layout();
}

void AppWindow::show() {
    VQ_REQUIRE_MAIN_THREAD();
    // Fullscreen is asked for before the window is first shown.
    if (options_.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_.get()));
    gtk_widget_show_all(window_.get());
}

Size AppWindow::size() const {
    VQ_REQUIRE_MAIN_THREAD();
    int w = gtk_widget_get_allocated_width(overlay_);
    int h = gtk_widget_get_allocated_height(overlay_);
    // Before the overlay has been allocated its size reads 1 or less, so the options' width and
    // height are answered instead.
    if (w <= 1 || h <= 1) return Size{double(options_.width), double(options_.height)};
    return Size{double(w), double(h)};
}

// The root's bounds are scaled to fill the window on each axis separately: bounds 1280 by 720 in a
// 1920 by 1080 window give sx and sy of 1.5, so a frame at x 100 and width 401 is placed at x 150,
// width 602. A layer without a live placing view fills the window.
void AppWindow::layout() {
    VQ_REQUIRE_MAIN_THREAD();
    Size window = size();
    Rect space = root_ ? root_->bounds() : Rect::make(0, 0, window.width, window.height);
    // An empty root space keeps a scale of 1 instead of dividing by zero.
    double sx = space.width() > 0 ? window.width / space.width() : 1;
    double sy = space.height() > 0 ? window.height / space.height() : 1;
    bool changed = false, restack = false;
    for (const auto& layer : layers_) {
        GdkRectangle placed{0, 0, int(window.width), int(window.height)};
        bool shown = true;
        if (auto view = layer->placedBy.lock()) {
            Rect r = frameIn(*view, root_.get());
            placed.x = int(std::lround(r.origin.x * sx));
            placed.y = int(std::lround(r.origin.y * sy));
            // Width and height never fall below one pixel.
            placed.width = std::max(1, int(std::lround(r.width() * sx)));
            placed.height = std::max(1, int(std::lround(r.height() * sy)));
            const Presence presence = presenceOf(*view, root_.get());
            // The layer's own showing function can hide it further but never shows a view that
            // presenceOf hides.
            shown = presence.shown && (!layer->showing || layer->showing());
            // follow runs first, before restack is combined, so its opacity and input are brought
            // up to date for every placed layer.
            restack = follow(*layer, presence) || restack;
            // A page out of sight stays placed (invisible and untouchable), so
            // that it lays out at its own size while it waits to be shown.
            if (isWeb(layer->kind)) shown = true;
        }
        // The aspect setting is applied only when the widget's class has a force-aspect-ratio
        // property, and on every layout rather than only on change.
        if (layer->keepAspect && g_object_class_find_property(G_OBJECT_GET_CLASS(layer->widget.get()), "force-aspect-ratio"))
            g_object_set(layer->widget.get(), "force-aspect-ratio", layer->keepAspect() ? TRUE : FALSE, nullptr);
        if (placed.x != layer->placed.x || placed.y != layer->placed.y || placed.width != layer->placed.width ||
            placed.height != layer->placed.height) {
            layer->placed = placed;
            changed = true;
        }
        if (shown != layer->shown) {
            layer->shown = shown;
            gtk_widget_set_visible(layer->widget.get(), shown);
        }
    }
    if (restack) stack();
    // Only a moved layer queues a resize; the overlay then reads the new rectangles through
    // childPosition.
    if (changed) gtk_widget_queue_resize(overlay_);
    // The fingerprint is taken after the changes, so the watch sees no difference until something
    // changes again.
    laidOutLook_ = layoutLook();
}

// Folds each value into the seed with a hash-combine step. Widget and GdkWindow addresses are
// included, so a layer added, removed or given a new window changes the fingerprint and a placed
// layer's new window then gets its input shape from follow(). The showing and keepAspect functions
// are called on every check.
std::size_t AppWindow::layoutLook() const {
    std::size_t seed = 0;
    auto mix = [&seed](double value) { seed ^= std::hash<double>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
    const Size window = size();
    mix(window.width);
    mix(window.height);
    if (root_) {
        const Rect space = root_->bounds();
        for (double v : {space.origin.x, space.origin.y, space.width(), space.height()}) mix(v);
    }
    for (const auto& layer : layers_) {
        mix(double(reinterpret_cast<std::uintptr_t>(layer->widget.get())));
        mix(double(reinterpret_cast<std::uintptr_t>(gtk_widget_get_window(layer->widget.get()))));
        if (auto view = layer->placedBy.lock()) {
            const Rect r = frameIn(*view, root_.get());
            for (double v : {r.origin.x, r.origin.y, r.width(), r.height()}) mix(v);
            const Presence p = presenceOf(*view, root_.get());
            for (double v : {double(p.shown), p.opacity, double(p.touchable), double(p.inButton)}) mix(v);
        }
        mix(layer->showing && layer->showing() ? 1 : 0);
        mix(layer->keepAspect && layer->keepAspect() ? 1 : 0);
    }
    return seed;
}

// A view that does not show gets opacity 0, so a page kept placed while out of sight cannot be
// seen. Changes of 0.005 or less are not applied.
bool AppWindow::follow(Layer& layer, const Presence& presence) {
    VQ_REQUIRE_MAIN_THREAD();
    const double opacity = presence.shown ? presence.opacity : 0.0;
    if (std::fabs(opacity - layer.opacity) > 0.005) {
        layer.opacity = opacity;
        gtk_widget_set_opacity(layer.widget.get(), opacity);
    }
    // A view that does not show takes no pointer either, even when it accepts touches.
    const bool passThrough = !presence.shown || !presence.touchable;
    GdkWindow* own = gtk_widget_get_has_window(layer.widget.get()) ? gtk_widget_get_window(layer.widget.get()) : nullptr;
    // A widget with a new GdkWindow is shaped again even when passThrough is unchanged, since the
    // shape was set on the old window.
    if (passThrough != layer.passThrough || own != layer.shaped) {
        layer.passThrough = passThrough;
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), layer.widget.get(), passThrough ? TRUE : FALSE);
        // The overlay lets the pointer through its own window only: a widget
        // with a window of its own (a web view) takes no input by its shape.
        if (own) {
            CairoRegionPtr none(cairo_region_create());
            // An empty region takes no input anywhere; a null region puts back the window's full
            // input shape.
            gdk_window_input_shape_combine_region(own, passThrough ? none.get() : nullptr, 0, 0);
        }
        layer.shaped = own;
    }
    // Only web layers change kind; true tells layout() to restack.
    if (!isWeb(layer.kind)) return false;
    const LayerKind kind = presence.inButton ? LayerKind::raisedWeb : LayerKind::web;
    if (kind == layer.kind) return false;
    layer.kind = kind;
    return true;
}

// Reads the overlay's area from the GdkWindow it draws into, offset by its allocation within that
// window, and encodes it as PNG. Nothing is answered while the overlay has no window or is
// unmapped, or when reading or encoding fails.
std::optional<std::string> AppWindow::snapshot() const {
    VQ_REQUIRE_MAIN_THREAD();
    GdkWindow* shown = gtk_widget_get_window(overlay_);
    if (!shown || !gtk_widget_get_mapped(overlay_)) return std::nullopt;
    int w = gtk_widget_get_allocated_width(overlay_);
    int h = gtk_widget_get_allocated_height(overlay_);
    GtkAllocation at;
    gtk_widget_get_allocation(overlay_, &at);
    auto pixels = adoptGRef(gdk_pixbuf_get_from_window(shown, at.x, at.y, w, h));
    if (!pixels) return std::nullopt;
    gchar* buffer = nullptr;
    gsize length = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixels.get(), &buffer, &length, "png", nullptr, nullptr);
    // Owned from here, so the buffer is freed on the failure path too.
    GCharPtr owned(buffer);
    if (!saved) return std::nullopt;
    return std::string(buffer, length);
}

}  // namespace platform
}  // namespace velquor
