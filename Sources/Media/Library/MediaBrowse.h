// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/MediaItem.h"

#include <QObject>

#include <optional>

namespace Qivo {

// The media page's three choices as the model holds them and the view
// passes them: library or duplicates, the type filter and the order. The
// page's QML module registers them as `MediaBrowse`. A gadget rather than
// a namespace: Qt 6.4's type registration cannot take a foreign namespace.
struct MediaBrowse
{
    Q_GADGET

public:
    enum class Mode { Library, Duplicates };
    Q_ENUM(Mode)

    // Every type, or only the items of one (MediaItem::MediaType's order).
    enum class TypeFilter { AllTypes = -1, Photo, Video, Other };
    Q_ENUM(TypeFilter)

    enum class SortOrder { DateDesc, DateAsc, SizeDesc, SizeAsc };
    Q_ENUM(SortOrder)

    // The item type a filter keeps; none for every type (and for a value out of range).
    static std::optional<MediaItem::MediaType> typeOf(TypeFilter filter)
    {
        switch (filter) {
        case TypeFilter::Photo:
            return MediaItem::MediaType::Photo;
        case TypeFilter::Video:
            return MediaItem::MediaType::Video;
        case TypeFilter::Other:
            return MediaItem::MediaType::Other;
        case TypeFilter::AllTypes:
            break;
        }
        return std::nullopt;
    }

    static TypeFilter filterOf(std::optional<MediaItem::MediaType> type)
    {
        if (!type)
            return TypeFilter::AllTypes;
        switch (*type) {
        case MediaItem::MediaType::Photo:
            return TypeFilter::Photo;
        case MediaItem::MediaType::Video:
            return TypeFilter::Video;
        case MediaItem::MediaType::Other:
            return TypeFilter::Other;
        }
        return TypeFilter::AllTypes;
    }
};

} // namespace Qivo
