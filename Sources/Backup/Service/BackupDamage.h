// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

} // namespace Qivo::BackupIntegrity
