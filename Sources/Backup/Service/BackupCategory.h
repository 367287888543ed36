#pragma once

#include <QString>

namespace Qivo {

// The size categories of a stored backup, in the order the size bar shows
// them; the key of a breakdown.
enum class BackupCategory {
    Photos,
    Apps,
    Messages,
    Files,
    Other,
};

inline constexpr BackupCategory allBackupCategories[] = { BackupCategory::Photos, BackupCategory::Apps,
    BackupCategory::Messages, BackupCategory::Files, BackupCategory::Other };

// The category of one Manifest.db file row; never fails.
BackupCategory backupCategory(const QString &domain, const QString &relativePath);

} // namespace Qivo
