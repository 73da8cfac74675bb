#pragma once
// gzip inflation of a downloaded asset, file to file. Any thread.
#include <cstdint>
#include <filesystem>

namespace velquor {
namespace ads {

class ZLVContext;

class ZLVZlib {
public:
    static constexpr std::uint64_t kDefaultLimit = 256ull << 20;

    // Inflates every gzip member of source into destination (made anew), as
    // gzip -d does; false for a truncated or corrupt stream, a plain body, an
    // empty file, an unwritable destination or output beyond `limit` bytes.
    // With a context, the failures are logged there.
    static bool decompressFromURL(const std::filesystem::path& source, const std::filesystem::path& destination,
                                  std::uint64_t limit = kDefaultLimit, const ZLVContext* context = nullptr);
};

}  // namespace ads
}  // namespace velquor
