// SPDX-License-Identifier: GPL-3.0-or-later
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
    update();
}

void MediaViewerItem::setCatalog(MediaCatalogSource *catalog)
{
    if (catalog == m_catalog)
        return;
    if (m_catalog)
        disconnect(m_catalog, nullptr, this, nullptr);
    m_catalog = catalog;
    if (m_catalog) {
        // Its index follows a new list only by the new revision: looked up
        // at the list's own notice, the id could find another item's place.
        connect(m_catalog, &MediaCatalogSource::catalogRevisionChanged, this, &MediaViewerItem::update);
        connect(m_catalog, &MediaCatalogSource::thumbnailsChanged, this, &MediaViewerItem::takeThumbnails);
    }
    update();
}

void MediaViewerItem::takeThumbnails(const QStringList &ids)
{
    if (!m_id.isEmpty() && ids.contains(m_id))
        update();
}

void MediaViewerItem::setFilters(MediaFiltersSource *filters)
{
    if (m_feed.follow(this, filters, [this](const MediaItemView &items) { setFilteredItems(items); }))
        Q_EMIT changed();
}

void MediaViewerItem::setFilteredItems(const MediaItemView &items)
{
    const bool same = items == m_filtered;
    // An equal list made anew is held too: the old one would stay alive
    // beside the list the grid holds.
    m_filtered = items;
    if (!same)
        update();
}

void MediaViewerItem::update()
{
    auto find = [this](const MediaItemView &items) {
        if (m_id.isEmpty())
            return -1;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].id == m_id)
                return i;
        }
        return -1;
    };
    m_item = m_catalog && !m_id.isEmpty() ? m_catalog->itemWithID(m_id) : std::nullopt;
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

#include "moc_MediaViewerItem.cpp"
