#include "Clean/CleanLog.h"

Q_LOGGING_CATEGORY(lcClean, "qivo.clean", QtInfoMsg)
