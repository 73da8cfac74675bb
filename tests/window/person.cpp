/*
 * Each action turns a point in the window's content into screen coordinates through the GDK
 * window's origin, sends fake X events, flushes them and then runs the app's loop for a short
 * while so GTK and the engine handle them before the next action. `key` adds Shift when needed,
 * `type` turns characters into X key names, and `clickPageButton` asks the page for a button's box
 * and clicks its centre.
 */
#include "person.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

// X's headers last: their macros (None, Bool) clash with the test framework's names.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace vqtest {
namespace {

// This is the X display behind GDK's default display, and every fake event goes to it.
Display* display() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

}  // namespace

Person::Person(WindowApp& app) : app_(app) {}

void Person::moveTo(double x, double y) {
    GtkWidget* window = app_.window->window()->widget();
    gtk_window_present(GTK_WINDOW(window));
    int ox = 0, oy = 0;
    // The origin is in root coordinates: with the window at (200,100), the point (10,20) becomes
    // (210,120) on the screen.
    gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
    XTestFakeMotionEvent(display(), -1, ox + static_cast<int>(x), oy + static_cast<int>(y), CurrentTime);
    XFlush(display());
    // Running the loop lets GTK take the motion before the next event is sent.
    app_.runFor(std::chrono::milliseconds(30));
}

void Person::click(double x, double y) {
    moveTo(x, y);
    // Button 1 is pressed and released 40 ms apart, each flushed and followed by a loop run, so
    // the press and the release arrive as separate events.
    XTestFakeButtonEvent(display(), 1, True, CurrentTime);
    XFlush(display());
    app_.runFor(std::chrono::milliseconds(40));
    XTestFakeButtonEvent(display(), 1, False, CurrentTime);
    XFlush(display());
    app_.runFor(std::chrono::milliseconds(40));
}

void Person::key(const std::string& name) {
    // The keyboard goes to the app's window, as after a person's click in it.
    GtkWidget* window = app_.window->window()->widget();
    XSetInputFocus(display(), GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent, CurrentTime);
    KeySym sym = XStringToKeysym(name.c_str());
    KeyCode code = XKeysymToKeycode(display(), sym);
    // A key name with no keycode on this keyboard sends nothing.
    if (!code) return;
    // Column 0 is the key's unshifted symbol; when it differs, as with "A" on the "a" key, Shift
    // is held around the press.
    const bool shifted = XkbKeycodeToKeysym(display(), code, 0, 0) != sym;
    KeyCode shift = XKeysymToKeycode(display(), XK_Shift_L);
    if (shifted) XTestFakeKeyEvent(display(), shift, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, True, CurrentTime);
    XTestFakeKeyEvent(display(), code, False, CurrentTime);
    if (shifted) XTestFakeKeyEvent(display(), shift, False, CurrentTime);
    XFlush(display());
    app_.runFor(std::chrono::milliseconds(30));
}

void Person::clickPageButton(const std::string& text) {
    // The text is JSON-quoted so that quotes in it stay inside the string literal; the page
    // answers with the box as [left, top, width, height].
    const std::string box = app_.eval(
        "var b = Array.prototype.find.call(document.querySelectorAll('button'), function (e) {"
        " return e.textContent === " + nlohmann::json(text).dump() + "; }).getBoundingClientRect();"
        " JSON.stringify([b.left, b.top, b.width, b.height])");
    const auto r = nlohmann::json::parse(box);
    // For the box [10,20,100,40] the click lands at (60,40).
    click(r[0].get<double>() + r[2].get<double>() / 2, r[1].get<double>() + r[3].get<double>() / 2);
}

void Person::resizeWindow(int width, int height) {
    GtkWidget* window = app_.window->window()->widget();
    XResizeWindow(display(), GDK_WINDOW_XID(gtk_widget_get_window(window)), width, height);
    XFlush(display());
    app_.runFor(std::chrono::milliseconds(30));
}

void Person::type(const std::string& text) {
    // Characters whose X key name is not the character itself are mapped here; any other character
    // goes to `key` as a one-letter name.
    for (char c : text) {
        switch (c) {
            case ' ': key("space"); break;
            case '.': key("period"); break;
            case ',': key("comma"); break;
            case '@': key("at"); break;
            case '-': key("minus"); break;
            default: key(std::string(1, c));
        }
    }
}

}  // namespace vqtest
