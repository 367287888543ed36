// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The media library's values as the page's properties carry them.
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QJSValue>
#include <QList>
#include <QMetaType>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

Q_DECLARE_METATYPE(Qivo::MediaItem)
Q_DECLARE_METATYPE(Qivo::PhotoAlbum)
Q_DECLARE_METATYPE(Qivo::MediaExportResult)

namespace Qivo {

// The model's mode, type filter and order, as the page's QML names them
// (`MediaBrowse.Duplicates`, `MediaBrowse.Video`, `MediaBrowse.SizeDesc`).
namespace MediaBrowseForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(Qivo::MediaBrowse)
QML_NAMED_ELEMENT(MediaBrowse)
} // namespace MediaBrowseForeign

// The page's model, its parts, its catalogue and the duplicate scan's
// state, typed so the page's QML is checked against their names.
struct MediaPageSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaPageSource)
    QML_NAMED_ELEMENT(MediaPageSource)
    QML_UNCREATABLE("The application gives the media model.")
};

struct MediaFiltersSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaFiltersSource)
    QML_NAMED_ELEMENT(MediaFiltersSource)
    QML_UNCREATABLE("The media model gives its filters.")
};

struct MediaLibrarySourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaLibrarySource)
    QML_NAMED_ELEMENT(MediaLibrarySource)
    QML_UNCREATABLE("The media model gives its library facts.")
};

struct MediaExportsSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaExportsSource)
    QML_NAMED_ELEMENT(MediaExportsSource)
    QML_UNCREATABLE("The media model gives its exports.")
};

struct MediaDeletionSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaDeletionSource)
    QML_NAMED_ELEMENT(MediaDeletionSource)
    QML_UNCREATABLE("The media model gives its deletion.")
};

struct MediaPreviewsSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaPreviewsSource)
    QML_NAMED_ELEMENT(MediaPreviewsSource)
    QML_UNCREATABLE("The media model gives its previews.")
};

struct MediaDuplicateScanSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaDuplicateScanSource)
    QML_NAMED_ELEMENT(MediaDuplicateScanSource)
    QML_UNCREATABLE("The media model gives its duplicate scan.")
};

struct MediaCatalogSourceForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaCatalogSource)
    QML_NAMED_ELEMENT(MediaCatalogSource)
    QML_UNCREATABLE("The media model gives its catalogue.")
};

struct MediaDuplicateStateForeign
{
    Q_GADGET
    QML_FOREIGN(Qivo::MediaDuplicateState)
    QML_NAMED_ELEMENT(MediaDuplicateState)
    QML_UNCREATABLE("The media model gives its duplicate state.")
};

// A list of the library's values as it reaches a property from QML: the
// list itself when it comes straight from C++, or the script array QML made
// of it (each element the value).
template <typename T> QList<T> listFromVariant(const QVariant &value)
{
    if constexpr (std::is_same_v<T, MediaItem>)
        if (value.metaType() == QMetaType::fromType<MediaItemList>())
            return value.value<MediaItemList>().items.toList();
    if (value.metaType() == QMetaType::fromType<QList<T>>())
        return value.value<QList<T>>();
    QVariantList elements;
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        elements = value.value<QJSValue>().toVariant().toList();
    else if (value.metaType() == QMetaType::fromType<QVariantList>())
        elements = value.toList();
    QList<T> list;
    list.reserve(elements.size());
    for (const QVariant &element : std::as_const(elements)) {
        if (element.metaType() == QMetaType::fromType<T>())
            list.append(element.value<T>());
    }
    return list;
}

// The items as they reach a property: the list handed over as it is held
// (a filtered list stays positions into the catalogue's), else a list made
// of whatever QML gave.
inline MediaItemView itemsFromVariant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<MediaItemList>())
        return value.value<MediaItemList>().items;
    return listFromVariant<MediaItem>(value);
}

// One value as it reaches a property from QML; none for anything else.
template <typename T> std::optional<T> valueFromVariant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<T>())
        return value.value<T>();
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        const QVariant inner = value.value<QJSValue>().toVariant();
        if (inner.metaType() == QMetaType::fromType<T>())
            return inner.value<T>();
    }
    return std::nullopt;
}

} // namespace Qivo
