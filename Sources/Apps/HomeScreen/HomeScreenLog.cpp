#include "Apps/HomeScreen/HomeScreenLog.h"

Q_LOGGING_CATEGORY(lcHomeScreen, "qivo.apps.homescreen", QtInfoMsg)
