#pragma once
// Typed reads of the ad configuration's dictionaries: a key of the wrong type
// reads as absent, so a malformed answer never throws out of an ad's build.
// Functions of their arguments: any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace velquor {
namespace ads {
namespace jread {

inline const nlohmann::json& object(const nlohmann::json& j, const char* key) {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    if (!j.is_object()) return kEmpty;
    auto it = j.find(key);
    return (it != j.end() && it->is_object()) ? *it : kEmpty;
}

inline bool has(const nlohmann::json& j, const char* key) {
    return j.is_object() && j.find(key) != j.end() && !j.at(key).is_null();
}

inline bool boolean(const nlohmann::json& j, const char* key, bool fallback = false) {
    if (!j.is_object()) return fallback;
    auto it = j.find(key);
    if (it == j.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}

inline std::optional<double> number(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

inline std::int32_t int32(const nlohmann::json& j, const char* key, std::int32_t fallback = 0) {
    auto n = number(j, key);
    if (!n || *n != *n || *n > 2147483647.0 || *n < -2147483648.0) return fallback;
    return static_cast<std::int32_t>(*n);
}

inline std::optional<std::string> text(const nlohmann::json& j, const char* key) {
    if (!j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::string textOr(const nlohmann::json& j, const char* key, const std::string& fallback = "") {
    return text(j, key).value_or(fallback);
}

}  // namespace jread
}  // namespace ads
}  // namespace velquor
