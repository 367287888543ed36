#include "DeviceServices/ServicesLog.h"

Q_LOGGING_CATEGORY(lcServices, "qivo.services", QtInfoMsg)
