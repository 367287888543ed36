// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenLog.h"

// Defines the home-screen log category; QtInfoMsg keeps debug messages off by default.
Q_LOGGING_CATEGORY(lcHomeScreen, "qivo.apps.homescreen", QtInfoMsg)
