/*
 * Paints a view tree onto a cairo context. renderView draws each shown view in order: an opacity
 * group when translucent, its background or a cleared rectangle for external content, the content
 * chosen by its type in drawContent, then its children, each moved into its own space by its
 * centre and scale. Every content drawer works in the view's bounds coordinates. The spinner's
 * phase comes from the time passed in, which is why hasMovingContent tells the caller when a
 * spinning indicator needs another frame.
 */
#include "platform/view_renderer.hpp"

#include "platform/clip_player.hpp"
#include "platform/view_button.hpp"
#include "platform/view_drawing.hpp"
#include "platform/view_image.hpp"
#include "platform/view_text.hpp"

#include "platform/cairo_handles.hpp"
#include "platform/thread_check.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSpokes = 12;

void setColor(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

bool drawnAtAll(const View& view) {
    // An indicator that hides when idle is not drawn while stopped, and neither are its children.
    if (view.hidden || view.opacity <= 0) return false;
    if (auto* indicator = dynamic_cast<const ActivityIndicator*>(&view))
        return indicator->isSpinning() || !indicator->hiddenWhenIdle;
    return true;
}

bool isExternal(const View& view) {
    // Web views count as external even without the flag; the tree only clears or leaves their
    // area.
    return view.externalContent || view.kind() == "web-view";
}

// A part of the image's pixels (src, in pixels) stretched over dst (points).
void drawPart(cairo_t* cr, cairo_surface_t* surface, Rect src, Rect dst) {
    // Empty parts, such as a zero-width cap, are skipped; the scale below would otherwise divide
    // by zero.
    if (src.width() <= 0 || src.height() <= 0 || dst.width() <= 0 || dst.height() <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dst.origin.x, dst.origin.y, dst.width(), dst.height());
    cairo_clip(cr);
    cairo_translate(cr, dst.origin.x, dst.origin.y);
    // Maps the part's pixel size onto the destination's point size: a 20-pixel part into a
    // 10-point slot scales by 0.5.
    cairo_scale(cr, dst.width() / src.width(), dst.height() / src.height());
    // A part of its own, so that its edges do not blend with the neighbouring parts.
    CairoSurfacePtr part(
        cairo_surface_create_for_rectangle(surface, src.origin.x, src.origin.y, src.width(), src.height()));
    cairo_set_source_surface(cr, part.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // PAD repeats edge pixels beyond the part, so filtering at its border does not fade to
    // transparent.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// A label that shrinks to fit sets its text smaller, down to half its size,
// until none of it is cut off at its lines.
TextStyle fittedStyle(const Label& label, double width) {
    TextStyle style{label.font, label.alignment, label.lines};
    // Zero lines means no limit, so nothing can be cut off and the style stays as set.
    if (!label.shrinkToFit || label.lines == 0 || label.text.empty()) return style;
    const double full = label.font.size;
    // Steps down half a point at a time: a 17-point font tries 17, 16.5 and so on to 8.5, and if
    // none fits the last size tried, 8.5, is kept.
    for (double size = full; size >= full / 2; size -= 0.5) {
        style.font.size = size;
        TextStyle all = style;
        all.lines = 0;
        // The text fits when measuring it without a line limit is no taller than with the label's
        // limit, meaning no line was dropped.
        if (measureText(label.text, all, width).height <= measureText(label.text, style, width).height) break;
    }
    return style;
}

// Text in a block as wide as b, centred in b's height, over its shadow.
void drawCenteredText(cairo_t* cr, const std::string& text, const TextStyle& style, const Rect& b, Color color,
                      const Shadow& shadow) {
    Size block = measureText(text, style, b.width());
    cairo_save(cr);
    // Centring is vertical only, from the measured block height; horizontal placement is left to
    // the style's alignment within b's width.
    cairo_translate(cr, b.origin.x, b.origin.y + (b.height() - block.height) / 2);
    if (shadow.opacity > 0) {
        Color c = shadow.color;
        // The shadow's opacity scales its colour's alpha, capped at 1 so it can never strengthen
        // the colour.
        c.alpha *= std::min(1.0, shadow.opacity);
        cairo_save(cr);
        cairo_translate(cr, shadow.offset.width, shadow.offset.height);
        // Drawn before the text so the text lies on top; the inner save keeps the offset from
        // moving the text.
        drawTextShadow(cr, text, style, b.width(), c, shadow.radius);
        cairo_restore(cr);
    }
    drawText(cr, text, style, b.width(), color);
    cairo_restore(cr);
}

void drawLabel(cairo_t* cr, const Label& label) {
    Rect b = label.bounds();
    drawCenteredText(cr, label.text, fittedStyle(label, b.width()), b, label.textColor, label.shadow);
}

void drawButton(cairo_t* cr, const Button& button) {
    const ControlState state = button.state();
    Rect b = button.bounds();
    // Content goes into a group so the highlight below can darken exactly the drawn pixels by
    // masking with it, leaving transparent parts untouched.
    cairo_push_group(cr);
    if (auto background = button.backgroundImage(state))
        drawImage(cr, *background,
                  button.backgroundContentMode == ContentMode::scaleToFill
                      ? b
                      : placeContent(button.backgroundContentMode, background->size(), b));
    if (auto image = button.image(state)) drawImage(cr, *image, placeContent(button.imageContentMode, image->size(), b));
    std::string title = button.title(state);
    if (!title.empty())
        drawCenteredText(cr, title, TextStyle{button.titleFont, TextAlignment::center, 1}, b, button.titleColor(state),
                         button.titleShadow);
    CairoPatternPtr content(cairo_pop_group(cr));
    cairo_set_source(cr, content.get());
    cairo_paint(cr);
    // Images are compared as handles: the button has its own highlight when a highlighted image is
    // a different object from the normal one.
    const bool ownHighlight =
        button.image(ControlState::highlighted) != button.image(ControlState::normal) ||
        button.backgroundImage(ControlState::highlighted) != button.backgroundImage(ControlState::normal);
    if (state == ControlState::highlighted && button.darkensWhenHighlighted && !ownHighlight) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
        // Masking with the content paints 35% black only where the content has alpha.
        cairo_mask(cr, content.get());
    }
}

void drawIndicator(cairo_t* cr, const ActivityIndicator& indicator, TimePoint now) {
    Rect b = indicator.bounds();
    const double r = std::min(b.width(), b.height()) / 2;
    if (r <= 0) return;
    // The phase comes from absolute time: whole steps since the epoch, modulo 12, name the leading
    // spoke.
    const auto step = now.time_since_epoch() / spinnerStep();
    const int lead = static_cast<int>(step % kSpokes);
    cairo_save(cr);
    cairo_translate(cr, b.origin.x + b.width() / 2, b.origin.y + b.height() / 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, r * 0.18);
    for (int k = 0; k < kSpokes; ++k) {
        // How far spoke k trails the lead, 0 to 11: with lead 3, spoke 3 is 0 behind and spoke 4
        // is 11 behind.
        const int behind = (lead - k + kSpokes) % kSpokes;
        Color c = indicator.color;
        // Each spoke behind loses 0.85/12 more alpha, so the one 11 behind keeps about 22%.
        c.alpha *= 1.0 - 0.85 * behind / kSpokes;
        // Spoke 0 points straight up, since y grows downward and -pi/2 is up.
        const double angle = 2 * kPi * k / kSpokes - kPi / 2;
        setColor(cr, c);
        cairo_move_to(cr, std::cos(angle) * r * 0.5, std::sin(angle) * r * 0.5);
        cairo_line_to(cr, std::cos(angle) * r * 0.9, std::sin(angle) * r * 0.9);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// The current path's shadow: the shape in the shadow's colour at its offset,
// softened by wider, fainter strokes out to the blur.
void castShadow(cairo_t* cr, const DrawingStep& shadow, bool stroked) {
    // A clear colour, which replay starts with, means no shadow.
    if (shadow.color.alpha <= 0) return;
    constexpr int kLayers = 4;
    // The path is copied because stroking or filling the shadow consumes it; it is put back at the
    // end for the real stroke or fill.
    CairoPathPtr path(cairo_copy_path(cr));
    const double width = cairo_get_line_width(cr);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_translate(cr, shadow.offset.width, shadow.offset.height);
    // Four passes at a quarter of the alpha each, widest first, so alpha builds up near the shape;
    // with blur 8 the extra spread is 16, 12, 8 and 4.
    for (int i = kLayers; i >= 1; --i) {
        Color c = shadow.color;
        c.alpha /= kLayers;
        setColor(cr, c);
        cairo_append_path(cr, path.get());
        const double spread = shadow.width > 0 ? 2 * shadow.width * i / kLayers : 0;
        if (stroked) {
            cairo_set_line_width(cr, width + spread);
            cairo_stroke(cr);
        } else {
            // A filled shadow is the fill plus an outline stroke as wide as the spread, growing
            // the shape outward by half the spread.
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, spread);
            if (spread > 0) cairo_stroke(cr);
            cairo_new_path(cr);
        }
    }
    cairo_restore(cr);
    // The context is left holding the original path, untranslated, for the caller's own stroke or
    // fill.
    cairo_new_path(cr);
    cairo_append_path(cr, path.get());
}

void replay(cairo_t* cr, const DrawingRecorder& drawing) {
    using K = DrawingStep::Kind;
    // Colours start black and the shadow clear on every replay; line width and cap live in cairo's
    // state, scoped to this drawing by the save and restore around the loop.
    Color stroke = Color::black(), fill = Color::black();
    DrawingStep shadow{};
    shadow.color = Color::clear();
    cairo_save(cr);
    // Without this a path left over from earlier drawing would join the first recorded segment.
    cairo_new_path(cr);
    for (const auto& s : drawing.steps()) {
        switch (s.kind) {
        case K::moveTo: cairo_move_to(cr, s.point.x, s.point.y); break;
        case K::lineTo: cairo_line_to(cr, s.point.x, s.point.y); break;
        case K::arc:
            // cairo_arc's angles increase clockwise on a y-down surface, matching the step's
            // clockwise flag; the other direction uses cairo_arc_negative.
            if (s.clockwise) cairo_arc(cr, s.point.x, s.point.y, s.radius, s.startAngle, s.endAngle);
            else cairo_arc_negative(cr, s.point.x, s.point.y, s.radius, s.startAngle, s.endAngle);
            break;
        case K::rect: cairo_rectangle(cr, s.rect.origin.x, s.rect.origin.y, s.rect.width(), s.rect.height()); break;
        case K::closePath: cairo_close_path(cr); break;
        case K::strokeColor: stroke = s.color; break;
        case K::fillColor: fill = s.color; break;
        case K::lineWidth: cairo_set_line_width(cr, s.width); break;
        case K::lineCap:
            cairo_set_line_cap(cr, s.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                                   : s.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
            break;
        case K::shadow: shadow = s; break;
        case K::stroke:
            // The shadow goes down first so the shape itself lies over it.
            castShadow(cr, shadow, true);
            setColor(cr, stroke);
            cairo_stroke(cr);
            break;
        case K::fill:
            castShadow(cr, shadow, false);
            setColor(cr, fill);
            cairo_fill(cr);
            break;
        }
    }
    cairo_restore(cr);
}

// A screen with a triangle rising into its lower edge, in white.
void drawRouteGlyph(cairo_t* cr, Rect b) {
    const double w = b.width(), h = b.height();
    cairo_save(cr);
    cairo_translate(cr, b.origin.x, b.origin.y);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    // The line width scales with the glyph but never drops below one point.
    cairo_set_line_width(cr, std::max(1.0, w / 15));
    cairo_move_to(cr, w * 0.3, h * 0.7);
    cairo_line_to(cr, w * 0.1, h * 0.7);
    cairo_line_to(cr, w * 0.1, h * 0.15);
    cairo_line_to(cr, w * 0.9, h * 0.15);
    cairo_line_to(cr, w * 0.9, h * 0.7);
    cairo_line_to(cr, w * 0.7, h * 0.7);
    cairo_stroke(cr);
    // The triangle rises into the gap the outline left between 0.3 and 0.7 of the width.
    cairo_move_to(cr, w * 0.5, h * 0.55);
    cairo_line_to(cr, w * 0.75, h * 0.9);
    cairo_line_to(cr, w * 0.25, h * 0.9);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

ContentMode placing(Fitting mode) {
    switch (mode) {
    // none shows the picture at its own size, centred; aspectFit, like any value not listed, fits
    // it inside.
    case Fitting::none: return ContentMode::center;
    case Fitting::aspectFill: return ContentMode::aspectFill;
    case Fitting::fill: return ContentMode::scaleToFill;
    case Fitting::aspectFit: break;
    }
    return ContentMode::aspectFit;
}

// The player's newest picture over black, placed by the view's fill mode and
// cut to the view.
void drawVideo(cairo_t* cr, const PlayerLayerView& view) {
    auto frame = view.picture();
    // With no picture yet, or an empty one, nothing is drawn, not even the black.
    if (!frame || frame->width <= 0 || frame->height <= 0) return;
    const Rect b = view.bounds();
    cairo_save(cr);
    cairo_rectangle(cr, b.origin.x, b.origin.y, b.width(), b.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(frame->pixels.data()));
    CairoSurfacePtr surface(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, frame->width, frame->height, frame->width * 4));
    // Placement uses the frame's display size, which may differ from its pixel size; the scale
    // below maps pixels into that rectangle.
    const Rect dst = placeContent(placing(view.videoFillMode()), frame->displaySize(), b);
    if (dst.width() > 0 && dst.height() > 0) {
        cairo_translate(cr, dst.origin.x, dst.origin.y);
        cairo_scale(cr, dst.width() / frame->width, dst.height() / frame->height);
        cairo_set_source_surface(cr, surface.get(), 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        // Filling only the frame's rectangle, rather than painting, keeps the padded edges from
        // spreading over the black bars.
        cairo_rectangle(cr, 0, 0, frame->width, frame->height);
        cairo_fill(cr);
    }
    cairo_restore(cr);
}

void drawContent(cairo_t* cr, const View& view, TimePoint now) {
    // Each view gets one kind of content: the first type in this chain that matches.
    if (auto* player = dynamic_cast<const PlayerLayerView*>(&view)) {
        drawVideo(cr, *player);
    } else if (auto* label = dynamic_cast<const Label*>(&view)) {
        drawLabel(cr, *label);
    } else if (auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        if (imageView->image)
            drawImage(cr, *imageView->image,
                      placeContent(imageView->contentMode, imageView->image->size(), view.bounds()));
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        drawButton(cr, *button);
    } else if (auto* indicator = dynamic_cast<const ActivityIndicator*>(&view)) {
        drawIndicator(cr, *indicator, now);
    } else if (auto* drawingView = dynamic_cast<const DrawingView*>(&view)) {
        replay(cr, drawingView->drawing);
    } else if (auto* route = dynamic_cast<const RouteButton*>(&view)) {
        if (route->routesAvailable()) drawRouteGlyph(cr, view.bounds());
    }
}

}  // namespace

Duration spinnerStep() {
    // 1000 ms over 12 spokes, about 83.3 ms a step, converted to Duration before dividing so the
    // step keeps Duration's precision.
    return std::chrono::duration_cast<Duration>(std::chrono::milliseconds(1000)) / kSpokes;
}

void drawImage(cairo_t* cr, const Image& image, Rect dest) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    if (w <= 0 || h <= 0) return;
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels().data()));
    CairoSurfacePtr owned(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, w, h, w * 4));
    cairo_surface_t* surface = owned.get();
    const EdgeInsets caps = image.capInsets();
    // An image with no insets is one part stretched over dest.
    if (caps == EdgeInsets{}) {
        drawPart(cr, surface, Rect::make(0, 0, w, h), dest);
    } else {
        // Nine parts: the corners keep their size, the edges stretch along, the middle both ways.
        const double s = image.scale();
        const double sx[4] = {0, caps.left * s, w - caps.right * s, static_cast<double>(w)};
        const double sy[4] = {0, caps.top * s, h - caps.bottom * s, static_cast<double>(h)};
        const double dx[4] = {dest.origin.x, dest.origin.x + caps.left, dest.origin.x + dest.width() - caps.right,
                              dest.origin.x + dest.width()};
        const double dy[4] = {dest.origin.y, dest.origin.y + caps.top, dest.origin.y + dest.height() - caps.bottom,
                              dest.origin.y + dest.height()};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                drawPart(cr, surface, Rect::make(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]),
                         Rect::make(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]));
    }
}

