#pragma once

#include "Profile.h"

namespace VirtualPhone {

// What the default phone backs up: a few databases of the home domain (real
// SQLite files), a camera-roll photo, an app's documents and its group
// container, a voice recording, and folders; the app domains are named
// after the given app.
FileTree defaultBackupContent(const QString &appId);

} // namespace VirtualPhone
