#include "Apps/Model/AppsLog.h"

Q_LOGGING_CATEGORY(lcApps, "qivo.apps", QtInfoMsg)
