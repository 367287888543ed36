#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "Media/Library/MediaItem.h"
#include "Media/Pages/MediaGridModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The viewer's item looked up in the catalogue, and its neighbours in the
// filtered list: whether the viewer shows, and whether it can step.
class MediaViewerItem : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString viewerItemID READ viewerItemID WRITE setViewerItemID NOTIFY changed)
    // The catalogue and the filtered list, each a QList<MediaItem>.
    Q_PROPERTY(QVariant catalogue READ catalogueValue WRITE setCatalogueValue NOTIFY changed)
    // Where thumbnails arriving in place come from (the catalogue's items
    // change without a new list): read again while an item is shown.
    Q_PROPERTY(Qivo::MediaCatalogSource *catalog READ catalog WRITE setCatalog NOTIFY changed)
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
    const QList<MediaItem> &catalogue() const { return m_catalogue; }
    void setCatalogue(const QList<MediaItem> &items);
    const QList<MediaItem> &filteredItems() const { return m_filtered; }
    void setFilteredItems(const QList<MediaItem> &items);
    QVariant catalogueValue() const { return QVariant::fromValue(m_catalogue); }
    void setCatalogueValue(const QVariant &items) { setCatalogue(listFromVariant<MediaItem>(items)); }
    QVariant filteredValue() const { return QVariant::fromValue(m_filtered); }
    void setFilteredValue(const QVariant &items) { setFilteredItems(listFromVariant<MediaItem>(items)); }
    QVariant itemValue() const { return m_index >= 0 ? QVariant::fromValue(item()) : QVariant(); }

    bool isSet() const { return !m_id.isEmpty(); }
    bool exists() const { return m_index >= 0; }
    // Named, but not in the catalogue (deleted, or gone with a rescan).
    bool missing() const { return isSet() && !exists(); }
    MediaItem item() const { return m_index >= 0 ? m_catalogue[m_index] : MediaItem(); }
    // The item `offset` places after the viewer's in the filtered list; none
    // outside it, or when the viewer's item is not in it.
    std::optional<MediaItem> neighbour(int offset) const;
    bool hasPrevious() const { return neighbour(-1).has_value(); }
    bool hasNext() const { return neighbour(1).has_value(); }

Q_SIGNALS:
    void changed();

private:
    void update();
    void takeThumbnails();

    QString m_id;
    QList<MediaItem> m_catalogue;
    QPointer<MediaCatalogSource> m_catalog;
    bool m_thumbnailsBehind = false; // thumbnails came while no item was shown
    QList<MediaItem> m_filtered;
    int m_index = -1; // in the catalogue
    int m_filteredIndex = -1;
};

} // namespace Qivo
