#pragma once
// User defaults: a registration domain (values registered at every start, never
// stored) under a persistent domain (kept in a JSON file, written atomically).
// A key answers from the persistent domain first. Safe from any thread.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace platform {

class UserDefaults {
public:
    // Loads the persistent domain from file; a missing or unreadable file gives
    // an empty domain (an unreadable one is logged and replaced at the next write).
    explicit UserDefaults(std::filesystem::path file);

    // Adds the members of a JSON object to the registration domain.
    void registerFallbacks(const nlohmann::json& values);

    std::optional<nlohmann::json> object(const std::string& key) const;
    // Texts as they are; numbers and booleans as text ("1"/"0" for booleans).
    std::optional<std::string> string(const std::string& key) const;
    // Booleans, numbers (non-zero) and texts that read as true ("YES", "true", "1"...).
    bool boolean(const std::string& key) const;
    long long integer(const std::string& key) const;
    double number(const std::string& key) const;

    void set(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);
    // Reads and removes a persistent value in one step: a value set meanwhile
    // by another thread is either taken or kept, never lost.
    std::optional<nlohmann::json> take(const std::string& key);
    // Writes the persistent domain when it changed since the last write.
    bool save();
    // About the bytes the persistent domain takes in its file: every key with
    // its value (a text's bytes, another value's JSON) and their punctuation.
    std::size_t storedBytes() const;
    // The same as it would be with `value` stored under `key`.
    std::size_t storedBytesWith(const std::string& key, const nlohmann::json& value) const;

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    mutable std::mutex lock_;
    nlohmann::json registered_ = nlohmann::json::object();
    nlohmann::json persistent_ = nlohmann::json::object();
    std::size_t storedBytes_ = 0;  // of persistent_
    bool dirty_ = false;
};

}  // namespace platform
}  // namespace velquor
