// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppsLog.h"

// Defines the apps log category; debug output is off by default.
Q_LOGGING_CATEGORY(lcApps, "qivo.apps", QtInfoMsg)
