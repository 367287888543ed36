// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <utility>

// Small blocking facts about the backup folder and the phone that the backup
// service and the backups page ask for. None reports an error: every failure
// gives none, 0 or false as stated.
namespace Qivo::VolumeFacts {

struct VolumeSpace
{
    QString name; // the volume's label, else its mount point
    qint64 freeBytes = 0;
    bool operator==(const VolumeSpace &) const = default;
};

// The volume holding `folder`, or its nearest existing ancestor (a folder not
// made yet answers for where it would be made). Linux has one free figure:
// the bytes available to this user, read from the folder itself; the name is
// the folder's path where the mount table does not list its volume. None
// when the volume cannot be asked. Quick (metadata only).
std::optional<VolumeSpace> availableVolumeSpace(const QString &folder);

// Whether the volume of `folder` (or its nearest existing ancestor) can keep
// a file to its owner alone: a scratch file made 0600 there still reads 0600.
// Drives without owners' rights (FAT, exFAT, NTFS through FUSE) show every
// file with the mount's own modes (rwxrwxrwx, for everyone). True when
// nothing can be written there: nothing is claimed without a probe.
bool keepsFilesPrivate(const QString &folder);

// The bytes of the regular files under a backup folder, symbolic links and
// hidden entries (and everything inside hidden folders) left out. Checks
// `cancelled` before every entry and then gives the total so far; 0 for a
// folder that cannot be listed.
qint64 backupFolderSize(const QString &folder, const std::function<bool()> &cancelled = {});

// What several folders already counted: files with more than one link by
// device and inode, and on volumes that clone (btrfs, XFS) the shared
// extents by device and physical offset.
struct SeenFiles
{
    std::set<std::pair<quint64, quint64>> inodes;
    std::set<std::pair<quint64, quint64>> sharedExtents;
};
// backupFolderSize, and beside it the bytes `seen` did not hold yet (each
// added to it): hard-linked copies count once, and so do the extents a
// clone shares with the file it was cloned from.
std::pair<qint64, qint64> countedFolderSize(const QString &folder, SeenFiles &seen);

// The Boolean "IsEncrypted" of the folder's Manifest.plist; false when the
// file is missing, a symbolic link, malformed, or the value is not a Boolean.
bool isBackupEncrypted(const QString &folder);

// Whether Find My is on for the phone (lockdown "com.apple.fmip"
// "IsAssociated"). Opens its own device handle and session. False for an
// invalid UDID (without any traffic), a phone that is absent, unpaired or not
// trusting, a lockdown error, a missing or a non-Boolean value.
bool isFindMyAssociated(const QString &udid);

} // namespace Qivo::VolumeFacts
