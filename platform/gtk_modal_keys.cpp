/*
 * Routes a toplevel window's keys to the front visible modal layer before GTK's focus handling
 * sees them. One Router per window lives in the window's object data and is deleted with it; its
 * key-press and key-release handlers walk the registered layers front first and stop at the first
 * whose widget is visible. Each Layer remembers, through a GObject weak pointer, where the focus
 * was when its widget showed, and gives the focus back there when the widget hides. Handles count
 * up from 1 per window and are not reused.
 */
#include "platform/gtk_modal_keys.hpp"

#include "platform/thread_check.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace velquor {
namespace platform {
namespace {

const char kRouterKey[] = "vq-modal-keys";

struct Layer {
    std::uint64_t handle = 0;
    ModalKeys keys;
    GtkWidget* window = nullptr;
    GtkWidget* focusBefore = nullptr;  // where the focus was when the layer showed (weak)
};

struct Router {
    std::uint64_t next = 1;
    std::vector<std::unique_ptr<Layer>> layers;  // in the order the window draws them, bottom first
};

// The weak pointer must be dropped before focusBefore is overwritten or the layer freed; otherwise
// GLib would write null into a stale address when the widget dies.
void forgetFocus(Layer& layer) {
    if (layer.focusBefore)
        g_object_remove_weak_pointer(G_OBJECT(layer.focusBefore), reinterpret_cast<gpointer*>(&layer.focusBefore));
    layer.focusBefore = nullptr;
}

// The layer shows: where the focus was, so that it goes back there when the
// layer goes (the page's field, or a composer's under an alert).
void onShow(GtkWidget*, gpointer data) {
    auto& layer = *static_cast<Layer*>(data);
    forgetFocus(layer);
    layer.focusBefore = gtk_window_get_focus(GTK_WINDOW(layer.window));
    if (layer.focusBefore)
        g_object_add_weak_pointer(G_OBJECT(layer.focusBefore), reinterpret_cast<gpointer*>(&layer.focusBefore));
}

// The focus goes back only to a widget still alive, since the weak pointer is null after it is
// destroyed, and still mapped.
void onHide(GtkWidget*, gpointer data) {
    auto& layer = *static_cast<Layer*>(data);
    GtkWidget* back = layer.focusBefore;
    forgetFocus(layer);
    if (back && gtk_widget_get_mapped(back)) gtk_widget_grab_focus(back);
}

// The widgets of `widget` that take the focus.
void focusable(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    // An invisible or insensitive widget removes its whole subtree from the Tab ring.
    if (!gtk_widget_get_visible(widget) || !gtk_widget_is_sensitive(widget)) return;
    if (gtk_widget_get_can_focus(widget)) out.push_back(widget);
    // A button is one stop: the widgets inside it are not searched.
    if (GTK_IS_CONTAINER(widget) && !GTK_IS_BUTTON(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer list) { focusable(child, *static_cast<std::vector<GtkWidget*>*>(list)); },
            &out);
}

bool focusInside(GtkWidget* window, GtkWidget* ring) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    return ring && focus && (focus == ring || gtk_widget_is_ancestor(focus, ring));
}

// Wraps round: with three widgets, Shift+Tab from the first, at index 0, goes to (0 + 3 - 1) % 3 =
// 2, the last, and Tab from the last goes to the first. A focus outside the ring goes to the
// layer's start instead of moving.
void cycle(GtkWidget* window, const ModalKeys& keys, GtkWidget* ring, bool backward) {
    std::vector<GtkWidget*> ringWidgets;
    focusable(ring, ringWidgets);
    if (ringWidgets.empty()) return;
    // As a person reads them: row by row from the top, each row from the left.
    auto place = [ring](GtkWidget* w) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(w, ring, 0, 0, &x, &y);
        return std::make_pair(y, x);
    };
    std::stable_sort(ringWidgets.begin(), ringWidgets.end(),
                     [&place](GtkWidget* a, GtkWidget* b) { return place(a) < place(b); });
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    auto at = std::find(ringWidgets.begin(), ringWidgets.end(), focus);
    if (at == ringWidgets.end()) {
        if (keys.focusHome) keys.focusHome();
        return;
    }
    const std::size_t n = ringWidgets.size();
    const std::size_t i = static_cast<std::size_t>(at - ringWidgets.begin());
    gtk_widget_grab_focus(ringWidgets[backward ? (i + n - 1) % n : (i + 1) % n]);
}

