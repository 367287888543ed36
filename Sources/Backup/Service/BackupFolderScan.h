// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupDamage.h"
#include "Backup/Service/VolumeFacts.h"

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
    // The bytes of every file below the folder and of those whose inode
    // `seen` did not hold yet (added to it); replaces folderSize when set.
    std::function<std::pair<qint64, qint64>(const QString &folder, VolumeFacts::SeenFiles &seen)> countedSize;
    // Manifest.plist's "IsEncrypted".
    std::function<bool(const QString &folder)> isEncrypted;
    // Whether a run finished the folder and it passes the completeness
    // check; none: every folder counts as complete.
    std::function<bool(const QString &folder)> isComplete;
    // The file that makes the folder a damaged backup and why, none for a
    // sound one or a folder that is no backup at all; none: nothing is
    // damaged.
    std::function<std::optional<BackupIntegrity::Damage>(const QString &folder)> damage;
};

// The record of one entry of the backup folder: none for a plain file or a
// folder that is no backup. A symbolic link to a folder is a record marked
// isLink (nothing below it is read); a damaged backup one with its damaged
// file, incomplete, whatever its metadata reader says. Blocking.
std::optional<BackupRecord> readRecord(
    const QString &entry, const BackupFolderReaders &readers, VolumeFacts::SeenFiles *seen = nullptr);

// Every record in `folder` (its direct entries, hidden ones skipped), newest
// first, incomplete ones last; equal dates keep the listing order. A folder that cannot be listed
// gives the empty list. Blocking.
QList<BackupRecord> scanBackupFolder(const QString &folder, const BackupFolderReaders &readers);

} // namespace Qivo
