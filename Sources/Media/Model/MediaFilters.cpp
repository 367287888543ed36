// The grid's list: album, type, unexported and name filters over the
// primary items, in a stable order, cached as positions in the scanner's
// list; the selection and the byte totals.
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaModelStore.h"
#include "Media/Model/MediaViewModel.h"

#include <algorithm>

namespace Qivo {

void MediaViewModel::setFilter(std::optional<MediaItem::MediaType> type)
{
    if (storeIfChanged(this, m_selectedFilter, type, &MediaViewModel::selectedFilterChanged))
        filtersDidChange();
}

void MediaViewModel::setMode(Mode mode)
{
    if (storeIfChanged(this, m_mode, mode, &MediaViewModel::modeChanged))
        filtersDidChange();
}

void MediaViewModel::setShowsUnexported(bool shows)
{
    if (storeIfChanged(this, m_showsUnexported, shows, &MediaViewModel::showsUnexportedChanged))
        filtersDidChange();
}

void MediaViewModel::setSearchText(const QString &text)
{
    if (storeIfChanged(this, m_searchText, text, &MediaViewModel::searchTextChanged))
        filtersDidChange();
}

void MediaViewModel::setSortOrder(SortOrder order)
{
    storeIfChanged(this, m_sortOrder, order, &MediaViewModel::sortOrderChanged);
}

void MediaViewModel::setIsSelecting(bool selecting)
{
    storeIfChanged(this, m_isSelecting, selecting, &MediaViewModel::isSelectingChanged);
}

void MediaViewModel::setSelectedItems(const QSet<QString> &ids)
{
    const QSet<QString> previous = m_selectedItems;
    if (storeIfChanged(this, m_selectedItems, ids, &MediaViewModel::selectedItemsChanged))
        selectionDidChange(previous);
}

QString MediaViewModel::filteredKey() const
{
    const QString type = m_selectedFilter ? Qivo::rawValue(*m_selectedFilter) : QString();
    const QString exported = m_showsUnexported ? QString::number(m_exportedRevision) : QString();
    return QString::number(m_scanner->catalogRevision()) + u'|' + QString::number(m_libraryRevision) + u'|'
        + m_selectedAlbumID.value_or(QString()) + u'|' + type + u'|' + exported + u'|' + rawValue(m_sortOrder) + u'|'
        + m_searchText;
}

QList<MediaItem> MediaViewModel::filteredItems()
{
    const QString key = filteredKey();
    const QList<MediaItem> &all = m_scanner->items();
    if (key == m_filteredCache.key) {
        if (m_filteredCache.itemsData == all.constData())
            return m_filteredCache.list;
        QList<MediaItem> cached;
        cached.reserve(m_filteredCache.indices.size());
        for (const int index : std::as_const(m_filteredCache.indices))
            if (index >= 0 && index < all.size())
                cached.append(all[index]);
        m_filteredCache.list = cached;
        m_filteredCache.itemsData = all.constData();
        return cached;
    }
    ++m_filterComputations;

    // Filtered and sorted as (position, item) pairs: no item is copied
    // until the list is built.
    const PhotoCache &cache = photoCache();
    struct Entry
    {
        int position;
        const MediaItem *item;
    };
    std::vector<Entry> entries;
    entries.reserve(cache.photos.size());
    for (qsizetype g = 0; g < cache.photos.size(); ++g)
        entries.push_back({ cache.primaryPositions[g], &cache.photos[g].first() });
    const auto keep = [&entries](auto predicate) {
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [&](const Entry &e) { return !predicate(*e.item); }),
            entries.end());
    };
    if (const auto album = selectedAlbum()) {
        const QHash<QString, qint64> matches = assetMatches();
        keep([&](const MediaItem &item) {
            const auto match = matches.constFind(item.id);
            return match != matches.cend() && album->memberAssets.contains(*match);
        });
    }
    if (m_selectedFilter)
        keep([&](const MediaItem &item) { return item.type == *m_selectedFilter; });
    if (m_showsUnexported) {
        if (m_exportedIDs) {
            const QSet<QString> &exported = *m_exportedIDs;
            keep([&](const MediaItem &item) { return !exported.contains(item.id); });
        } else {
            // Before the export folder is read every item counts as exported.
            entries.clear();
        }
    }
    if (!m_searchText.isEmpty())
        keep([&](const MediaItem &item) { return item.name.contains(m_searchText, Qt::CaseInsensitive); });

    // An item without a date counts as the earliest possible one.
    const auto dateOf = [](const Entry &e) {
        return e.item->date ? e.item->date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    switch (m_sortOrder) {
    case SortOrder::DateDesc:
    case SortOrder::DateAsc: {
        std::vector<std::pair<qint64, Entry>> dated;
        dated.reserve(entries.size());
        for (const Entry &e : entries)
            dated.push_back({ dateOf(e), e });
        const bool newest = m_sortOrder == SortOrder::DateDesc;
        std::stable_sort(dated.begin(), dated.end(),
            [newest](const auto &a, const auto &b) { return newest ? a.first > b.first : a.first < b.first; });
        for (size_t i = 0; i < dated.size(); ++i)
            entries[i] = dated[i].second;
        break;
    }
    case SortOrder::SizeDesc:
        std::stable_sort(
            entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.item->size > b.item->size; });
        break;
    case SortOrder::SizeAsc:
        std::stable_sort(
            entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.item->size < b.item->size; });
        break;
    }

    QList<MediaItem> list;
    QList<int> indices;
    list.reserve(qsizetype(entries.size()));
    indices.reserve(qsizetype(entries.size()));
    for (const Entry &e : entries) {
        list.append(*e.item);
        if (e.position >= 0 && e.position < all.size())
            indices.append(e.position);
    }
    m_filteredCache = { key, std::move(indices), list, all.constData() };
    return list;
}

