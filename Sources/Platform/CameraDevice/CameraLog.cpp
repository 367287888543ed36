/*
 * Defines the camera logging category, which by default prints from info level upwards.
 */
#include "Platform/CameraDevice/CameraLog.h"

Q_LOGGING_CATEGORY(lcCamera, "qivo.camera", QtInfoMsg)
