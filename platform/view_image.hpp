#pragma once
// Images read from PNG or JPEG files (gdk-pixbuf) and the views that show them.
// Images are immutable once read and may be shared; image views belong to the
// main thread.
#include "platform/view.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

// Edges of an image that keep their size when it is stretched; the middle
// stretches.
struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const EdgeInsets& o) const {
        return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
    }
};

class Image {
public:
    // Reads a PNG or JPEG file; null when it cannot be read. `scale` is the pixels
    // per point of the file (2 for "@2x" art).
    static std::shared_ptr<Image> fromFile(const std::string& path, double scale = 1.0);
    // An image of the same pixels whose cap insets (in points) stay unstretched.
    std::shared_ptr<Image> stretchable(EdgeInsets capInsets) const;

    const std::string& file() const { return file_; }
    // Size in points.
    Size size() const { return Size{pixelWidth_ / scale_, pixelHeight_ / scale_}; }
    double scale() const { return scale_; }
    EdgeInsets capInsets() const { return capInsets_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    // Premultiplied native-endian ARGB words, row after row (cairo's ARGB32).
    const std::vector<std::uint32_t>& pixels() const { return *pixels_; }

private:
    std::string file_;
    int pixelWidth_ = 0, pixelHeight_ = 0;
    double scale_ = 1.0;
    EdgeInsets capInsets_;
    std::shared_ptr<const std::vector<std::uint32_t>> pixels_;
};

// The rectangle an image of `image` size takes in `box` under a mode.
Rect placeContent(ContentMode mode, Size image, Rect box);

class ImageView : public View {
public:
    // Image views take no touches unless told: a touch goes to what lies below.
    ImageView() { acceptsTouches = false; }
    explicit ImageView(Rect frame) : View(frame) { acceptsTouches = false; }
    explicit ImageView(std::shared_ptr<Image> image);
    std::shared_ptr<Image> image;
    std::string kind() const override { return "image-view"; }
};

}  // namespace platform
}  // namespace velquor
