// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/PhotoLibraryLog.h"

// Keeps debug messages off by default; info and above pass.
Q_LOGGING_CATEGORY(lcPhotoLibrary, "qivo.media.photolibrary", QtInfoMsg)
