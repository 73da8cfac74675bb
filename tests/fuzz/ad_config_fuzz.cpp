// libFuzzer target: the ad server's configure answer as the SDK reads it. The
// reader never crashes whatever the text (nesting is bounded before parsing);
// a document it gives can be shifted, merged, reduced to property-list values
// and written back, and the written text reads again.
#include "ads/core/zlv_config_backup.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "fuzz_context.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using velquor::ads::ZLVUtilities;
namespace backup = velquor::ads::config_backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& context = vqfuzz::adContext();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto document = ZLVUtilities::deserializeJSONData(context, text);
    if (!document) return 0;
    const auto now = context.clock().wallNow();
    if (backup::usable(*document)) {
        nlohmann::json live = *document;
        backup::shiftExpiries(live, now);
        auto merged = backup::merge(*document, live, now);
        backup::disableAd(merged, "ad", std::nullopt);
    }
    ZLVUtilities::stripPlist(*document);
    auto written = ZLVUtilities::serializeJSONObjectToString(context, *document);
    if (!written || !ZLVUtilities::deserializeJSONData(context, *written)) {
        std::fprintf(stderr, "a document read does not write back readable\n");
        std::abort();
    }
    return 0;
}
