// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BackupContent.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace VirtualPhone {

// How writeBackupFolder() stamps a backup; tests keep the iteration counts
// at 1 so that unlocking costs nothing.
struct BackupFolderOptions
{
    int iterations = 1; // ITER of the keybag
    int dataProtectionIterations = 1; // DPIC
    quint32 seed = 1; // salts and keys
    QDateTime date = QDateTime(QDate(2026, 12, 1), QTime(10, 0), QTimeZone::utc());
    QString deviceName = QStringLiteral("Virtual iPhone");
    QString productVersion = QStringLiteral("17.5");
    QString productType = QStringLiteral("iPhone15,2");
};

// Writes, into `folder` (made when missing), the stored backup a full backup
// of `content` leaves on the host: the stored files "<xx>/<fileID>",
// Manifest.db, Manifest.plist, a finished Status.plist and a short
// Info.plist, encrypted under `password` when one is given, with the same
// writers the phone's backup service uses. Gives the entries as the manifest
// lists them (encrypted: with their EncryptionKey), none when a file cannot
// be written.
std::optional<QList<BackupEntry>> writeBackupFolder(const BackupContent &content, const QString &folder,
    const QString &udid, const std::optional<QString> &password, const BackupFolderOptions &options = {});

} // namespace VirtualPhone
