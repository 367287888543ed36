#pragma once

#include "Backup/Service/BackupRecord.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

// The identity and date of one backup folder, as its metadata reader finds
// them in Info.plist and Status.plist.
struct BackupFolderMetadata
{
    QString udid;
    QDateTime date; // the distant past when neither file dates the backup
    std::optional<QString> deviceName;
    std::optional<QString> productVersion;
    std::optional<QString> productType;
};

// The readers a folder scan needs of the integrity and volume code; each
// blocks on the file system and reports no error.
struct BackupFolderReaders
{
    // None unless the folder is a readable backup of a phone with a valid UDID.
    std::function<std::optional<BackupFolderMetadata>(const QString &folder)> readMetadata;
    // The bytes of every file below the folder.
    std::function<qint64(const QString &folder)> folderSize;
    // Manifest.plist's "IsEncrypted".
    std::function<bool(const QString &folder)> isEncrypted;
};

// The record of one entry of the backup folder: none for a plain file, a
// symbolic link (even to a valid backup) or a folder the metadata reader
// refuses. Blocking.
std::optional<BackupRecord> readRecord(const QString &entry, const BackupFolderReaders &readers);

// Every record in `folder` (its direct entries, hidden ones skipped), newest
// first; equal dates keep the listing order. A folder that cannot be listed
// gives the empty list. Blocking.
QList<BackupRecord> scanBackupFolder(const QString &folder, const BackupFolderReaders &readers);

} // namespace Qivo
