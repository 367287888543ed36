#include "Previews/PreviewsLog.h"

Q_LOGGING_CATEGORY(lcPreviews, "qivo.previews", QtInfoMsg)
