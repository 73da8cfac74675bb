#pragma once
// The app's bundle: a folder whose "Info.json" holds the app's settings
// ("Middleware", "zelvaro_appID", "zelvaro_zoneIDs", "CFBundleShortVersionString",
// "CFBundleName", "CFBundleIdentifier", "CFBundleVersion", ...).
// A value loaded once; any thread may read it.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace velquor {
namespace platform {

class BundleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Bundle {
public:
    // An empty bundle: no folder, no settings.
    Bundle() = default;
    // Reads dir/Info.json; throws BundleError when it is missing or not a JSON object.
    static Bundle load(const std::filesystem::path& dir);

    const std::filesystem::path& path() const { return path_; }
    const nlohmann::json& info() const { return info_; }

    // A text setting; numbers are given as text; absent or of another kind: nothing.
    std::optional<std::string> string(const std::string& key) const;
    // "CFBundleIdentifier", or "vqplayer" when the bundle has none.
    std::string identifier() const;

private:
    std::filesystem::path path_;
    nlohmann::json info_ = nlohmann::json::object();
};

}  // namespace platform
}  // namespace velquor
