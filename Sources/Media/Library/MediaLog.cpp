#include "Media/Library/MediaLog.h"

Q_LOGGING_CATEGORY(lcMedia, "qivo.media", QtInfoMsg)
