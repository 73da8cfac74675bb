/*
 * Marks and reads backup exclusion as an extended attribute whose value is the single byte "1",
 * created or replaced.
 */
#include "platform/backup.hpp"

#include <sys/xattr.h>

namespace velquor {
namespace platform {

const char* const kBackupExcludedAttribute = "user.velquor.backup-excluded";

bool excludeFromBackup(const std::filesystem::path& path) {
    return ::setxattr(path.c_str(), kBackupExcludedAttribute, "1", 1, 0) == 0;
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
    char value[4] = {};
    ssize_t n = ::getxattr(path.c_str(), kBackupExcludedAttribute, value, sizeof value);
    // A missing attribute gives -1; any other value or length reads as not excluded.
    return n == 1 && value[0] == '1';
}

}  // namespace platform
}  // namespace velquor
