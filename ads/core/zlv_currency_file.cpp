/*
 * Loads and saves the reward currencies as a plist array kept in coded form. Both directions go
 * through a plain file at the given path, which is deleted afterwards.
 */
#include "ads/core/zlv_currency_file.hpp"

#include "ads/core/zlv_utilities.hpp"
#include "platform/property_list.hpp"

namespace velquor {
namespace ads {
namespace currency_file {

namespace pf = platform;

std::vector<std::shared_ptr<ZLVRWDXCurrency>> load(const std::filesystem::path& path,
                                                   const std::function<void()>& onDirty) {
    // Decoding writes the plain copy that readPlistFile reads; that copy is deleted whatever was
    // read.
    ZLVUtilities::zlvDecodeFile(path);
    auto list = pf::readPlistFile(path);
    ZLVUtilities::deleteFile(path);
    std::vector<std::shared_ptr<ZLVRWDXCurrency>> currencies;
    // A missing file, or a plist that is not an array, gives an empty list.
    if (!list || !list->array()) return currencies;
    for (const auto& item : *list->array())
        if (auto currency = ZLVRWDXCurrency::make(pf::plistToJson(item), onDirty)) currencies.push_back(currency);
    return currencies;
}

bool save(const std::filesystem::path& path, const std::vector<std::shared_ptr<ZLVRWDXCurrency>>& currencies,
          std::error_code& ec) {
    pf::PlistValue::Array items;
    for (const auto& currency : currencies)
        if (auto item = ZLVUtilities::stripPlist(currency->getDictionary())) items.push_back(*item);
    // True only when both the write and the encoding succeed; the plain file is deleted either
    // way.
    bool written = pf::writePlistFile(path, pf::PlistValue(std::move(items)), ec);
    bool coded = written && ZLVUtilities::zlvEncodeFile(path);
    ZLVUtilities::deleteFile(path);
    return coded;
}

}  // namespace currency_file
}  // namespace ads
}  // namespace velquor