void MediaViewModel::filtersDidChange()
{
    setIsSelecting(false);
    setSelectedItems({});
}

void MediaViewModel::setSelection(const QSet<QString> &ids)
{
    setSelectedItems(ids);
}

void MediaViewModel::selectionDidChange(const QSet<QString> &previous)
{
    if (m_selectedItems == previous || !m_exportResult)
        return;
    if (m_phase.kind() == DesignSystem::OperationPhase::Kind::Failed)
        setPhase(DesignSystem::OperationPhase::idle());
    setExportResult(std::nullopt);
}

void MediaViewModel::toggleSelection(const QString &id)
{
    setIsSelecting(true);
    QSet<QString> ids = m_selectedItems;
    if (!ids.remove(id))
        ids.insert(id);
    setSelectedItems(ids);
}

void MediaViewModel::selectAllFiltered()
{
    setIsSelecting(true);
    QSet<QString> ids;
    for (const MediaItem &item : filteredItems())
        ids.insert(item.id);
    setSelectedItems(ids);
}

void MediaViewModel::clearSelection()
{
    setSelectedItems({});
}

QStringList MediaViewModel::prefetchIDs(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind)
{
    const int count = int(items.size());
    QStringList ids;
    for (int i = upper; i < std::min(upper + ahead, count); ++i)
        ids.append(items[i].id);
    for (int i = std::max(lower - behind, 0); i < lower; ++i)
        ids.append(items[i].id);
    return ids;
}

void MediaViewModel::prefetchThumbnails(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind)
{
    m_scanner->loadThumbnails(prefetchIDs(lower, upper, items, ahead, behind));
}

qint64 MediaViewModel::visibleBytes()
{
    qint64 total = 0;
    for (const MediaItem &item : expandToPhotoGroups(filteredItems()))
        total += item.size;
    return total;
}

qint64 MediaViewModel::selectedBytes()
{
    QList<MediaItem> selected;
    for (const MediaItem &item : m_scanner->items())
        if (m_selectedItems.contains(item.id))
            selected.append(item);
    qint64 total = 0;
    for (const MediaItem &item : expandToPhotoGroups(selected))
        total += item.size;
    return total;
}

} // namespace Qivo
