#pragma once
// Composer sheets drawn in the app's window: a mail or text composer, or a
// social post sheet, that the app presents shows as a modal box over the window
// (a dimmed backdrop that takes every pointer press) with its fields (To,
// Subject for a mail, the body, the attachments' names; a post's service, text
// and links, which stay as they are) and Cancel and Send (Post). A person edits the fields and
// answers with the pointer or the keys: while the sheet is up it keeps the
// keyboard (gtk_modal_keys.hpp): Tab and Shift+Tab go round its fields and
// buttons, Escape cancels, and no key reaches the page or the ad under it. The
// focus starts in To (a post's Post button). Sheets that come while one is up
// wait their turn.
// Main thread only (GTK's thread).
#include "platform/compose_sheet.hpp"
#include "platform/gobject_ref.hpp"

#include <cstdint>
#include <deque>
#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace velquor {
namespace platform {

class AppWindow;

class GtkSheetLayer {
public:
    explicit GtkSheetLayer(AppWindow& window);
    ~GtkSheetLayer();
    GtkSheetLayer(const GtkSheetLayer&) = delete;
    GtkSheetLayer& operator=(const GtkSheetLayer&) = delete;

    // A presenter for Application::setSheetPresenter; it does nothing once the
    // layer is gone.
    SheetPresenter presenter();
    void present(ComposeSheet sheet);

    bool showing() const { return box_ != nullptr; }
    // The drawn sheet's widgets (tests press and fill them as a person does).
    GtkWidget* box() const { return box_; }
    GtkWidget* toField() const { return to_; }
    GtkWidget* sendButton() const { return send_; }

    struct Signals;

private:
    void draw();
    void answer(bool send);
    void focusHome();

    GRef<GtkWidget> window_;  // the toplevel window
    GRef<GtkWidget> layer_;
    GtkWidget* box_ = nullptr;
    GtkWidget* to_ = nullptr;
    GtkWidget* subject_ = nullptr;
    GtkWidget* body_ = nullptr;  // GtkTextView
    GtkWidget* send_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    std::deque<ComposeSheet> waiting_;  // the front one is drawn
    std::uint64_t keys_ = 0;  // the layer's keyboard routing
    std::shared_ptr<GtkSheetLayer*> self_;
};

}  // namespace platform
}  // namespace velquor
