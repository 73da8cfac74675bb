#pragma once
// Text of labels and button titles set with Pango: one measure for the layout
// and the drawing, so a label's text height is what it draws. Main thread (the
// font map is per thread).
#include "platform/geometry.hpp"
#include "platform/view.hpp"

#include <string>

typedef struct _cairo cairo_t;

namespace velquor {
namespace platform {

struct TextStyle {
    Font font;
    TextAlignment alignment = TextAlignment::left;
    int lines = 1;  // 0: as many as the text needs
};

// The family and style a font resolves to on this machine, as Pango names it
// ("DejaVu Sans Bold 22px"); a missing family gives the default face.
std::string resolvedFont(const Font& font);

// The size of text set in `width` (a longer word is broken); `lines` limits the
// lines (0: all).
Size measureText(const std::string& text, const TextStyle& style, double width);
// The whole text of a label in `width`, however many lines it takes.
Size measureLabelText(const Label& label, double width);

// Draws text with its top left corner at (0, 0) of the current user space,
// aligned in `width`.
void drawText(cairo_t* cr, const std::string& text, const TextStyle& style, double width, Color color);
// The same text as a shadow in `color`, softened out to `blur` points.
void drawTextShadow(cairo_t* cr, const std::string& text, const TextStyle& style, double width, Color color,
                    double blur);

}  // namespace platform
}  // namespace velquor
