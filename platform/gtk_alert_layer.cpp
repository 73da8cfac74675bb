/*
 * Draws the alert record's front alert in GTK: a modal layer over the window dims what lies under
 * it, swallows pointer presses and holds one centred box for that alert. A change to the record,
 * made on any thread, posts refresh() to the main run loop. refresh draws the front alert only
 * when its index differs from the one shown, clearing the old box and buttons first. A click, or
 * Return on a focused button, goes through press(), which answers the shown index in the record.
 * Every callback reaches the layer through self_, which the destructor nulls so that late
 * callbacks do nothing.
 */
#include "platform/gtk_alert_layer.hpp"

#include "platform/gtk_app_window.hpp"
#include "platform/gtk_modal_keys.hpp"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

namespace velquor {
namespace platform {
namespace {

// The window's dark style: a light box with dark text, blue buttons.
const char kStyle[] =
    ".vq-alert { background-color: #f4f5f8; border-radius: 12px; padding: 18px 20px 14px 20px; }"
    ".vq-alert label { color: #14161c; }"
    ".vq-alert .vq-alert-title { font-weight: bold; font-size: 17px; }"
    ".vq-alert button { background-image: none; background-color: #2d6cdf; color: #ffffff; border: 0;"
    "  border-radius: 6px; padding: 6px 14px; font-weight: bold; }"
    ".vq-alert button label { color: #ffffff; }"
    ".vq-alert button.vq-alert-cancel { background-color: #5b6478; }"
    ".vq-alert button:focus { box-shadow: 0 0 0 3px #f2b233; }"
    ".vq-alert entry, .vq-alert textview text { background-color: #ffffff; color: #14161c; }"
    ".vq-alert entry { border: 1px solid #9aa3b5; border-radius: 4px; padding: 4px; }"
    ".vq-alert .vq-alert-field { color: #4a5573; font-size: 12px; }";

}  // namespace

// One provider, made on the first call and never freed, is shared by every styled widget. A
// provider added to a widget's style context applies to that widget alone and not to its children,
// so each label, and a button's own label, needs a call of its own.
void alertStyled(GtkWidget* widget, const char* styleClass) {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, kStyle, -1, nullptr);
        return made;
    }();
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (styleClass) gtk_style_context_add_class(context, styleClass);
}

