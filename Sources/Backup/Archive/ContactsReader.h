// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's address book in a stored backup: persons with their phone
// numbers, e-mail and web addresses, and their pictures.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

#include <QHash>

namespace Qivo::BackupContents {

extern const PhoneDatabase addressBookDatabase;
extern const PhoneDatabase addressBookImagesDatabase;

// The persons in ascending row id, at most the one with `id` when given.
// Only persons with a display name (contactDisplayName) or at least one value
// are listed. No address book or no ABPerson table: an empty list.
// Failures: the archive's error; SQLite's when the copy does not open or a
// check or query fails.
QFuture<ReadResult<QList<Contact>>> readContacts(BackupArchive &archive, std::optional<qint64> id = std::nullopt);
// The same on a database copy this computer holds.
ReadResult<QList<Contact>> readContactsAt(const QString &path, std::optional<qint64> id = std::nullopt);

// Person id → the picture's bytes as stored: the full-size picture when
// `fullSize` and present, else the largest (fullSize) or smallest thumbnail.
// Never fails: any failure only means fewer or no pictures.
QFuture<QHash<qint64, QByteArray>> readContactImages(
    BackupArchive &archive, bool fullSize, std::optional<qint64> id = std::nullopt);
QHash<qint64, QByteArray> readContactImagesAt(
    const QString &path, bool fullSize, std::optional<qint64> id = std::nullopt);

} // namespace Qivo::BackupContents
