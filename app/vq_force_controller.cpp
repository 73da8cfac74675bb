/*
 * Maps an orientation word to the mask and the preferred orientation that the forcing controller
 * reports. Both functions compare the word exactly, so "Landscape" gets all orientations and keeps
 * the current one.
 */
#include "app/vq_force_controller.hpp"

namespace velquor {
namespace app {

unsigned orientationMaskFor(const std::optional<std::string>& word) {
    namespace mask = platform::orientation_mask;
    if (word == std::optional<std::string>("landscape")) return mask::landscape;
    if (word == std::optional<std::string>("portrait")) return mask::portrait | mask::portraitUpsideDown;
    return mask::all;
}

platform::Orientation preferredOrientationFor(const std::optional<std::string>& word,
                                              platform::Orientation current) {
    if (word == std::optional<std::string>("landscape")) return platform::Orientation::landscapeRight;
    if (word == std::optional<std::string>("portrait")) return platform::Orientation::portrait;
    return current;
}

}  // namespace app
}  // namespace velquor
