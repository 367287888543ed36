#include "Media/PhotoLibrary/PhotoLibraryLog.h"

Q_LOGGING_CATEGORY(lcPhotoLibrary, "qivo.media.photolibrary", QtInfoMsg)
