// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PreviewsLog.h"

// Defines the previews' log category; debug messages are off by default.
Q_LOGGING_CATEGORY(lcPreviews, "qivo.previews", QtInfoMsg)
