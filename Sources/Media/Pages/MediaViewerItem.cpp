#include "Media/Pages/MediaViewerItem.h"

namespace Qivo {

MediaViewerItem::MediaViewerItem(QObject *parent)
    : QObject(parent)
{
}

void MediaViewerItem::setViewerItemID(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    if (!m_id.isEmpty() && m_thumbnailsBehind && m_catalog) {
        m_thumbnailsBehind = false;
        m_catalogue = listFromVariant<MediaItem>(m_catalog->itemsValue());
    }
    update();
}

void MediaViewerItem::setCatalog(MediaCatalogSource *catalog)
{
    if (catalog == m_catalog)
        return;
    if (m_catalog)
        disconnect(m_catalog, nullptr, this, nullptr);
    m_catalog = catalog;
    if (m_catalog)
        connect(m_catalog, &MediaCatalogSource::thumbnailsChanged, this, &MediaViewerItem::takeThumbnails);
    Q_EMIT changed();
}

void MediaViewerItem::takeThumbnails()
{
    // With no item shown the catalogue is read again only when one is.
    if (m_id.isEmpty()) {
        m_thumbnailsBehind = true;
        return;
    }
    if (m_catalog)
        setCatalogue(listFromVariant<MediaItem>(m_catalog->itemsValue()));
}

void MediaViewerItem::setCatalogue(const QList<MediaItem> &items)
{
    if (items == m_catalogue)
        return;
    m_catalogue = items;
    m_thumbnailsBehind = false;
    update();
}

void MediaViewerItem::setFilteredItems(const QList<MediaItem> &items)
{
    if (items == m_filtered)
        return;
    m_filtered = items;
    update();
}

void MediaViewerItem::update()
{
    auto find = [this](const QList<MediaItem> &items) {
        if (m_id.isEmpty())
            return -1;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].id == m_id)
                return i;
        }
        return -1;
    };
    m_index = find(m_catalogue);
    m_filteredIndex = find(m_filtered);
    Q_EMIT changed();
}

std::optional<MediaItem> MediaViewerItem::neighbour(int offset) const
{
    if (m_filteredIndex < 0)
        return std::nullopt;
    const int at = m_filteredIndex + offset;
    if (at < 0 || at >= m_filtered.size())
        return std::nullopt;
    return m_filtered[at];
}

} // namespace Qivo
