// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

class Settings;

// The file system a chosen backup folder lay on when the user chose it: its
// device number and the folder it is mounted on. A folder on a USB drive
// that is unplugged is either gone with its mount point or, under a mount
// point that stays, a plain folder of the system disk: both are told apart
// from the drive itself by these facts, so nothing is written to the
// system disk in the drive's place.
struct BackupFolderVolume
{
    QString folder;
    quint64 device = 0;
    QString mountPoint;
    bool operator==(const BackupFolderVolume &) const = default;
};

// The device number of what lies at `path` (links followed); none when
// nothing does or it cannot be read. Tests inject their own.
using DeviceOf = std::function<std::optional<quint64>(const QString &path)>;
std::optional<quint64> deviceOfPath(const QString &path);

// The volume of an existing folder: none when it cannot be read.
std::optional<BackupFolderVolume> volumeOf(const QString &folder, const DeviceOf &deviceOf = deviceOfPath);

// Stores the user's choice of backup folder (`backupDirectory`) together
// with its volume (`backupDirectoryVolume`), which is left out when it
// cannot be read.
void storeBackupDirectory(Settings &settings, const QString &folder, const DeviceOf &deviceOf = deviceOfPath);

// What the service knows of the backup folder it is handed: the folder the
// user chose (empty: none, the built-in folder is used) and its volume as
// stored at the choice (none for a choice stored before volumes were kept).
struct BackupFolderChoice
{
    QString folder;
    std::optional<BackupFolderVolume> volume;
};
BackupFolderChoice storedBackupFolderChoice(const Settings &settings);

enum class BackupFolderState {
    Ready, // the folder is there, or may be made
    DriveAbsent, // its parent is missing, or it now lies on another volume
};

// Whether a backup may be written to `folder`. A folder the user chose may
// only be made when its parent exists; with a stored volume, it (or, while
// it is missing, its parent) must lie on the device it lay on when chosen,
// or on whatever is mounted where that device was mounted (a drive plugged
// in again can get another device number).
BackupFolderState backupFolderState(
    const QString &folder, const BackupFolderChoice &choice, const DeviceOf &deviceOf = deviceOfPath);

} // namespace Qivo
