// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Logging/PlatformLog.h"

// Defines the logging category lcPlatform, with debug messages off by default.
Q_LOGGING_CATEGORY(lcPlatform, "qivo.platform", QtInfoMsg)
