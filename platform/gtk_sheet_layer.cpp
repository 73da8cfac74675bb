/*
 * Shows compose sheets (mail, text message or social post) one at a time in a modal layer of the
 * app window, with keys routed to it through addModalKeys. Sheets queue in waiting_; the front one
 * is drawn into a fresh box and leaves the queue when Send, Cancel or Escape answers it, its
 * fields read back into it before its answer runs. self_ is a shared cell holding this, set to
 * null in the destructor, so presenters and button handlers that still reach it do nothing
 * afterward.
 */
#include "platform/gtk_sheet_layer.hpp"

#include "platform/gtk_alert_layer.hpp"
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_modal_keys.hpp"

#include <gtk/gtk.h>

namespace velquor {
namespace platform {
namespace {

GtkWidget* fieldLabel(const char* text) {
    GtkWidget* l = gtk_label_new(text);
    gtk_widget_set_halign(l, GTK_ALIGN_START);
    alertStyled(l, "vq-alert-field");
    return l;
}

GtkWidget* entry(const std::string& text) {
    GtkWidget* e = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(e), text.c_str());
    alertStyled(e, nullptr);
    return e;
}

// data is the address of self_; the cell's pointer is null once the layer is being destroyed.
GtkSheetLayer* owner(gpointer data) {
    return **static_cast<std::shared_ptr<GtkSheetLayer*>*>(data);
}

}  // namespace

struct GtkSheetLayer::Signals {
    static void send(GtkButton*, gpointer data) {
        if (GtkSheetLayer* self = owner(data)) self->answer(true);
    }
    static void cancel(GtkButton*, gpointer data) {
        if (GtkSheetLayer* self = owner(data)) self->answer(false);
    }
};

// addModalLayer shows the widget, so it is hidden at once until a sheet is drawn. The Tab ring is
// box_, null while no sheet shows.
GtkSheetLayer::GtkSheetLayer(AppWindow& window)
    : window_(GRef<GtkWidget>(window.widget())), self_(std::make_shared<GtkSheetLayer*>(this)) {
    layer_ = newModalLayer();
    window.addModalLayer(layer_.get());
    gtk_widget_hide(layer_.get());
    ModalKeys keys;
    keys.layer = layer_.get();
    keys.ring = [this] { return box_; };
    keys.escape = [this] { answer(false); };
    keys.focusHome = [this] { focusHome(); };
    keys_ = addModalKeys(window_.get(), std::move(keys));
}

// The cell is cleared first so any presenter call from here on does nothing. Taking the layer
// widget out of its container also drops its layer in the AppWindow.
GtkSheetLayer::~GtkSheetLayer() {
    *self_ = nullptr;
    removeModalKeys(window_.get(), keys_);
    if (send_) g_signal_handlers_disconnect_by_data(send_, &self_);
    if (cancel_) g_signal_handlers_disconnect_by_data(cancel_, &self_);
    if (GtkWidget* parent = gtk_widget_get_parent(layer_.get())) gtk_container_remove(GTK_CONTAINER(parent), layer_.get());
}

// Holds only a weak reference to the cell, so it does nothing once the cell is gone or cleared.
SheetPresenter GtkSheetLayer::presenter() {
    std::weak_ptr<GtkSheetLayer*> weak = self_;
    return [weak](ComposeSheet sheet) {
        if (auto self = weak.lock(); self && *self) (*self)->present(std::move(sheet));
    };
}

// A sheet arriving while another shows waits its turn; box_ is non-null exactly while a sheet
// shows.
void GtkSheetLayer::present(ComposeSheet sheet) {
    waiting_.push_back(std::move(sheet));
    if (!box_) draw();
}

// Needs a non-empty queue; it draws the front sheet without removing it, and answer() removes it.
void GtkSheetLayer::draw() {
    const ComposeSheet& sheet = waiting_.front();
    const bool mail = sheet.kind == ComposeSheet::Kind::mail;
    const bool social = sheet.kind == ComposeSheet::Kind::social;
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    alertStyled(box_, "vq-alert");
    gtk_widget_set_halign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box_, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(box_, 460, -1);
    GtkWidget* title = gtk_label_new(mail ? "New Message" : social ? "New Post" : "New Text Message");
    alertStyled(title, "vq-alert-title");
    gtk_box_pack_start(GTK_BOX(box_), title, FALSE, FALSE, 0);
    // The fields on rows of their own, their names on the left.
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_grid_attach(GTK_GRID(grid), fieldLabel(social ? "Service" : "To"), 0, 0, 1, 1);
    to_ = entry(sheet.to);
    // A post's service and text are set before it shows and stay as they are.
    gtk_editable_set_editable(GTK_EDITABLE(to_), !social);
    gtk_widget_set_hexpand(to_, TRUE);
    gtk_grid_attach(GTK_GRID(grid), to_, 1, 0, 1, 1);
    // Cleared so that answer() reads a subject only from a mail sheet.
    subject_ = nullptr;
    if (mail) {
        gtk_grid_attach(GTK_GRID(grid), fieldLabel("Subject"), 0, 1, 1, 1);
        subject_ = entry(sheet.subject);
        gtk_grid_attach(GTK_GRID(grid), subject_, 1, 1, 1, 1);
    }
    gtk_box_pack_start(GTK_BOX(box_), grid, FALSE, FALSE, 0);
    body_ = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(body_), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(body_)), sheet.body.c_str(), -1);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(body_), !social);
    alertStyled(body_, nullptr);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroll, -1, 80);
    gtk_widget_set_can_focus(scroll, FALSE);  // the body takes the focus, not its frame
    gtk_container_add(GTK_CONTAINER(scroll), body_);
    gtk_box_pack_start(GTK_BOX(box_), scroll, FALSE, FALSE, 0);
    for (const auto& name : sheet.attachments)
        gtk_box_pack_start(GTK_BOX(box_), fieldLabel(((social ? "Link: " : "Attached: ") + name).c_str()), FALSE,
                           FALSE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    gtk_widget_set_margin_top(row, 6);
    cancel_ = gtk_button_new_with_label("Cancel");
    alertStyled(cancel_, "vq-alert-cancel");
    send_ = gtk_button_new_with_label(social ? "Post" : "Send");
    alertStyled(send_, nullptr);
    for (GtkWidget* b : {cancel_, send_}) {
        if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(b))) alertStyled(text, nullptr);
        gtk_box_pack_start(GTK_BOX(row), b, FALSE, FALSE, 0);
    }
    // Both buttons pass the address of self_, the data that answer() and the destructor disconnect
    // by.
    g_signal_connect(send_, "clicked", G_CALLBACK(&Signals::send), &self_);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(&Signals::cancel), &self_);
    gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(layer_.get()), box_);
    gtk_widget_show_all(box_);
    gtk_widget_show(layer_.get());
    focusHome();
}

