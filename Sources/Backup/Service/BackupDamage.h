// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QString>

#include <optional>

namespace Qivo::BackupIntegrity {

// The name of the first file that makes a folder of the backup folder a
// damaged backup, or none for a sound one and for a folder that holds none of
// a backup's files (not a backup at all). Damaged: an Info.plist that is
// missing beside the other files, empty, not a regular file, no property
// list or a dictionary without a valid UDID; a Status.plist or Manifest.plist
// present but unreadable; and, once Status.plist says a run finished, a
// Manifest.db that does not start as an SQLite database or is shorter than
// its header says (an encrypted one: that is empty). A run that did not finish is incomplete, not damaged.
// Blocking; never follows a symbolic link.
std::optional<QString> damagedFile(const QString &folder);

// The damaged file and why it cannot be read: the property-list gate's
// cause for a list it refused (too deep, too large, a text not UTF-8 or
// holding U+0000), None for every other damage.
struct Damage
{
    QString file;
    PlistFault cause = PlistFault::None;
    bool operator==(const Damage &) const = default;
};
std::optional<Damage> damage(const QString &folder);

} // namespace Qivo::BackupIntegrity
