// SPDX-License-Identifier: GPL-3.0-or-later
#include "Backup/Records/BackupCategory.h"

#include <algorithm>

namespace Qivo {

// Sorts the file rows of a backup into size categories by domain and path, converts categories to
// and from their raw text, and orders the summed bytes for display. The functions keep no state,
// and reading a raw text compares it with what the writing direction returns, so both share one
// set of strings.
QString rawValue(BackupCategory category)
{
    switch (category) {
    case BackupCategory::Photos:
        return QStringLiteral("photos");
    case BackupCategory::Apps:
        return QStringLiteral("apps");
    case BackupCategory::Messages:
        return QStringLiteral("messages");
    case BackupCategory::Files:
        return QStringLiteral("files");
    case BackupCategory::Other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

std::optional<BackupCategory> backupCategoryFromRaw(const QString &raw)
{
    for (const BackupCategory category : allBackupCategories) {
        if (rawValue(category) == raw)
            return category;
    }
    return std::nullopt;
}

BackupCategory backupCategory(const QString &domain, const QString &relativePath)
{
    if (domain == QLatin1String("CameraRollDomain"))
        return BackupCategory::Photos;
    // The shared on-phone files live in an app-group domain; they are the
    // user's files, not an app's data.
    if (domain == QLatin1String("AppDomainGroup-group.com.apple.FileProvider.LocalStorage"))
        return BackupCategory::Files;
    // The prefix also matches group domains, so the exact test for the shared files has to come
    // first; after this line they would count as Apps.
    if (domain.startsWith(QLatin1String("AppDomain")))
        return BackupCategory::Apps;
    // In these two domains the path decides: "Library/SMS/sms.db" gives Messages, "Library/Notes"
    // gives Other.
    if (domain == QLatin1String("HomeDomain") || domain == QLatin1String("MediaDomain"))
        return relativePath.startsWith(QLatin1String("Library/SMS")) ? BackupCategory::Messages : BackupCategory::Other;
    return BackupCategory::Other;
}

qint64 BackupBreakdown::total() const
{
    qint64 sum = 0;
    for (const qint64 count : bytes)
        sum += count;
    return sum;
}

QList<std::pair<BackupCategory, qint64>> BackupBreakdown::segments() const
{
    QList<std::pair<BackupCategory, qint64>> ordered;
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it) {
        if (it.key() != BackupCategory::Other && it.value() > 0)
            ordered.append({ it.key(), it.value() });
    }
    // The map yields its keys in enum order and the sort is stable, so Photos 5, Apps 9, Files 5
    // becomes Apps, Photos, Files.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    const qint64 other = bytes.value(BackupCategory::Other, 0);
    if (other > 0)
        ordered.append({ BackupCategory::Other, other });
    return ordered;
}

} // namespace Qivo
