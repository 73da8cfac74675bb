#pragma once
// The file of the reward currencies ("config/zlv_currency"): a plist array of
// their dictionaries, kept coded beside the plain path (path + ".zlv"). Plain
// functions on the file system, called on the worker (save) and at the
// configuration's construction (load).
#include "ads/core/zlv_rwdx_currency.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace velquor {
namespace ads {

namespace currency_file {

// The currencies of the coded file (entries that make no currency are
// skipped); each tells `onDirty` of its changes. The plain copy decoded for the
// reading is removed again. Empty when there is no usable file.
std::vector<std::shared_ptr<ZLVRWDXCurrency>> load(const std::filesystem::path& path,
                                                   const std::function<void()>& onDirty);

// Writes the currencies' dictionaries coded; the coded file is replaced
// atomically, so on false the old one stays (ec says why where it is known).
bool save(const std::filesystem::path& path, const std::vector<std::shared_ptr<ZLVRWDXCurrency>>& currencies,
          std::error_code& ec);

}  // namespace currency_file

}  // namespace ads
}  // namespace velquor
