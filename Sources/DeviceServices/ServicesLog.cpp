// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/ServicesLog.h"

// Defines the logging category "qivo.services", which by default drops debug messages.
Q_LOGGING_CATEGORY(lcServices, "qivo.services", QtInfoMsg)
