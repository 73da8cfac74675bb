/*
 * Turns a view tree into pixels and text for tests. snapshotView has renderView draw the tree into
 * an off-screen ARGB32 cairo surface, scaled and shifted so the view's bounds fill it, then copies
 * the rows into a packed, premultiplied buffer that Snapshot owns. Snapshot reads its pixels back
 * unpremultiplied, or lends its buffer to a cairo surface to write a PNG. dumpTree walks the tree
 * depth first and writes one line per view.
 */
#include "platform/view_snapshot.hpp"

#include "platform/cairo_handles.hpp"

#include "platform/thread_check.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"
#include "platform/view_renderer.hpp"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <sstream>

namespace velquor {
namespace platform {

Snapshot::Snapshot(int width, int height, std::vector<std::uint32_t> argb)
    : width_(width), height_(height), argb_(std::move(argb)) {}

Rgba Snapshot::pixel(int x, int y) const {
    // Coordinates outside the picture give transparent black instead of reading past the buffer.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Rgba{};
    std::uint32_t p = argb_[static_cast<size_t>(y) * width_ + x];
    unsigned a = p >> 24;
    // Zero alpha would divide by zero below, so it is answered as transparent black.
    if (a == 0) return Rgba{};
    // Cairo stores each colour premultiplied, so it is divided by alpha, rounded to nearest and
    // capped at 255. With a=128 and a stored red of 64: (64*255+64)/128 = 128.
    auto un = [a](unsigned c) { return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
    return Rgba{un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), static_cast<std::uint8_t>(a)};
}

bool Snapshot::writePng(const std::string& path) const {
    if (width_ <= 0 || height_ <= 0) return false;
    // The surface borrows argb_ rather than copying it. Its stride is width*4 because the rows are
    // stored packed.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(argb_.data()));
    CairoSurfacePtr surface(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width_, height_, width_ * 4));
    return cairo_surface_write_to_png(surface.get(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Snapshot snapshotView(const View& view, double scale, TimePoint now) {
    VQ_REQUIRE_MAIN_THREAD();
    const Rect b = view.bounds();
    // A zero, negative or NaN scale falls back to 1.
    if (!(scale > 0)) scale = 1.0;
    // The epsilon stops a size that misses a whole number only by rounding error from gaining a
    // pixel. For example, 100 at scale 1.5 gives 150 pixels, not 151.
    const int w = static_cast<int>(std::ceil(b.width() * scale - 1e-9));
    const int h = static_cast<int>(std::ceil(b.height() * scale - 1e-9));
    if (w <= 0 || h <= 0) return Snapshot{};
    CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    {
        // The context lives in its own scope so that it is destroyed, ending its drawing, before
        // the surface is flushed and read.
        CairoPtr cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), scale, scale);
        // Moves the bounds' origin to pixel (0, 0). A view whose bounds start at (10, 20) draws
        // its point (10, 20) in the top left corner.
        cairo_translate(cr.get(), -b.origin.x, -b.origin.y);
        renderView(cr.get(), view, now);
    }
    cairo_surface_flush(surface.get());
    std::vector<std::uint32_t> pixels(static_cast<size_t>(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    // Cairo may pad each row out to its stride. Only w*4 bytes of each row are kept, giving the
    // packed layout that pixel() and writePng expect.
    for (int y = 0; y < h; ++y) std::memcpy(&pixels[static_cast<size_t>(y) * w], data + y * stride, w * 4u);
    return Snapshot(w, h, std::move(pixels));
}

namespace {

// Escapes quotes, backslashes and newlines so each view's entry stays on one line of the dump.
void quoted(std::ostream& out, const std::string& text) {
    out << '"';
    for (char c : text) {
        if (c == '"' || c == '\\') out << '\\' << c;
        else if (c == '\n') out << "\\n";
        else out << c;
    }
    out << '"';
}

void dumpOne(std::ostream& out, const View& view, int depth) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << view.kind() << " tag=" << view.tag
        << " frame=" << view.frame() << " hidden=" << (view.hidden ? 1 : 0) << " alpha=" << view.opacity;
    // Only the first matching kind adds its fields. A view of any other kind prints just the
    // common ones.
    if (auto* label = dynamic_cast<const Label*>(&view)) {
        out << " text=";
        quoted(out, label->text);
    } else if (auto* imageView = dynamic_cast<const ImageView*>(&view)) {
        if (imageView->image) {
            out << " image=";
            quoted(out, imageView->image->file());
        }
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        // Uses the title and image for the button's current state. An empty title or a missing
        // image is left out.
        std::string title = button->title(button->state());
        if (!title.empty()) {
            out << " text=";
            quoted(out, title);
        }
        if (auto image = button->image(button->state())) {
            out << " image=";
            quoted(out, image->file());
        }
    }
    out << '\n';
    // Children are visited in their stored order, each one level deeper.
    for (const auto& child : view.children()) dumpOne(out, *child, depth + 1);
}

}  // namespace

std::string dumpTree(const View& view) {
    std::ostringstream out;
    dumpOne(out, view, 0);
    return out.str();
}

}  // namespace platform
}  // namespace velquor
