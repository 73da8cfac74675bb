// libFuzzer target: HTML5 / RFC 3339 date texts. Any text reads without
// overflow; a date read lies in the years a wall time holds (1678 to 2261).
#include "ads/core/zlv_utilities.hpp"
#include "fuzz_context.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using velquor::ads::ZLVUtilities;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto date = ZLVUtilities::dateFromHTML5String(vqfuzz::adContext(), text);
    if (!date) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
    if (seconds < -9214560000LL || seconds >= 9214646400LL) {
        std::fprintf(stderr, "date out of range: %lld\n", static_cast<long long>(seconds));
        std::abort();
    }
    return 0;
}
