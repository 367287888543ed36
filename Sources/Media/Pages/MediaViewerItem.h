// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "Media/Library/MediaItem.h"
#include "Media/Pages/FilteredItemsFeed.h"
#include "Media/Pages/MediaGridModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The viewer's item looked up in the catalogue, and its neighbours in the
// filtered list: whether the viewer shows, and whether it can step. Only the
// shown item is kept of the catalogue: holding the scanner's list would make
// it copy the whole catalogue at its next thumbnail.
class MediaViewerItem : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString viewerItemID READ viewerItemID WRITE setViewerItemID NOTIFY changed)
    // The catalogue the item is looked up in, again when its list changes
    // and when the shown item's thumbnail arrives in place.
    Q_PROPERTY(Qivo::MediaCatalogSource *catalog READ catalog WRITE setCatalog NOTIFY changed)
    // Where the filtered list comes from, read in C++ at each new list; or
    // the list itself, a QList<MediaItem>.
    Q_PROPERTY(Qivo::MediaFiltersSource *filters READ filters WRITE setFilters NOTIFY changed)
    Q_PROPERTY(QVariant filteredItems READ filteredValue WRITE setFilteredValue NOTIFY changed)
    Q_PROPERTY(bool isSet READ isSet NOTIFY changed)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(bool missing READ missing NOTIFY changed)
    Q_PROPERTY(QVariant item READ itemValue NOTIFY changed)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)

public:
    explicit MediaViewerItem(QObject *parent = nullptr);

    QString viewerItemID() const { return m_id; }
    void setViewerItemID(const QString &id);
    MediaCatalogSource *catalog() const { return m_catalog; }
    void setCatalog(MediaCatalogSource *catalog);
    const MediaItemView &filteredItems() const { return m_filtered; }
    void setFilteredItems(const MediaItemView &items);
    MediaFiltersSource *filters() const { return m_feed.filters(); }
    void setFilters(MediaFiltersSource *filters);
    QVariant filteredValue() const { return QVariant::fromValue(MediaItemList { m_filtered }); }
    void setFilteredValue(const QVariant &items) { setFilteredItems(itemsFromVariant(items)); }
    QVariant itemValue() const { return m_item ? QVariant::fromValue(*m_item) : QVariant(); }

    bool isSet() const { return !m_id.isEmpty(); }
    bool exists() const { return m_item.has_value(); }
    // Named, but not in the catalogue (deleted, or gone with a rescan).
    bool missing() const { return isSet() && !exists(); }
    MediaItem item() const { return m_item.value_or(MediaItem()); }
    // The item `offset` places after the viewer's in the filtered list; none
    // outside it, or when the viewer's item is not in it.
    std::optional<MediaItem> neighbour(int offset) const;
    bool hasPrevious() const { return neighbour(-1).has_value(); }
    bool hasNext() const { return neighbour(1).has_value(); }

Q_SIGNALS:
    void changed();

private:
    void update();
    void takeThumbnails(const QStringList &ids);

    QString m_id;
    QPointer<MediaCatalogSource> m_catalog;
    std::optional<MediaItem> m_item; // as the catalogue holds it
    MediaItemView m_filtered;
    FilteredItemsFeed m_feed;
    int m_filteredIndex = -1;
};

} // namespace Qivo
