// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The phone's call history in a stored backup.

#include "Backup/Archive/BackupContents.h"
#include "Backup/Archive/ContentReader.h"

namespace Qivo::BackupContents {

extern const PhoneDatabase callHistoryDatabase;

// Every call, newest first (calls without a date last). No call history or
// no ZCALLRECORD table: an empty list. Failures: the archive's error;
// SQLite's when the copy does not open or a check or query fails.
QFuture<ReadResult<QList<Call>>> readCalls(BackupArchive &archive);
// The same on a database copy this computer holds.
ReadResult<QList<Call>> readCallsAt(const QString &path);

} // namespace Qivo::BackupContents
