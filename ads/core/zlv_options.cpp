/*
 * Holds an optional map of named boolean options behind a mutex; every accessor locks, and
 * options() returns a copy.
 */
#include "ads/core/zlv_options.hpp"

namespace velquor {
namespace ads {

const char* const kOptionLockRotation = "ZLV_OPTION_LOCK_ROTATION";

std::optional<std::map<std::string, bool>> ZLVOptions::options() const {
    std::lock_guard<std::mutex> guard(lock_);
    return options_;
}

void ZLVOptions::setOptions(std::optional<std::map<std::string, bool>> options) {
    std::lock_guard<std::mutex> guard(lock_);
    options_ = std::move(options);
}

void ZLVOptions::setOption(const std::string& key, bool value) {
    std::lock_guard<std::mutex> guard(lock_);
    // The map is created on the first set, so options() stays empty until then.
    if (!options_) options_.emplace();
    (*options_)[key] = value;
}

bool ZLVOptions::boolOptionForKey(const std::string& key) const {
    std::lock_guard<std::mutex> guard(lock_);
    // An unset map and an unset key both read false.
    if (!options_) return false;
    auto it = options_->find(key);
    return it != options_->end() && it->second;
}

}  // namespace ads
}  // namespace velquor
