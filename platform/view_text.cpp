/*
 * Sets text with Pango on cairo. A Font becomes a Pango font description: trailing -Bold and
 * -Italic suffixes are read as style, and an unknown family is replaced by the default face. A
 * layout is then built from it with the style's width, word-or-character wrapping, line limit and
 * alignment. The same layout code serves both measuring and drawing. Every context gets unhinted
 * metrics, so a size measured on the default font map matches what drawText and drawTextShadow
 * later draw on a cairo target.
 */
#include "platform/view_text.hpp"

#include "platform/cairo_handles.hpp"
#include "platform/gobject_ref.hpp"
#include "platform/thread_check.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <set>

namespace velquor {
namespace platform {
namespace {

// The face used for "system" and for any family the font map does not list.
const char* const kDefaultFamily = "DejaVu Sans";

using LayoutPtr = GRef<PangoLayout>;
using DescriptionPtr = CPtr<PangoFontDescription, pango_font_description_free>;

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The families this thread's font map knows, looked up once.
const std::set<std::string>& knownFamilies() {
    // The set is built once per thread on first use, because each thread has its own font map. The
    // array Pango returns is freed by owned, while the family objects stay with the font map.
    thread_local std::set<std::string> families = [] {
        std::set<std::string> names;
        PangoFontFamily** list = nullptr;
        int count = 0;
        pango_font_map_list_families(pango_cairo_font_map_get_default(), &list, &count);
        CPtr<PangoFontFamily*, g_free> owned(list);
        for (int i = 0; i < count; ++i) names.insert(pango_font_family_get_name(list[i]));
        return names;
    }();
    return families;
}

DescriptionPtr describe(const Font& font) {
    std::string family = font.name;
    bool bold = font.bold, italic = false;
    // Suffixes are peeled off repeatedly, in any order. "Foo-Bold-Italic" sets italic, then bold,
    // and leaves "Foo". The 5 and 7 are the lengths of "-Bold" and "-Italic".
    for (;;) {
        if (endsWith(family, "-Bold")) {
            bold = true;
            family.resize(family.size() - 5);
        } else if (endsWith(family, "-bold")) {
            bold = true;
            family.resize(family.size() - 5);
        } else if (endsWith(family, "-Italic")) {
            italic = true;
            family.resize(family.size() - 7);
        } else {
            break;
        }
    }
    // The family is checked after its suffixes are removed, so "Foo-Bold" keeps Foo when the font
    // map lists Foo.
    if (family == "system" || !knownFamilies().count(family)) family = kDefaultFamily;
    DescriptionPtr d(pango_font_description_new());
    pango_font_description_set_family(d.get(), family.c_str());
    pango_font_description_set_weight(d.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A size of zero or less gives 17. The size is set as an absolute size in Pango units.
    double size = font.size > 0 ? font.size : 17.0;
    pango_font_description_set_absolute_size(d.get(), size * PANGO_SCALE);
    return d;
}

// Metrics that do not snap to the device's pixels, so that a layout measures
// the same at every scale and off screen.
void unhinted(PangoContext* context) {
    CairoFontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, options.get());
}

LayoutPtr layoutFor(PangoContext* context, const std::string& text, const TextStyle& style, double width) {
    auto layout = adoptGRef(pango_layout_new(context));
    auto description = describe(style.font);
    pango_layout_set_font_description(layout.get(), description.get());
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    // Width is in Pango units. Zero or less passes -1, meaning no width, so lines are not wrapped.
    pango_layout_set_width(layout.get(), width > 0 ? static_cast<int>(width * PANGO_SCALE) : -1);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    if (style.lines > 0) {
        pango_layout_set_height(layout.get(), -style.lines);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    }
    PangoAlignment alignment = style.alignment == TextAlignment::center  ? PANGO_ALIGN_CENTER
                               : style.alignment == TextAlignment::right ? PANGO_ALIGN_RIGHT
                                                                         : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout.get(), alignment);
    return layout;
}

Size logicalSize(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    // Uses the logical rectangle rather than the ink one, so line spacing, ascent and descent
    // count toward the size, not just the inked glyphs.
    return Size{static_cast<double>(logical.width) / PANGO_SCALE,
                static_cast<double>(logical.height) / PANGO_SCALE};
}

}  // namespace

std::string resolvedFont(const Font& font) {
    VQ_REQUIRE_MAIN_THREAD();
    auto description = describe(font);
    // The string Pango allocates is freed by GCharPtr after it is copied into the result.
    GCharPtr text(pango_font_description_to_string(description.get()));
    return text.get();
}

Size measureText(const std::string& text, const TextStyle& style, double width) {
    VQ_REQUIRE_MAIN_THREAD();
    // Empty text measures zero without building a context.
    if (text.empty()) return Size{};
    // The context is not tied to any surface, so measuring needs no cairo target. unhinted keeps
    // its metrics the same as those of the drawing context.
    auto context = adoptGRef(pango_font_map_create_context(pango_cairo_font_map_get_default()));
    unhinted(context.get());
    auto layout = layoutFor(context.get(), text, style, width);
    return logicalSize(layout.get());
}

Size measureLabelText(const Label& label, double width) {
    VQ_REQUIRE_MAIN_THREAD();
    // A line limit of 0 lets the label's text take every line it needs.
    return measureText(label.text, TextStyle{label.font, label.alignment, 0}, width);
}

void drawText(cairo_t* cr, const std::string& text, const TextStyle& style, double width, Color color) {
    VQ_REQUIRE_MAIN_THREAD();
    if (text.empty()) return;
    auto context = adoptGRef(pango_cairo_create_context(cr));
    unhinted(context.get());
    auto layout = layoutFor(context.get(), text, style, width);
    // Saving and restoring leaves the caller's source colour unchanged.
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_layout(cr, layout.get());
    cairo_restore(cr);
}

void drawTextShadow(cairo_t* cr, const std::string& text, const TextStyle& style, double width, Color color,
                    double blur) {
    VQ_REQUIRE_MAIN_THREAD();
    // A fully transparent shadow draws nothing. A zero, negative or NaN blur draws the plain text
    // in the shadow colour.
    if (text.empty() || color.alpha <= 0) return;
    if (!(blur > 0)) {
        drawText(cr, text, style, width, color);
        return;
    }
    auto context = adoptGRef(pango_cairo_create_context(cr));
    unhinted(context.get());
    auto layout = layoutFor(context.get(), text, style, width);
    // The glyphs' outlines filled, then stroked ever wider and fainter.
    constexpr int kLayers = 3;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, 0, 0);
    pango_cairo_layout_path(cr, layout.get());
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Four passes, each at a quarter of the colour's alpha: three strokes, then the fill. The
    // overlaps build up, so the shadow is densest over the glyphs. With blur 3 the strokes are 6,
    // 4 and 2 wide, each reaching half its width beyond the outline.
    for (int i = kLayers; i >= 0; --i) {
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha / (kLayers + 1));
        if (i == 0) {
            cairo_fill_preserve(cr);
        } else {
            cairo_set_line_width(cr, 2 * blur * i / kLayers);
            cairo_stroke_preserve(cr);
        }
    }
    // Cairo's save and restore do not cover the path, so the glyph outlines are cleared here
    // rather than left in the caller's path.
    cairo_new_path(cr);
    cairo_restore(cr);
}

}  // namespace platform
}  // namespace velquor
