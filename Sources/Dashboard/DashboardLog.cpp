#include "Dashboard/DashboardLog.h"

Q_LOGGING_CATEGORY(lcDashboard, "qivo.dashboard", QtInfoMsg)
