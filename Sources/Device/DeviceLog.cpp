// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceLog.h"

// Sets info as the default threshold, which leaves debug lines out.
Q_LOGGING_CATEGORY(lcDevice, "qivo.device", QtInfoMsg)
