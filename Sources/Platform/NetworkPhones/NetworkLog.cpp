// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/NetworkPhones/NetworkLog.h"

// Prints from info level up by default; debug lines need a logging rule.
Q_LOGGING_CATEGORY(lcNetwork, "qivo.network", QtInfoMsg)
