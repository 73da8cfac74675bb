/*
 * Implements UserDefaults around one mutex that guards both JSON objects, the running byte
 * estimate and the dirty flag. The constructor parses the file once into persistent_. Reads look
 * in persistent_ first, then in the registered fallbacks, and the typed getters convert whatever
 * JSON type they find. set, take and remove keep storedBytes_ in step with persistent_ and mark it
 * dirty. save copies the text under the lock, writes it outside the lock, and marks the domain
 * dirty again on failure so that a later save retries.
 */
#include "platform/user_defaults.hpp"

#include "platform/files.hpp"
#include "platform/log.hpp"

#include <cctype>
#include <cstdlib>

namespace velquor {
namespace platform {

namespace {

// Only the first character after leading whitespace counts: "  yes" and "7" are true, while "no",
// "0", "-1" and an all-space text are false.
bool textIsTrue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A key's line in the file: its indent, quotes, colon, comma and line end, the
// key and the value.
std::size_t entryBytes(const std::string& key, const nlohmann::json& value) {
    // A text counts its raw bytes plus two quotes; any other value counts its compact JSON. For
    // example, key "a" with value "hi" gives 1 + 4 + 10 = 15.
    const std::size_t valueBytes = value.is_string() ? value.get_ref<const std::string&>().size() + 2
                                                     : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
    return key.size() + valueBytes + 10;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    auto text = readFile(file_);
    if (!text) return;
    // With exceptions turned off, malformed text yields a discarded value instead of throwing.
    // That value, like valid JSON that is not an object (an array or a number), takes the log
    // branch and leaves the domain empty.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_object()) {
        persistent_ = std::move(parsed);
        // The total starts from the loaded entries, so later set and take calls adjust a figure
        // that already matches persistent_.
        for (auto it = persistent_.begin(); it != persistent_.end(); ++it) storedBytes_ += entryBytes(it.key(), *it);
    } else {
        log("User defaults in %s are unreadable; starting empty", file_.c_str());
    }
}

void UserDefaults::registerFallbacks(const nlohmann::json& values) {
    if (!values.is_object()) return;
    std::lock_guard<std::mutex> guard(lock_);
    // A later registration of the same key overwrites the earlier one. registered_ never touches
    // storedBytes_ or dirty_, so fallbacks are never saved.
    for (auto it = values.begin(); it != values.end(); ++it) registered_[it.key()] = it.value();
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = persistent_.find(key);
    // A key stored in persistent_ hides its fallback, even when the stored value is JSON null.
    if (it != persistent_.end()) return *it;
    it = registered_.find(key);
    if (it != registered_.end()) return *it;
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_boolean()) return std::string(value->get<bool>() ? "1" : "0");
    // Numbers go through JSON dumping, so the integer 3 gives "3" and the float 3.0 gives "3.0".
    // Arrays, objects and null give nothing.
    if (value->is_number()) return value->dump();
    return std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    if (value->is_string()) return textIsTrue(value->get<std::string>());
    return false;
}

long long UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // The value passes through double and is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (value->is_number()) return static_cast<long long>(value->get<double>());
    // Only the leading decimal digits are read: "42abc" gives 42 and "abc" gives 0.
    if (value->is_string()) return std::strtoll(value->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

double UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    if (!value) return 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return std::strtod(value->get<std::string>().c_str(), nullptr);
    return 0;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = persistent_.find(key);
    // The old entry's estimate is subtracted before the new one is added, so replacing a key
    // adjusts the total instead of adding to it.
    if (it != persistent_.end()) storedBytes_ -= entryBytes(key, *it);
    storedBytes_ += entryBytes(key, value);
    persistent_[key] = std::move(value);
    dirty_ = true;
}

void UserDefaults::remove(const std::string& key) {
    take(key);
}

std::optional<nlohmann::json> UserDefaults::take(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = persistent_.find(key);
    // An absent key changes nothing and leaves dirty_ as it was.
    if (it == persistent_.end()) return std::nullopt;
    nlohmann::json value = std::move(*it);
    storedBytes_ -= entryBytes(key, value);
    persistent_.erase(it);
    dirty_ = true;
    return value;
}

std::size_t UserDefaults::storedBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return storedBytes_;
}

std::size_t UserDefaults::storedBytesWith(const std::string& key, const nlohmann::json& value) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = persistent_.find(key);
    // Computes the total without changing any state. For example, with a total of 15, replacing
    // "a":"hi" by "a":"hello" gives 15 - 15 + 18 = 18.
    return storedBytes_ - (it == persistent_.end() ? 0 : entryBytes(key, *it)) + entryBytes(key, value);
}

bool UserDefaults::save() {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An unchanged domain reports success without touching the file.
        if (!dirty_) return true;
        // Invalid UTF-8 in a stored text is written replaced, never refused.
        text = persistent_.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
        // The flag is cleared before the write, so a set that arrives during the write marks the
        // domain dirty again and the next save picks it up.
        dirty_ = false;
    }
    std::error_code ec;
    // A failure here is ignored; the write that follows reports its own error.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!writeFileAtomically(file_, text + "\n", ec)) {
        log("User defaults could not be written to %s: %s", file_.c_str(), ec.message().c_str());
        std::lock_guard<std::mutex> guard(lock_);
        // The flag is restored so that the next save tries again.
        dirty_ = true;
        return false;
    }
    return true;
}

}  // namespace platform
}  // namespace velquor
