/*
 * Saves PNG pictures into the album folder under increasing IMG_<n>.png names and lists them by
 * that number.
 */
#include "platform/system_sounds.hpp"

#include <algorithm>
#include <fstream>

namespace velquor {
namespace platform {

namespace {
int pictureNumber(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    // Any other file, and any name whose digits do not parse, gives 0, which pictures() leaves
    // out; stoi reads the leading digits, so "IMG_12.png" gives 12.
    if (name.rfind("IMG_", 0) != 0 || p.extension() != ".png") return 0;
    try {
        return std::stoi(name.substr(4));
    } catch (...) {
        return 0;
    }
}
}  // namespace

std::optional<std::filesystem::path> PhotoAlbum::savePng(const std::string& png) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    if (png.compare(0, signature.size(), signature) != 0) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    int next = 1;
    // The next number is one past the highest present, not the count: with IMG_1 and IMG_7, the
    // next is IMG_8.
    for (const auto& p : pictures()) next = std::max(next, pictureNumber(p) + 1);
    const auto path = folder_ / ("IMG_" + std::to_string(next) + ".png");
    // The file is written under a .part name and renamed afterwards, so a half-written file never
    // has a name that pictures() lists.
    const auto partial = path.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary);
        out << png;
        if (!out.flush()) return std::nullopt;
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) return std::nullopt;
    return path;
}

std::vector<std::filesystem::path> PhotoAlbum::pictures() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
         ++it)
        if (pictureNumber(it->path()) > 0) out.push_back(it->path());
    // Sorted by number, not by name: IMG_10 comes after IMG_9.
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return pictureNumber(a) < pictureNumber(b); });
    return out;
}

}  // namespace platform
}  // namespace velquor
