// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitCopier.h"

namespace Qivo::FileConduit {

// A phone file or folder copied to this computer, all or nothing.

// False on failure, with the cause in `context.error` (see FileConduit::download for the errors).
bool downloadItem(CopyContext &context, const QString &phonePath, bool isFolder, const QString &destination);

} // namespace Qivo::FileConduit
