/*
 * Plain value types for layout and colour: points and sizes make up rectangles, and every type
 * compares member by member with exact floating-point equality, so values that differ only by
 * rounding are unequal.
 */
#pragma once
// Points, sizes, rectangles and colours of the view tree: plain values, any
// thread.
#include <ostream>

namespace velquor {
namespace platform {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Point& o) const { return !(*this == o); }
};

struct Size {
    double width = 0, height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Rect {
    Point origin;
    Size size;
    // Rect::make(10, 20, 300, 40) has origin (10, 20) and size 300 by 40.
    static Rect make(double x, double y, double w, double h) { return Rect{{x, y}, {w, h}}; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

// Prints origin then size: Rect::make(0, 0, 1280, 720) writes "(0, 0, 1280, 720)".
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", "
               << r.size.height << ")";
}

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 0;
    // All four components are zero, alpha included, unlike black().
    static Color clear() { return {0, 0, 0, 0}; }
    static Color black() { return {0, 0, 0, 1}; }
    static Color white() { return {1, 1, 1, 1}; }
    // The platform's named backdrop behind scrolling content (a dark slate).
    static Color scrollViewTexturedBackground() { return {0.435, 0.455, 0.502, 1}; }
    bool operator==(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    bool operator!=(const Color& o) const { return !(*this == o); }
};

}  // namespace platform
}  // namespace velquor