// Every path inside the loop returns, so only the front visible layer sees the key and the layers
// below never do. Tab and Escape are swallowed on release too, and with no ring Tab does nothing.
gboolean onKey(GtkWidget* window, GdkEventKey* event, gpointer data) {
    auto& router = *static_cast<Router*>(data);
    for (auto it = router.layers.rbegin(); it != router.layers.rend(); ++it) {
        const ModalKeys& keys = (*it)->keys;
        if (!keys.layer || !gtk_widget_get_visible(keys.layer)) continue;
        GtkWidget* ring = keys.ring ? keys.ring() : nullptr;
        const bool press = event->type == GDK_KEY_PRESS;
        const unsigned keyval = event->keyval;
        if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) {
            const bool backward = keyval == GDK_KEY_ISO_Left_Tab || (event->state & GDK_SHIFT_MASK);
            if (press && ring) cycle(window, keys, ring, backward);
            return TRUE;
        }
        if (keyval == GDK_KEY_Escape) {
            // A copy: the answer may take the layer and its registration away.
            if (press && keys.escape) std::function<void()>(keys.escape)();
            return TRUE;
        }
        // Copied before it runs, as Escape's answer is, and given presses only.
        if (press && keys.key && std::function<bool(unsigned)>(keys.key)(keyval)) return TRUE;
        if (focusInside(window, ring)) return FALSE;  // the focused widget of the layer takes it
        if (press && keys.focusHome) keys.focusHome();
        return TRUE;
    }
    return FALSE;
}

// With make false, a window that never registered a layer answers null instead of getting a
// router.
Router* routerOf(GtkWidget* window, bool make) {
    auto* router = static_cast<Router*>(g_object_get_data(G_OBJECT(window), kRouterKey));
    if (router || !make) return router;
    router = new Router;
    g_object_set_data_full(G_OBJECT(window), kRouterKey, router, [](gpointer p) { delete static_cast<Router*>(p); });
    // Before the window's own handling, which hands keys to the focused widget.
    g_signal_connect(window, "key-press-event", G_CALLBACK(&onKey), router);
    g_signal_connect(window, "key-release-event", G_CALLBACK(&onKey), router);
    return router;
}

}  // namespace

// Each layer has its own allocation, so the pointer given to the show and hide handlers stays
// valid as the vector grows; removal disconnects by that same pointer.
std::uint64_t addModalKeys(GtkWidget* window, ModalKeys keys) {
    VQ_REQUIRE_MAIN_THREAD();
    Router* router = routerOf(window, true);
    auto layer = std::make_unique<Layer>();
    layer->handle = router->next++;
    layer->keys = std::move(keys);
    layer->window = window;
    if (GtkWidget* widget = layer->keys.layer) {
        g_signal_connect(widget, "show", G_CALLBACK(&onShow), layer.get());
        g_signal_connect(widget, "hide", G_CALLBACK(&onHide), layer.get());
    }
    router->layers.push_back(std::move(layer));
    return router->layers.back()->handle;
}

// An unknown handle, or a window with no router, does nothing.
void removeModalKeys(GtkWidget* window, std::uint64_t handle) {
    VQ_REQUIRE_MAIN_THREAD();
    Router* router = routerOf(window, false);
    if (!router) return;
    auto& layers = router->layers;
    auto it = std::find_if(layers.begin(), layers.end(), [handle](const auto& e) { return e->handle == handle; });
    if (it == layers.end()) return;
    forgetFocus(**it);
    if (GtkWidget* widget = (*it)->keys.layer) g_signal_handlers_disconnect_by_data(widget, it->get());
    layers.erase(it);
}

}  // namespace platform
}  // namespace velquor
