// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

class Settings;

// The file system a chosen backup folder lies on: its identity, its device
// number and the folder it is mounted on. A folder on a USB drive that is
// unplugged is either gone with its mount point or, under a mount point that
// stays, a plain folder of the system disk; another drive may be mounted
// where it was. All are told apart from the drive itself by its identity, so
// nothing is written anywhere but on the drive the backups belong to.
struct BackupFolderVolume
{
    QString folder;
    quint64 device = 0;
    QString mountPoint;
    // What names the file system whatever its device number or mount point
    // (volumeIdentityOf); empty in a record an older version stored.
    QString identity;
    bool operator==(const BackupFolderVolume &) const = default;
};

// The device number of what lies at `path` (links followed); none when
// nothing does or it cannot be read. Tests inject their own.
using DeviceOf = std::function<std::optional<quint64>(const QString &path)>;
std::optional<quint64> deviceOfPath(const QString &path);

// The identity of the file system that holds `path`: "uuid:" and the UUID
// (or volume serial) its superblock carries, found through the system's
// by-uuid links or read from the mounted device or image; where the file
// system has none, "fsid:" with its type and the kernel's file-system id, or
// "mount:" with its type and mount source (a network share's address). Empty
// when `path` or its mount cannot be read. Blocking: the device is read.
using IdentityOf = std::function<QString(const QString &path)>;
QString volumeIdentityOf(const QString &path);

// How the folder's volume is read; tests inject tables.
struct VolumeProbe
{
    DeviceOf deviceOf = deviceOfPath;
    IdentityOf identityOf = volumeIdentityOf;
};

// The volume of an existing folder: none when it cannot be read.
std::optional<BackupFolderVolume> volumeOf(const QString &folder, const VolumeProbe &probe = {});

// Stores the user's choice of backup folder (`backupDirectory`) together
// with its volume (`backupDirectoryVolume`), which is left out when it
// cannot be read.
void storeBackupDirectory(Settings &settings, const QString &folder, const VolumeProbe &probe = {});
// Stores the volume found for the folder already chosen.
void storeBackupFolderVolume(Settings &settings, const BackupFolderVolume &volume);

// What the service knows of the backup folder it is handed: the folder the
// user chose (empty: none, the built-in folder is used) and its volume as
// stored (none for a choice stored before volumes were kept, or by hand).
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

struct BackupFolderCheck
{
    BackupFolderState state = BackupFolderState::Ready;
    // A volume to store with the choice: the drive a choice without a
    // recorded identity was found on (never the system disk, where a drive's
    // empty mount point lies while the drive is away).
    std::optional<BackupFolderVolume> record;
    bool operator==(const BackupFolderCheck &) const = default;
};

// Whether a backup may be written to `folder`. A folder the user chose may
// only be made when its parent exists. With a recorded identity the folder
// (or, while it is missing, its parent) must lie on that file system; a
// volume recorded without one (an older version's) must be the device it
// was, or what is mounted where it was mounted, and the first time such a
// choice, or one with no volume at all, is found on a drive other than the
// system disk, that drive is returned to be recorded. Blocking.
BackupFolderCheck checkBackupFolder(
    const QString &folder, const BackupFolderChoice &choice, const VolumeProbe &probe = {});

} // namespace Qivo
