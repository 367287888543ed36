// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Service/BackupMonitor.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace Qivo {

// The kind of data the engine handles at the moment, from its latest file.
// Raw values are the case names.
enum class BackupActivityCategory { Preparing, PhotosVideos, Messages, AppData, Settings, SystemData, Files };

QString rawValue(BackupActivityCategory category);
// None for a text that is not one of the seven raw values.
std::optional<BackupActivityCategory> backupActivityCategory(const QString &raw);

// The category of a phone-side path; never Preparing.
BackupActivityCategory categorize(const QString &path);

// Changes exactly when the percent, the count or the path changes:
// "42.5|17|" without a path, "42.5|17|A" with one.
QString progressSignature(const BackupMonitor::Snapshot &snapshot);

// A run's length in the short form: minutes and seconds, or hours and
// minutes from an hour on (chosen by the unrounded seconds), the seconds
// rounded to whole ones; empty for a length no run can have.
QString backupDurationText(double seconds);

// The detail line of a finished backup: the file count (from one file on)
// and the duration (from one second on, abbreviated minutes and seconds, or
// hours and minutes from an hour on), joined by " · "; empty when neither.
QString backupSummary(qint64 files, std::optional<double> durationSeconds);

} // namespace Qivo