void renderView(cairo_t* cr, const View& view, TimePoint now) {
    VQ_REQUIRE_MAIN_THREAD();
    // A view that is not drawn hides all its children too.
    if (!drawnAtAll(view)) return;
    const Rect b = view.bounds();
    // A translucent view is drawn with its subtree into a group and composited once, so
    // overlapping children do not show through one another.
    const bool grouped = view.opacity < 1;
    if (grouped) cairo_push_group(cr);
    if (isExternal(view)) {
        // An opaque one hides what lies below it in the tree; a transparent one
        // (a page over the video) lets it show through.
        if (view.opaque) {
            cairo_save(cr);
        // CLEAR erases whatever ancestors drew in the view's rectangle, leaving it transparent.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_rectangle(cr, b.origin.x, b.origin.y, b.width(), b.height());
            cairo_fill(cr);
            cairo_restore(cr);
        }
    } else if (view.background.alpha > 0) {
        setColor(cr, view.background);
        cairo_rectangle(cr, b.origin.x, b.origin.y, b.width(), b.height());
        cairo_fill(cr);
    }
    // Content is drawn before the clip, so clipsToBounds cuts only the children, not the view's
    // own content.
    drawContent(cr, view, now);
    cairo_save(cr);
    if (view.clipsToBounds) {
        cairo_rectangle(cr, b.origin.x, b.origin.y, b.width(), b.height());
        cairo_clip(cr);
    }
    for (const auto& child : view.children()) {
        // A view scaled to nothing shows nothing (and would break cairo's matrix).
        if (!drawnAtAll(*child) || !(std::fabs(child->scale) > 1e-6)) continue;
        const Rect cb = child->bounds();
        cairo_save(cr);
        // Scales about the child's centre: the origin moves to the centre in the parent's space,
        // scales, then shifts so the centre of the child's bounds lands there.
        cairo_translate(cr, child->center().x, child->center().y);
        if (child->scale != 1.0) cairo_scale(cr, child->scale, child->scale);
        cairo_translate(cr, -cb.origin.x - cb.width() / 2, -cb.origin.y - cb.height() / 2);
        renderView(cr, *child, now);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    if (grouped) {
        cairo_pop_group_to_source(cr);
        // One paint with the view's opacity fades the view and its whole subtree together.
        cairo_paint_with_alpha(cr, std::max(0.0, view.opacity));
    }
}

bool hasMovingContent(const View& view) {
    if (!drawnAtAll(view)) return false;
    // Only a spinning indicator counts as moving; views that are not drawn, with their subtrees,
    // never do.
    if (auto* indicator = dynamic_cast<const ActivityIndicator*>(&view))
        if (indicator->isSpinning()) return true;
    for (const auto& child : view.children())
        if (hasMovingContent(*child)) return true;
    return false;
}

}  // namespace platform
}  // namespace velquor
