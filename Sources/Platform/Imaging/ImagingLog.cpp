#include "Platform/Imaging/ImagingLog.h"

Q_LOGGING_CATEGORY(lcImaging, "qivo.imaging", QtInfoMsg)
