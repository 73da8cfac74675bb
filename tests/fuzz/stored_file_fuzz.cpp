// libFuzzer target: the SDK's stored property-list files (event queue, asset
// list, currencies, purchase reports) as read back at start. A damaged file
// reads as nothing or as values, never as a crash; its entries are read as
// events and assets the way the queues read them.
#include "ads/core/zlv_asset.hpp"
#include "ads/core/zlv_event.hpp"
#include "fuzz_context.hpp"
#include "platform/property_list.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace velquor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& context = vqfuzz::adContext();
    auto value = platform::parsePlist(std::string(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    platform::plistToJson(*value);
    if (const auto* items = value->array())
        for (const auto& item : *items) {
            ads::ZLVEvent::fromDictionary(context, item);
            ads::ZLVAsset::fromDictionary(context, item, nullptr);
        }
    return 0;
}
