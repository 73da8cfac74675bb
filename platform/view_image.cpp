/*
 * Loads image files through gdk-pixbuf into a shared buffer of premultiplied ARGB words, makes
 * stretchable copies that share those pixels, and works out where content of a given size sits in
 * a box under each content mode. placeContent needs only a size, so it also serves content that is
 * not an Image. A new image view sizes itself to its picture.
 */
#include "platform/view_image.hpp"

#include "platform/gobject_ref.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

namespace velquor {
namespace platform {

std::shared_ptr<Image> Image::fromFile(const std::string& path, double scale) {
    GErrorOut error;
    auto loaded = adoptGRef(gdk_pixbuf_new_from_file(path.c_str(), error.out()));
    if (!loaded) return nullptr;
    // Adding an alpha channel gives every loaded file four bytes per pixel, so the loop below can
    // read R, G, B, A at x * 4 whatever the file held.
    auto rgba = adoptGRef(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
    if (!rgba) return nullptr;
    const int width = gdk_pixbuf_get_width(rgba.get()), height = gdk_pixbuf_get_height(rgba.get());
    // Rows may be padded, so each row starts at y * stride rather than y * width * 4.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* bytes = gdk_pixbuf_read_pixels(rgba.get());
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const guchar* row = bytes + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + x * 4;
            std::uint32_t a = p[3];
            // Premultiplies a channel by alpha with rounding: for c = 200 and a = 128, (25600 +
            // 127) / 255 gives 100.
            auto pre = [a](guchar c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
            (*pixels)[static_cast<size_t>(y) * width + x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    auto image = std::make_shared<Image>();
    image->file_ = path;
    image->pixelWidth_ = width;
    image->pixelHeight_ = height;
    // A zero or negative scale falls back to 1, so size() never divides by zero.
    image->scale_ = scale > 0 ? scale : 1.0;
    image->pixels_ = std::move(pixels);
    return image;
}

std::shared_ptr<Image> Image::stretchable(EdgeInsets capInsets) const {
    // The copy holds the same pixel buffer through its shared pointer; only the insets differ.
    auto copy = std::make_shared<Image>(*this);
    copy->capInsets_ = capInsets;
    return copy;
}

Rect placeContent(ContentMode mode, Size image, Rect box) {
    const double w = box.width(), h = box.height();
    auto centred = [&](Size s) {
        return Rect{{box.origin.x + (w - s.width) / 2, box.origin.y + (h - s.height) / 2}, s};
    };
    // An empty size would make the ratios below divide by zero, so such content just takes the
    // whole box.
    if (image.width <= 0 || image.height <= 0) return box;
    switch (mode) {
    case ContentMode::scaleToFill:
    case ContentMode::redraw:
        return box;
    case ContentMode::aspectFit:
    case ContentMode::aspectFill: {
        // For 100x50 content in a 200x200 box, sx = 2 and sy = 4: aspectFit takes 2 (200x100 at y
        // 50), aspectFill takes 4 (400x200 at x -100, overflowing the box).
        double sx = w / image.width, sy = h / image.height;
        double s = mode == ContentMode::aspectFit ? std::min(sx, sy) : std::max(sx, sy);
        return centred(Size{image.width * s, image.height * s});
    }
    case ContentMode::center:
        return centred(image);
    case ContentMode::top:
        return Rect{{box.origin.x + (w - image.width) / 2, box.origin.y}, image};
    case ContentMode::bottom:
        return Rect{{box.origin.x + (w - image.width) / 2, box.origin.y + h - image.height}, image};
    case ContentMode::left:
        return Rect{{box.origin.x, box.origin.y + (h - image.height) / 2}, image};
    case ContentMode::right:
        return Rect{{box.origin.x + w - image.width, box.origin.y + (h - image.height) / 2}, image};
    }
    return box;
}

ImageView::ImageView(std::shared_ptr<Image> picture) : image(std::move(picture)) {
    // The frame starts at the origin with the image's size in points; a null image leaves the
    // default frame.
    acceptsTouches = false;
    if (image) setFrame(Rect{{0, 0}, image->size()});
}

}  // namespace platform
}  // namespace velquor
