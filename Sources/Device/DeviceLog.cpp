#include "Device/DeviceLog.h"

Q_LOGGING_CATEGORY(lcDevice, "qivo.device", QtInfoMsg)
