#pragma once
// System sounds played by their number (4095: the vibration), and the photo
// album, where saved pictures go as PNG files ("Pictures" under the home
// folder). The headless sound player records what it was asked to play.
// Main thread.
#include "platform/clock.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

constexpr std::uint32_t kVibrateSound = 4095;

class SystemSounds {
public:
    virtual ~SystemSounds() = default;
    virtual void play(std::uint32_t soundId) = 0;
};

class HeadlessSystemSounds : public SystemSounds {
public:
    void play(std::uint32_t soundId) override { played_.push_back(soundId); }
    const std::vector<std::uint32_t>& played() const { return played_; }

private:
    std::vector<std::uint32_t> played_;
};

class PhotoAlbum {
public:
    explicit PhotoAlbum(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Writes the picture as "IMG_<n>.png" (n counts up from 1 past the last one);
    // nothing when the bytes are no PNG or the file cannot be written.
    std::optional<std::filesystem::path> savePng(const std::string& png);
    // The saved pictures, oldest first.
    std::vector<std::filesystem::path> pictures() const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace platform
}  // namespace velquor
