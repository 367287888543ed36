// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateLog.h"

// Defines the category "qivo.duplicates", whose debug messages are off by default.
Q_LOGGING_CATEGORY(lcDuplicates, "qivo.duplicates", QtInfoMsg)