namespace {

// The most of a title or message a person is shown: the box is 300 points
// wide, and laying out a text of many kilobytes (an address a creative made)
// would hold the main thread for a good part of a second.
constexpr long kMostShownChars = 300;

// Invalid UTF-8 is replaced before counting, and the cut is made in characters, not bytes, so it
// never splits one: a 301-character message shows its first 300 characters and then an ellipsis.
std::string shownText(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    if (g_utf8_strlen(out.c_str(), -1) <= kMostShownChars) return out;
    const char* end = g_utf8_offset_to_pointer(out.c_str(), kMostShownChars);
    return std::string(out.c_str(), end) + "\u2026";
}

GtkWidget* label(const std::string& text, const char* styleClass) {
    GtkWidget* l = gtk_label_new(shownText(text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
    // WORD_CHAR wraps at words, and inside a word too long for one line, so text without spaces
    // still stays within the box.
    gtk_label_set_max_width_chars(GTK_LABEL(l), 44);
    gtk_label_set_justify(GTK_LABEL(l), GTK_JUSTIFY_CENTER);
    alertStyled(l, styleClass);
    return l;
}

// Paints 45% black over the whole layer; returning FALSE lets the event box's own drawing, which
// paints the alert box, run after it.
gboolean dimUnder(GtkWidget* widget, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return FALSE;
}

// Returning TRUE stops a press here, so no widget under the layer sees it.
gboolean swallow(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

GRef<GtkWidget> newModalLayer() {
    // g_object_ref_sink takes the new widget's floating reference, so the returned GRef owns it
    // whether or not a container also holds it.
    GRef<GtkWidget> owned = adoptGRef(GTK_WIDGET(g_object_ref_sink(gtk_event_box_new())));
    GtkWidget* layer = owned.get();
    gtk_widget_set_app_paintable(layer, TRUE);
    // No-show-all keeps a show-all of the window from showing the layer; only draw() shows it.
    gtk_widget_set_no_show_all(layer, TRUE);
    gtk_widget_add_events(layer, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(layer, "draw", G_CALLBACK(&dimUnder), nullptr);
    g_signal_connect(layer, "button-press-event", G_CALLBACK(&swallow), nullptr);
    g_signal_connect(layer, "button-release-event", G_CALLBACK(&swallow), nullptr);
    return owned;
}

struct GtkAlertLayer::Signals {
    static void clicked(GtkButton* button, gpointer data) {
        // data is the address of self_; a null pointer there means the layer is being destroyed,
        // and the click is ignored. The clicked widget's position in buttons_ is its action's
        // index.
        GtkAlertLayer* self = **static_cast<std::shared_ptr<GtkAlertLayer*>*>(data);
        if (!self) return;
        for (std::size_t i = 0; i < self->buttons_.size(); ++i)
            if (self->buttons_[i] == GTK_WIDGET(button)) return self->press(i);
    }
};

std::size_t GtkAlertLayer::escapeAction(const std::vector<AlertAction>& actions) {
    // Returns the first action marked cancel, or 0 when none is marked or there are no actions, so
    // callers check the buttons before using the result.
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i].cancel) return i;
    return 0;
}

GtkAlertLayer::GtkAlertLayer(AppWindow& window, HeadlessAlerts& alerts, std::shared_ptr<RunLoop> mainLoop)
    : alerts_(alerts),
      loop_(mainLoop),
      window_(GRef<GtkWidget>(window.widget())),
      self_(std::make_shared<GtkAlertLayer*>(this)) {
    layer_ = newModalLayer();
    window.addModalLayer(layer_.get());
    gtk_widget_hide(layer_.get());
    ModalKeys keys;
    keys.layer = layer_.get();
    // The box is read at each key, so a redrawn alert is found without routing the keys again; it
    // is null while nothing is drawn.
    keys.ring = [this] { return box_; };
    // Escape does nothing while no buttons are drawn, since escapeAction_ would then index an
    // empty list.
    keys.escape = [this] {
        if (!buttons_.empty()) press(escapeAction_);
    };
    // The bound check covers an alert drawn without buttons.
    keys.focusHome = [this] {
        if (escapeAction_ < buttons_.size()) gtk_widget_grab_focus(buttons_[escapeAction_]);
    };
    keys.key = [this](unsigned keyval) { return key(keyval); };
    keys_ = addModalKeys(window_.get(), std::move(keys));
    std::weak_ptr<GtkAlertLayer*> weak = self_;
    std::weak_ptr<RunLoop> loop = loop_;
    // The record may call this from any thread, so it only posts; the weak pointers make a post
    // after the loop or the layer is gone do nothing.
    alerts_.setOnChange([weak, loop] {
        auto running = loop.lock();
        if (!running) return;
        running->post([weak] {
            if (auto self = weak.lock(); self && *self) (*self)->refresh();
        });
    });
    // Draws an alert already in the record when the layer is made.
    refresh();
}

GtkAlertLayer::~GtkAlertLayer() {
    *self_ = nullptr;
    removeModalKeys(window_.get(), keys_);
    // The handlers were connected with &self_ as their data, so they are found and disconnected by
    // it.
    for (GtkWidget* b : buttons_) g_signal_handlers_disconnect_by_data(b, &self_);
    // The layer leaves the window here; layer_ drops its own reference afterwards.
    if (GtkWidget* parent = gtk_widget_get_parent(layer_.get())) gtk_container_remove(GTK_CONTAINER(parent), layer_.get());
}

void GtkAlertLayer::refresh() {
    auto front = alerts_.front();
    if (!front) return clear();
    // An alert already drawn at the same index is left as it is, so the focus it holds is kept.
    if (shownIndex_ == front->first) return;
    clear();
    draw(front->first, front->second);
}

void GtkAlertLayer::clear() {
    for (GtkWidget* b : buttons_) g_signal_handlers_disconnect_by_data(b, &self_);
    buttons_.clear();
    // Destroying the box also destroys its labels, row and buttons, so buttons_ must be emptied
    // with it.
    if (box_) gtk_widget_destroy(box_);
    box_ = nullptr;
    shownIndex_.reset();
    gtk_widget_hide(layer_.get());
}

void GtkAlertLayer::draw(std::size_t index, const Alert& alert) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    alertStyled(box_, "vq-alert");
    gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(box_, 300, -1);
    if (!alert.title.empty()) gtk_box_pack_start(GTK_BOX(box_), label(alert.title, "vq-alert-title"), FALSE, FALSE, 0);
    if (!alert.message.empty()) gtk_box_pack_start(GTK_BOX(box_), label(alert.message, nullptr), FALSE, FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(row, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_top(row, 6);
    for (std::size_t i = 0; i < alert.actions.size(); ++i) {
        const AlertAction& action = alert.actions[i];
        // An action without a title is shown as OK.
        GtkWidget* button = gtk_button_new_with_label(action.title.empty() ? "OK" : action.title.c_str());
        alertStyled(button, action.cancel ? "vq-alert-cancel" : nullptr);
        // The button's label is a child widget, which the button's own styling does not reach.
        if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(button))) alertStyled(text, nullptr);
        g_signal_connect(button, "clicked", G_CALLBACK(&Signals::clicked), &self_);
        gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
        buttons_.push_back(button);
    }
    escapeAction_ = escapeAction(alert.actions);
    gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(layer_.get()), box_);
    shownIndex_ = index;
    gtk_widget_show_all(box_);
    gtk_widget_show(layer_.get());
    if (!buttons_.empty()) {
        // Return answers as Escape does until the person moves the focus: no
        // key takes the alert's other way (a skip that forfeits the reward) by itself.
        GtkWidget* preferred = buttons_[escapeAction_];
        gtk_widget_set_can_default(preferred, TRUE);
        gtk_widget_grab_default(preferred);
        gtk_widget_grab_focus(preferred);
    }
}

void GtkAlertLayer::press(std::size_t action) {
    // A press while nothing is drawn, such as a late key or click, is dropped.
    if (!shownIndex_) return;
    const std::size_t index = *shownIndex_;
    // The record tells the layer to redraw; the handler may show the next alert.
    alerts_.press(index, action);
}

bool GtkAlertLayer::key(unsigned keyval) {
    if (!shownIndex_ || buttons_.empty()) return false;
    // Only the three Enter keys are handled; any other key returns false and is left to the modal
    // key routing.
    if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) return false;
    // Return presses the button that has the focus, so after Tab it answers the one the focus
    // shows.
    for (std::size_t i = 0; i < buttons_.size(); ++i)
        if (gtk_widget_has_focus(buttons_[i])) {
            press(i);
            return true;
        }
    // With the focus on no button, Return is not taken here.
    return false;
}

}  // namespace platform
}  // namespace velquor
