#include "App/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "qivo.app", QtInfoMsg)
