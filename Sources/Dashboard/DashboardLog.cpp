// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardLog.h"

// Debug messages are off by default; info and above are logged.
Q_LOGGING_CATEGORY(lcDashboard, "qivo.dashboard", QtInfoMsg)
