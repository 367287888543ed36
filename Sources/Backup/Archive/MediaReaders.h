// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The camera roll and the voice recordings of a stored backup: files listed
// from Manifest.db, not database rows, and the recordings' titles.

#include "Backup/Archive/ContentReader.h"

#include <QHash>

namespace Qivo::BackupContents {

extern const PhoneDatabase voiceMemoTitlesDatabase; // newer systems: the app group
extern const PhoneDatabase legacyVoiceMemoTitlesDatabase; // older systems: the media domain

// The photos and videos under Media/DCIM, by relative path: no names that
// begin with ".", no edit sidecars, property lists or databases. Failure:
// the archive's error.
QFuture<ReadResult<QList<BackupEntry>>> readCameraRoll(BackupArchive &archive);
QList<BackupEntry> cameraRollMedia(const QList<BackupEntry> &entries);

// The recordings of both the app group and the media domain, in that order
// (a name in both places is listed twice). Failure: the archive's error.
QFuture<ReadResult<QList<BackupEntry>>> readVoiceMemos(BackupArchive &archive);
QList<BackupEntry> voiceMemoRecordings(const QList<BackupEntry> &entries);

// Recording file name → title, from the first title database the backup
// holds (the second is only asked for when the first is not held). No
// database, table or title column: an empty map. Failures: the archive's
// error; SQLite's when the copy does not open or a check or query fails.
// The archive must outlive the returned future (it is asked twice).
QFuture<ReadResult<QHash<QString, QString>>> readVoiceMemoTitles(BackupArchive &archive);
ReadResult<QHash<QString, QString>> readVoiceMemoTitlesAt(const QString &path);

} // namespace Qivo::BackupContents
