/*
 * Loads the bundle's Info.json once, keeping its folder and parsed object, and answers typed
 * lookups on that object.
 */
#include "platform/bundle.hpp"

#include "platform/files.hpp"

namespace velquor {
namespace platform {

Bundle Bundle::load(const std::filesystem::path& dir) {
    auto file = dir / "Info.json";
    auto text = readFile(file);
    if (!text) throw BundleError("cannot read " + file.string());
    // Parsing without exceptions turns malformed text into a discarded value, which is not an
    // object, so it also ends in BundleError.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object()) throw BundleError(file.string() + " is not a JSON object");
    Bundle bundle;
    bundle.path_ = dir;
    bundle.info_ = std::move(parsed);
    return bundle;
}

std::optional<std::string> Bundle::string(const std::string& key) const {
    auto it = info_.find(key);
    if (it == info_.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // A number comes back as its JSON text, for example 3 as "3"; booleans, arrays, objects and
    // null give nothing.
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

std::string Bundle::identifier() const {
    auto id = string("CFBundleIdentifier");
    // An identifier that is present but empty falls back as well.
    return id && !id->empty() ? *id : "vqplayer";
}

}  // namespace platform
}  // namespace velquor
