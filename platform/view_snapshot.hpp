#pragma once
// Pictures and text of a view tree for tests and reports: an off-screen
// snapshot of a view and what is in it (any scale, to PNG), and a text dump of
// the tree. Main thread.
#include "platform/clock.hpp"
#include "platform/view.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

class Snapshot {
public:
    Snapshot() = default;
    Snapshot(int width, int height, std::vector<std::uint32_t> argb);
    int width() const { return width_; }
    int height() const { return height_; }
    // The pixel's colour, not premultiplied; outside the picture transparent.
    Rgba pixel(int x, int y) const;
    // Writes the picture as a PNG file; false when it cannot.
    bool writePng(const std::string& path) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<std::uint32_t> argb_;  // premultiplied
};

// The view drawn alone on a transparent background, its bounds' size times
// scale in pixels; `now` turns the activity indicators.
Snapshot snapshotView(const View& view, double scale = 1.0, TimePoint now = TimePoint{});

// One line per view, children indented by two spaces below their parent, back
// to front: kind, tag, frame, hidden, alpha, and a label's or button's text and
// an image view's or button's image file, e.g.
//   label tag=7 frame=(20, 30, 200, 40) hidden=0 alpha=1 text="Hello"
std::string dumpTree(const View& view);

}  // namespace platform
}  // namespace velquor
