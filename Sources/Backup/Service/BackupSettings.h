// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace Qivo {

class Settings;

// How often the phone is backed up on its own.
enum class AutoBackupInterval { Off, Daily, Weekly };
inline constexpr AutoBackupInterval allAutoBackupIntervals[]
    = { AutoBackupInterval::Off, AutoBackupInterval::Daily, AutoBackupInterval::Weekly };
// "off", "daily", "weekly".
QString rawValue(AutoBackupInterval interval);
// Exactly one of the raw values (letter case counts), else none.
std::optional<AutoBackupInterval> autoBackupIntervalFromRaw(const QString &raw);
// The stored `autoBackupInterval`, read anew at every call; anything unknown
// or absent is Off.
AutoBackupInterval storedAutoBackupInterval(const Settings &settings);
// The length of the interval in seconds; none for Off.
std::optional<qint64> intervalSeconds(AutoBackupInterval interval);
// The text key of the automatic-backup status line; none for Off, whose line
// is not shown.
std::optional<QStringView> statusKey(AutoBackupInterval interval);
// The text key of the option's label in the settings.
QStringView settingsKey(AutoBackupInterval interval);

// How many backups of a phone are kept: the live backup folder together with
// its automatic copies. Copies the user kept by hand are not counted.
enum class BackupRetention { Latest = 1, Three = 3, Seven = 7 };
inline constexpr BackupRetention allBackupRetentions[]
    = { BackupRetention::Latest, BackupRetention::Three, BackupRetention::Seven };
int rawValue(BackupRetention retention);
// Exactly 1, 3 or 7, else none.
std::optional<BackupRetention> backupRetentionFromRaw(qint64 raw);
// The stored `backupRetention`, read anew at every call; anything but 3 and 7
// (also nothing) is Latest.
BackupRetention storedBackupRetention(const Settings &settings);
// The automatic copies kept beside the live backup: 0, 2 or 6.
int automaticCopyCount(BackupRetention retention);

// The backup folder: the stored `backupDirectory` when set and not empty,
// else "Qivo/Backups" in the user's data folder. Creates nothing.
QString defaultBackupDirectory(const Settings &settings);

} // namespace Qivo
