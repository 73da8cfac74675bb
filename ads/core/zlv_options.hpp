#pragma once
// The boolean options the app sets through the facade ("ZLV_OPTION_LOCK_ROTATION"
// is read when an ad starts). One per SDK context; safe from any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace ads {

extern const char* const kOptionLockRotation;  // "ZLV_OPTION_LOCK_ROTATION"

class ZLVOptions {
public:
    // Its context logs "ZLVOptions shared instance initialized" when it makes it.
    ZLVOptions() = default;

    // Nothing until the first option is set.
    std::optional<std::map<std::string, bool>> options() const;
    void setOptions(std::optional<std::map<std::string, bool>> options);
    void setOption(const std::string& key, bool value);
    // The option's value; NO when unset.
    bool boolOptionForKey(const std::string& key) const;

private:
    mutable std::mutex lock_;
    std::optional<std::map<std::string, bool>> options_;
};

}  // namespace ads
}  // namespace velquor
