#pragma once
// One decoded picture of a player, ready for cairo: 32 bits a pixel in host
// order, 0x00RRGGBB (the upper byte unused, as cairo's RGB24 reads it), rows of
// `width` pixels without padding. A frame is never changed once made: the
// player's thread builds it, then hands it to the main thread to share.
#include "platform/geometry.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace velquor {
namespace platform {

struct VideoFrame {
    int width = 0;
    int height = 0;
    // The width of a pixel over its height (anamorphic media shows wider).
    double pixelAspect = 1.0;
    // Counts the frames a player made since it was made: a newer frame has a
    // higher number.
    std::uint64_t sequence = 0;
    std::vector<std::uint32_t> pixels;

    // The picture's size as it is to be shown (the pixel aspect applied).
    Size displaySize() const {
        const double aspect = pixelAspect > 0 ? pixelAspect : 1.0;
        return Size{width * aspect, static_cast<double>(height)};
    }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

}  // namespace platform
}  // namespace velquor
