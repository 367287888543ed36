// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Camera/CameraLog.h"

// Defines the camera's log category, with debug messages off by default.
Q_LOGGING_CATEGORY(lcCamera, "qivo.camera", QtInfoMsg)
