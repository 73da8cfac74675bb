#pragma once
// Draws a view tree with cairo (shapes, images) and Pango (text), back to front:
// each view's frame and bounds, background, alpha, hidden flag and clipping;
// labels, image views, buttons, the activity indicator and recorded drawings.
// Views with external content (a video, a web page) are holes: an opaque one
// is drawn transparent, hiding what lies below it in the tree, so that what
// lies under the drawing (the video, the page) shows there; a transparent one
// (a page with a clear background over the video) draws nothing of its own.
// Their children are drawn over them.
// Main thread (Pango's font map is per thread).
#include "platform/clock.hpp"
#include "platform/view.hpp"

typedef struct _cairo cairo_t;

namespace velquor {
namespace platform {

class Image;
struct Rect;

// Draws `view` and everything in it into the current user space of cr, taken as
// the view's bounds (its bounds' origin at the bounds' top left corner). `now`
// turns the activity indicators.
void renderView(cairo_t* cr, const View& view, TimePoint now);

// Draws an image into dest (its cap insets keep their size); darker when darken.
void drawImage(cairo_t* cr, const Image& image, Rect dest);

// Whether something visible in the tree moves by itself (a spinning indicator),
// so that the tree must be drawn again as time passes.
bool hasMovingContent(const View& view);

// The interval at which a spinning indicator changes its picture.
Duration spinnerStep();

}  // namespace platform
}  // namespace velquor
