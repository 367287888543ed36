#include "Media/Camera/CameraLog.h"

Q_LOGGING_CATEGORY(lcCamera, "qivo.camera", QtInfoMsg)
