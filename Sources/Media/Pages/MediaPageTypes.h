#pragma once

// The media library's values as the page's properties carry them.
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QList>
#include <QMetaType>

Q_DECLARE_METATYPE(Qivo::MediaItem)
Q_DECLARE_METATYPE(Qivo::PhotoAlbum)
Q_DECLARE_METATYPE(Qivo::MediaBackupResult)
