// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/ImagingLog.h"

// Defines the category with debug messages off until logging rules enable them.
Q_LOGGING_CATEGORY(lcImaging, "qivo.imaging", QtInfoMsg)
