// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"
#include "Media/PhotoLibrary/PreviewCache.h"

#include <QString>

#include <memory>

namespace Qivo {

// A phone item copied to this computer for viewing. The lease keeps the
// file in the preview cache while any copy of the resource lives; the last
// copy dropped lets the cache's sweep remove it.
struct MediaPreviewResource
{
    QString id;
    QString itemName;
    QString itemPath;
    QString fileURL; // local path of the copy
    qint64 size = 0;
    MediaItem::MediaType type = MediaItem::MediaType::Other;
    std::shared_ptr<PreviewCache::Lease> lease;

    bool operator==(const MediaPreviewResource &other) const
    {
        const bool sameLease
            = (!lease && !other.lease) || (lease && other.lease && lease->path() == other.lease->path());
        return id == other.id && itemName == other.itemName && itemPath == other.itemPath && fileURL == other.fileURL
            && size == other.size && type == other.type && sameLease;
    }
};

} // namespace Qivo
