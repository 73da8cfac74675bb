#pragma once
// The keyboard while a modal layer of the app's window is up (an alert, a
// composer sheet): its keys go to that layer alone, whatever GTK's focus says.
// The window hears every key before the widget with the focus does; while one
// of the registered layers shows, the key goes to the front one (the last
// registered of those showing, as the window draws them):
//   - Tab and Shift+Tab move the focus among the layer's widgets, round;
//   - Escape is the layer's own answer (its cancel);
//   - the layer's own key handler may take any other key;
//   - a key it leaves goes on to the focused widget when that lies in the
//     layer; when the focus lies elsewhere (the page or the ad under the
//     layer), the focus moves into the layer and the key goes nowhere.
// Key releases follow the presses: one whose focus lies outside goes nowhere.
// When the layer goes, the focus goes back where it was when it showed (the
// page's field, or a composer's under an alert).
// Main thread only (GTK's thread).
#include <cstdint>
#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace velquor {
namespace platform {

struct ModalKeys {
    GtkWidget* layer = nullptr;            // the layer's widget: it takes the keys while it is visible
    std::function<GtkWidget*()> ring;      // the widgets Tab goes round (the drawn box), null while none
    std::function<void()> escape;          // Escape
    std::function<void()> focusHome;       // puts the focus where the layer starts it
    std::function<bool(unsigned keyval)> key;  // optional: other key presses it takes itself
};

// Registers a layer of the toplevel window `window`; answers the handle for
// removeModalKeys. The window keeps the routing while it lives.
std::uint64_t addModalKeys(GtkWidget* window, ModalKeys keys);
void removeModalKeys(GtkWidget* window, std::uint64_t handle);

}  // namespace platform
}  // namespace velquor
