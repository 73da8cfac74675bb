#pragma once
// Backup exclusion: a file or folder marked so that device backups leave it out.
// The mark is a user extended attribute; any thread.
#include <filesystem>

namespace velquor {
namespace platform {

extern const char* const kBackupExcludedAttribute;  // "user.velquor.backup-excluded"

// Marks path; false when it is missing or the file system refuses the attribute.
bool excludeFromBackup(const std::filesystem::path& path);
bool isExcludedFromBackup(const std::filesystem::path& path);

}  // namespace platform
}  // namespace velquor
