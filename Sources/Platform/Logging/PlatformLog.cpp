#include "Platform/Logging/PlatformLog.h"

Q_LOGGING_CATEGORY(lcPlatform, "qivo.platform", QtInfoMsg)
