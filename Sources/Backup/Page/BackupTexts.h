// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Records/BackupRecord.h"
#include "Backup/Service/BackupProgress.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupService.h"

#include "Platform/Text/DateText.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

// The texts of the backup card, the backups page and its rows: pure
// functions of their inputs, so every rule is tested without a view.
namespace Qivo::BackupTexts {

// " · ": what several facts on one line are joined with.
QString joined(const QStringList &parts);

// Below 1,000,000,000 bytes the byte-count text, from there the gigabyte text
// with " GB".
QString sizeText(qint64 bytes);

// The whole percent of a 0–1 progress, cut toward zero, with "%".
QString percentText(double progress);

// How long ago `date` was, told relative to `now` in full words ("3 hours
// ago", "in 2 days"), by the largest unit that fits at least once.
QString relativeDateText(const QDateTime &date, const QDateTime &now);

// A date with the locale's medium date and short time: the interface's one
// date formatter.
using Qivo::mediumDateTimeText;

// The run statistics part of a last-run line: the duration (from one second
// on; the unit choice looks at the unrounded seconds) and the file count
// (from one file on), only when `stats` finished less than 600 s before or
// after `backupDate`.
QStringList runStatsParts(const std::optional<BackupRunStats> &stats, const QDateTime &backupDate);

// The last-run line of a stored backup: date, system version, size, run
// statistics and the automatic-backup status for "daily" or "weekly".
QString lastRunLine(const BackupRecord &record, const std::optional<BackupRunStats> &stats,
    const QString &autoBackupRaw, const QLocale &locale = dateLocale());

// The text of what the engine moves now.
QString activityText(BackupActivityCategory category);

// The kind of a stored copy: none for the phone's main folder, "automatic"
// for "<udid>-auto-…", else "kept".
std::optional<QString> copyKindText(const BackupRecord &record);

// The facts line of a row: how long ago, the model (when it is not the
// title), the system version and the kind of copy.
QString rowFactsLine(const BackupRecord &record, const QString &deviceName, const QDateTime &now);

// Why a row offers neither browse nor restore, shown in their place: a link
// is never read through, a damaged backup cannot be read. None for every
// other backup.
std::optional<QString> closedText(const BackupRecord &record);

// The text of a blocked restore.
QString restoreBlockerMessage(const BackupService::RestoreBlocker &blocker, const QString &phoneVersion);

// What a check of a stored backup tells the user: only what it verified
// when it passed, the first failing file and its cause when it did not.
// What an encryption or password command that failed says: `failed`
// (what did not happen), then its cause where the engine's result tells
// more than that.
QString commandFailureText(const QString &failed, const BackupService::CommandOutcome &outcome, bool wireless);

// A damaged backup's files are listed one a line, up to this many (what
// the notice shows without scrolling); the log names every one.
inline constexpr qsizetype checkFailuresShown = 10;
QString checkOutcomeText(const BackupService::CheckOutcome &outcome);

// The page's subtitle: the number of stored backups and their total size;
// none without backups.
std::optional<QString> summaryText(qsizetype count, qint64 totalBytes);

} // namespace Qivo::BackupTexts