// to_ is null while no sheet shows. Position -1 puts the cursor after the text.
void GtkSheetLayer::focusHome() {
    if (!to_) return;
    // The first field a person fills in; a post's fields stay as they are.
    if (gtk_editable_get_editable(GTK_EDITABLE(to_))) {
        gtk_entry_grab_focus_without_selecting(GTK_ENTRY(to_));
        gtk_editable_set_position(GTK_EDITABLE(to_), -1);
    } else {
        gtk_widget_grab_focus(send_);
    }
}

// Does nothing while no sheet shows, so a second click or Escape cannot answer twice. The widgets
// are destroyed and their pointers cleared before the answer runs, so an answer that presents a
// new sheet has the queue's front drawn at once; the last check then keeps it from being drawn
// twice.
void GtkSheetLayer::answer(bool send) {
    if (!box_ || waiting_.empty()) return;
    ComposeSheet filled = std::move(waiting_.front());
    waiting_.pop_front();
    filled.to = gtk_entry_get_text(GTK_ENTRY(to_));
    if (subject_) filled.subject = gtk_entry_get_text(GTK_ENTRY(subject_));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(body_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
    filled.body = text ? text.get() : "";
    g_signal_handlers_disconnect_by_data(send_, &self_);
    g_signal_handlers_disconnect_by_data(cancel_, &self_);
    gtk_widget_destroy(box_);
    box_ = to_ = subject_ = body_ = send_ = cancel_ = nullptr;
    gtk_widget_hide(layer_.get());
    // The answer gets the sheet with the person's edits and whether Send was chosen.
    if (filled.answer) filled.answer(send, filled);
    if (!box_ && !waiting_.empty()) draw();
}

}  // namespace platform
}  // namespace velquor
