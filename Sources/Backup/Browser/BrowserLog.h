// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Backup/Archive/BackupArchive.h"
#include "Backup/Archive/ContentReader.h"

#include <QString>

#include <optional>

namespace Qivo::BrowserLog {

// The cause of a failed read for the one warning line in "qivo.backup":
// the archive's error or SQLite's, never a row's content; "cancelled" for
// a future that ended without an answer.
QString cause(const std::optional<BackupContents::ReadFailure> &failure);
QString cause(BackupArchive::OpenError error);

} // namespace Qivo::BrowserLog
