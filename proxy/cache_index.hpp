#pragma once
// Which prefetch cache files exist, kept in memory, so that asking for an
// address the cache does not hold touches no file. A folder is listed once, at
// the first question about it; afterwards the cache's own writes and removals
// keep the index current. Any thread (one internal lock).
#include <string>

namespace velquor {
namespace proxy {
namespace cache_index {

// A file was stored, or removed, at path.
void added(const std::string& path);
void removed(const std::string& path);

// Whether a file is stored at path.
bool exists(const std::string& path);
// Whether any file is stored in one of the folders below cache_path.
bool any_below(const std::string& cache_path, const char* const* folders, int count);

}  // namespace cache_index
}  // namespace proxy
}  // namespace velquor
