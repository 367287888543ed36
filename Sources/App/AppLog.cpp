// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/AppLog.h"

// Defines the application's log category, with debug messages off by default.
Q_LOGGING_CATEGORY(lcApp, "qivo.app", QtInfoMsg)
