// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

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

// "photos", "apps", "messages", "files", "other".
QString rawValue(BackupCategory category);
// Exactly one of the raw values, else none.
std::optional<BackupCategory> backupCategoryFromRaw(const QString &raw);

// The category of one Manifest.db file row; never fails. Comparisons are
// exact and case-sensitive.
BackupCategory backupCategory(const QString &domain, const QString &relativePath);

// The bytes per category of one stored backup; a category without an entry
// counts as 0.
struct BackupBreakdown
{
    QMap<BackupCategory, qint64> bytes;

    qint64 total() const;
    // What the size bar draws: categories above 0 bytes, largest first, with
    // Other always last whatever its size. Equal sizes keep no defined order.
    QList<std::pair<BackupCategory, qint64>> segments() const;
    bool operator==(const BackupBreakdown &) const = default;
};

} // namespace Qivo
