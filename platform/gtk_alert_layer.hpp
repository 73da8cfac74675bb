#pragma once
// Alerts drawn in the app's window and answered by a person: the layer follows
// the alert record (HeadlessAlerts) and draws the alert in front as a modal box
// over the window (a dimmed backdrop that takes every pointer press, the title,
// the message and one button per action). A click on a button, or Return on the
// focused one, answers the alert through the record. While an alert is up it
// keeps the keyboard (gtk_modal_keys.hpp): Escape presses its cancel button, or
// its first button when none is marked cancel (the legacy alert view's cancel
// button); the focus starts on that same button, so Return alone never takes
// another way; Tab and Shift+Tab go round the alert's buttons; no key reaches
// the page, the ad or a composer under it.
// Main thread only (GTK's thread); the record may change on any thread: the
// layer redraws on the main run loop's next turn.
#include "platform/alert.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/run_loop.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace velquor {
namespace platform {

class AppWindow;

// Gives a widget the alerts' look ("vq-alert" on a box: a light card with dark
// text and blue buttons), with an optional style class of its own.
void alertStyled(GtkWidget* widget, const char* styleClass);

// A modal layer's widget (a reference owned by the caller, hidden until shown):
// it dims what lies under it and takes every press, so nothing below answers.
GRef<GtkWidget> newModalLayer();

class GtkAlertLayer {
public:
    // Lies over every other layer of `window` (a modal layer). The record must outlive
    // the layer, or the layer must no longer be drawn once it is gone.
    GtkAlertLayer(AppWindow& window, HeadlessAlerts& alerts, std::shared_ptr<RunLoop> mainLoop);
    ~GtkAlertLayer();
    GtkAlertLayer(const GtkAlertLayer&) = delete;
    GtkAlertLayer& operator=(const GtkAlertLayer&) = delete;

    // The record's index of the alert drawn now.
    std::optional<std::size_t> shownIndex() const { return shownIndex_; }
    GtkWidget* widget() const { return layer_.get(); }
    // The drawn alert's buttons, in the order of its actions.
    const std::vector<GtkWidget*>& buttons() const { return buttons_; }

    // The button Escape presses among `actions`, and the one focused first.
    static std::size_t escapeAction(const std::vector<AlertAction>& actions);

    struct Signals;

private:
    void refresh();
    void draw(std::size_t index, const Alert& alert);
    void clear();
    void press(std::size_t action);
    bool key(unsigned keyval);

    HeadlessAlerts& alerts_;
    std::weak_ptr<RunLoop> loop_;
    GRef<GtkWidget> window_;  // the toplevel window
    GRef<GtkWidget> layer_;
    GtkWidget* box_ = nullptr;    // the alert's box, while one is drawn
    std::vector<GtkWidget*> buttons_;
    std::optional<std::size_t> shownIndex_;
    std::size_t escapeAction_ = 0;
    std::uint64_t keys_ = 0;  // the layer's keyboard routing
    std::shared_ptr<GtkAlertLayer*> self_;
};

}  // namespace platform
}  // namespace velquor
