#pragma once
// The app's folders under the home folder, and file helpers. Folders is a
// value read once; the helpers are functions of their arguments: any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace velquor {
namespace platform {

class Folders {
public:
    // home: the user's home folder; empty means the HOME environment variable.
    explicit Folders(std::filesystem::path home = {});

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path documents() const { return home_ / "Documents"; }
    std::filesystem::path caches() const { return home_ / "Caches"; }
    std::filesystem::path tmp() const { return home_ / "tmp"; }
    // User defaults and other small records the platform keeps.
    std::filesystem::path preferences() const { return home_ / "Preferences"; }
    // Messages that the mail composer sent (made when the first one is written).
    std::filesystem::path outbox() const { return home_ / "Outbox"; }

    // Creates the folders above that are missing; answers whether all exist.
    bool ensure() const;

    static std::filesystem::path homeFromEnvironment();

private:
    std::filesystem::path home_;
};

// Writes data to a temporary file beside path, flushes it to disk and renames it
// over path, so that readers see the old or the new contents, never a part.
bool writeFileAtomically(const std::filesystem::path& path, const std::string& data,
                         std::error_code& ec);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace platform
}  // namespace velquor
