#pragma once
// What a person sees of an ad's pictures, read from snapshots: a one-colour
// picture written where an asset's file goes, and how much of a rectangle of
// a snapshot, and of what lies outside it, that colour covers. Main thread.
#include "platform/view.hpp"
#include "platform/view_snapshot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace adstest {

// A picture of w x h points, all opaque red, written as a PNG at `path`.
inline void writeRedPicture(const std::filesystem::path& path, double w, double h) {
    auto picture = std::make_shared<velquor::platform::View>(velquor::platform::Rect::make(0, 0, w, h));
    picture->background = velquor::platform::Color{1, 0, 0, 1};
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(velquor::platform::snapshotView(*picture).writePng(path.string()));
}

// The share of red pixels inside a rectangle and outside it (a 2-point seam
// around its edge left out), read every 2 pixels.
struct RedArea {
    double inside = 0, outside = 0;
};

inline RedArea redArea(const velquor::platform::Snapshot& shot, velquor::platform::Rect where) {
    const double x0 = where.origin.x, y0 = where.origin.y, x1 = x0 + where.width(), y1 = y0 + where.height();
    int in = 0, inRed = 0, out = 0, outRed = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const velquor::platform::Rgba c = shot.pixel(x, y);
            const bool red = c.a > 200 && c.r > 200 && c.g < 50 && c.b < 50;
            if (x >= x0 + 2 && x < x1 - 2 && y >= y0 + 2 && y < y1 - 2) {
                ++in;
                inRed += red;
            } else if (x < x0 - 2 || x >= x1 + 2 || y < y0 - 2 || y >= y1 + 2) {
                ++out;
                outRed += red;
            }
        }
    return {in ? double(inRed) / in : 0, out ? double(outRed) / out : 0};
}

}  // namespace adstest
