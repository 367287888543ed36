// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

namespace VirtualPhone {

// What the default phone backs up: the databases the backup browser reads
// (real SQLite files: messages with a write-ahead log, address book, call
// history, bookmarks, notes, voice-memo titles), camera-roll photos, a video
// and an edit sidecar, voice recordings of both domains, an app's documents
// and its group container, and folders; the app domains are named after the
// given app.
FileTree defaultBackupContent(const QString &appId);

} // namespace VirtualPhone
