// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clean/CleanLog.h"

// Defines the qivo.clean logging category, with debug messages off by default.
Q_LOGGING_CATEGORY(lcClean, "qivo.clean", QtInfoMsg)
