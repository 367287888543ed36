#pragma once

#include <QString>

#include <optional>

namespace Qivo {

class Settings;

// How often the phone is backed up on its own.
enum class AutoBackupInterval { Off, Daily, Weekly };
// "off", "daily", "weekly".
QString rawValue(AutoBackupInterval interval);
// The stored `autoBackupInterval`; anything unknown or absent is Off.
AutoBackupInterval storedAutoBackupInterval(const Settings &settings);

// How many backups of a phone are kept.
enum class BackupRetention { Latest = 1, Three = 3, Seven = 7 };
// The stored `backupRetention`; anything but 3 and 7 (also nothing) is Latest.
BackupRetention storedBackupRetention(const Settings &settings);

// The backup folder: the stored `backupDirectory` when set and not empty,
// else "Qivo/Backups" in the user's data folder. Creates nothing.
QString defaultBackupDirectory(const Settings &settings);

// Whether the volume of `folder` (or of its nearest existing ancestor) can
// clone files, which keeping several backups cheaply relies on; none when no
// ancestor exists or the file system cannot be asked.
std::optional<bool> volumeSupportsCloning(const QString &folder);

} // namespace Qivo
