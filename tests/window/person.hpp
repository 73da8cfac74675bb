#pragma once
// A person at the app's window: the pointer and the keyboard of the X server,
// sent through the X test extension, so that what is pressed goes the road a
// real press goes (the display server, the window's input shapes, GTK, the
// engine). Points are in the window's content space. Main thread only.
#include "window_harness.hpp"

#include <string>

namespace vqtest {

class Person {
public:
    explicit Person(WindowApp& app);

    // Moves the pointer to a point of the window and clicks the first button.
    void click(double x, double y);
    void moveTo(double x, double y);
    // Presses and releases a key by its X name ("Return", "Tab", "Escape", "a").
    void key(const std::string& name);
    void type(const std::string& text);
    // Clicks the middle of the page's button whose text is `text`.
    void clickPageButton(const std::string& text);
    // Gives the window a new size as the desktop does (the X server resizes it;
    // a rotation of the desktop does the same).
    void resizeWindow(int width, int height);

private:
    WindowApp& app_;
};

}  // namespace vqtest
