// SPDX-License-Identifier: GPL-3.0-or-later
// The grid's list: album, type, unexported and name filters over the
// primary items, in a stable order, cached as positions in the scanner's
// list; the selection and the byte totals.
#include "Media/Model/MediaFilters.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPageValues.h"
#include "Platform/Properties/SetIfChanged.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace Qivo {

// Turns the scanner's catalogue and the library facts into the ordered list the grid shows,
// together with its byte totals and the selection. Each setter stores one input and signals a
// change; followInputs passes that on as filteredItemsChanged and then byteCountsChanged. Nothing
// is computed at that point: the next call to filteredItems compares a key built from the inputs
// and filters again when it differs. Setters that alter what is shown also end the selection,
// while a new order keeps it. The functions at the end wrap the same state in types the page can
// take.
MediaFilters::MediaFilters(MediaScanner &scanner, MediaLibraryFacts &library, QObject *parent)
    : MediaFiltersSource(parent)
    , m_scanner(scanner)
    , m_thumbnails(scanner.thumbnails())
    , m_library(library)
{
    followInputs();
}

// The list and the totals notify when one of their inputs does; a read that
// finds its inputs unchanged is a cache hit.
void MediaFilters::followInputs()
{
    // A thumbnail arriving is no change of the list: the scanner keeps it
    // beside its items, and the grid redraws that cell alone.
    for (const auto signal : { &MediaScanner::itemsChanged, &MediaScanner::catalogRevisionChanged })
        connect(&m_scanner, signal, this, &MediaFilters::filteredItemsChanged);
    using Signal = void (MediaFilters::*)();
    // The element type is spelled out because the inherited signals and exportedRevisionChanged
    // have member pointers of different classes, from which a plain brace list could not deduce
    // one type. An input added to filteredKey needs its signal here too, or the grid would not
    // learn of it.
    for (const Signal signal :
        std::initializer_list<Signal> { &MediaFilters::selectedAlbumIDChanged, &MediaFilters::selectedFilterChanged,
            &MediaFilters::showsUnexportedChanged, &MediaFilters::exportedRevisionChanged,
            &MediaFilters::sortOrderChanged, &MediaFilters::searchTextChanged })
        connect(this, signal, this, &MediaFilters::filteredItemsChanged);
    using LibrarySignal = void (MediaLibraryFacts::*)();
    for (const LibrarySignal signal : std::initializer_list<LibrarySignal> {
             &MediaLibraryFacts::libraryRevisionChanged, &MediaLibraryFacts::albumsChanged })
        connect(&m_library, signal, this, &MediaFilters::filteredItemsChanged);
    // The totals hang on filteredItemsChanged, so a changed filter or catalogue reaches them in
    // two steps. A changed selection goes straight to the totals and leaves the list alone.
    for (const Signal signal :
        std::initializer_list<Signal> { &MediaFilters::selectedItemsChanged, &MediaFilters::filteredItemsChanged })
        connect(this, signal, this, &MediaFilters::byteCountsChanged);
}

void MediaFilters::setFilter(std::optional<MediaItem::MediaType> type)
{
    if (setIfChanged(this, m_selectedFilter, type, &MediaFilters::selectedFilterChanged))
        endSelection();
}

void MediaFilters::setSelectedAlbumID(const std::optional<QString> &id)
{
    if (setIfChanged(this, m_selectedAlbumID, id, &MediaFilters::selectedAlbumIDChanged))
        endSelection();
}

// The text is also a part of filteredKey, so two orders must never share one, or the list of one
// would be served for the other.
QString MediaFilters::rawValue(SortOrder order)
{
    switch (order) {
    case SortOrder::DateDesc:
        return QStringLiteral("Newest");
    case SortOrder::DateAsc:
        return QStringLiteral("Oldest");
    case SortOrder::SizeDesc:
        return QStringLiteral("Largest");
    case SortOrder::SizeAsc:
        return QStringLiteral("Smallest");
    }
    // Reached by a value outside the cases above. There is no default case, so a compiler that
    // checks switches can point out an order added later.
    return QString();
}

// Looked up afresh on each call, since the albums can be replaced while the id stays. An id that
// no album has gives nullopt, and filteredItems then applies no album filter.
std::optional<PhotoAlbum> MediaFilters::selectedAlbum() const
{
    if (!m_selectedAlbumID)
        return std::nullopt;
    for (const PhotoAlbum &album : m_library.albums())
        if (album.id == *m_selectedAlbumID)
            return album;
    return std::nullopt;
}

void MediaFilters::setMode(Mode mode)
{
    if (setIfChanged(this, m_mode, mode, &MediaFilters::modeChanged))
        endSelection();
}

void MediaFilters::setShowsUnexported(bool shows)
{
    if (setIfChanged(this, m_showsUnexported, shows, &MediaFilters::showsUnexportedChanged))
        endSelection();
}

void MediaFilters::setSearchText(const QString &text)
{
    if (setIfChanged(this, m_searchText, text, &MediaFilters::searchTextChanged))
        endSelection();
}

// The same items are shown in another order, so the selection may stay.
void MediaFilters::setSortOrder(SortOrder order)
{
    setIfChanged(this, m_sortOrder, order, &MediaFilters::sortOrderChanged);
}

void MediaFilters::setIsSelecting(bool selecting)
{
    setIfChanged(this, m_isSelecting, selecting, &MediaFilters::isSelectingChanged);
}

void MediaFilters::setSelectedItems(const QSet<QString> &ids)
{
    setIfChanged(this, m_selectedItems, ids, &MediaFilters::selectedItemsChanged);
}

// No set and an empty set differ: in the unexported view the first gives an empty list, the second
// leaves nothing out.
void MediaFilters::setExportedIDs(const std::optional<QSet<QString>> &ids)
{
    // Both values are stored before either signal: a binding that reads the
    // filtered list inside a signal caches it under the new revision.
    const bool changed = m_exportedIDs != ids;
    m_exportedIDs = ids;
    ++m_exportedRevision;
    Q_EMIT exportedRevisionChanged();
    if (changed)
        Q_EMIT exportedIDsChanged();
}

// The albums themselves are not in the key, only the library's revision. MediaLibraryFacts sets
// its albums before its assets, and setting the assets raises that revision, so a list cached over
// the old albums is dropped.
QString MediaFilters::filteredKey() const
{
    const QString type = m_selectedFilter ? Qivo::rawValue(*m_selectedFilter) : QString();
    // The export revision counts only while the unexported view is on; otherwise a refresh of the
    // exported set leaves the cached list valid.
    const QString exported = m_showsUnexported ? QString::number(m_exportedRevision) : QString();
    // With catalogue revision 4, library revision 2, the newest first and no filter set, the key
    // is "4|2||||Newest|".
    return QString::number(m_scanner.catalogRevision()) + u'|' + QString::number(m_library.libraryRevision()) + u'|'
        + m_selectedAlbumID.value_or(QString()) + u'|' + type + u'|' + exported + u'|' + rawValue(m_sortOrder) + u'|'
        + m_searchText;
}

// Has three ways out: the cached list as it is, the cached positions laid over a replaced list, or
// a full filter and sort. The last alone raises the computation count.
MediaItemView MediaFilters::filteredItems()
{
    const QString key = filteredKey();
    const QList<MediaItem> &all = m_scanner.items();
    if (key == m_filteredCache.key) {
        const MediaItemView &cached = m_filteredCache.list;
        // Compares the addresses of the two lists' data, not their items: lists that share one
        // buffer are the same list, and the check costs nothing however long they are.
        if (cached.source().constData() == all.constData())
            return cached;
        // The same revision over another list (it was replaced before its
        // index was renewed): the positions stay those of the records, one
        // for one, as far as the list reaches.
        QList<int> kept;
        kept.reserve(cached.positions().size());
        for (const int index : cached.positions())
            if (index >= 0 && index < all.size())
                kept.append(index);
        // Stored again, so that the next read finds the matching buffer and returns at once.
        m_filteredCache.list = MediaItemView(all, std::move(kept));
        return m_filteredCache.list;
    }
    ++m_filterComputations;

    // Filtered and sorted as small entries (the sort key and the group's
    // first member's position in the scanner's list): the records are only
    // read through their positions, and the list is those positions.
    const MediaLibraryFacts::PhotoCache &cache = m_library.photoCache();
    struct Entry
    {
        qint64 key;
        int position;
    };
    std::vector<Entry> entries;
    entries.reserve(size_t(cache.photos.count()));
    // Starts with one entry per photo group, its key left at 0 until the filters are done, so that
    // no key is read for an entry that drops out.
    for (qsizetype g = 0; g < cache.photos.count(); ++g)
        entries.push_back({ 0, cache.photos.primary(g) });
    // The return type is written out because a lambda would otherwise return the item by value and
    // copy a record at each look.
    const auto itemOf = [&all](const Entry &e) -> const MediaItem & { return all[e.position]; };
    // Drops the entries that fail the predicate and keeps the rest in their order, so the filters
    // can run one after another and narrow the same vector.
    const auto keep = [&](auto predicate) {
        entries.erase(
            std::remove_if(entries.begin(), entries.end(), [&](const Entry &e) { return !predicate(itemOf(e)); }),
            entries.end());
    };
    if (const auto album = selectedAlbum()) {
        const QHash<QString, qint64> matches = m_library.assetMatches();
        // An item without a matched asset cannot be placed in an album and is left out.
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

    // The key read once per entry, so the sort compares plain numbers. An
    // item without a date counts as the earliest possible one.
    const bool byDate = m_sortOrder == SortOrder::DateDesc || m_sortOrder == SortOrder::DateAsc;
    for (Entry &e : entries) {
        const MediaItem &item = itemOf(e);
        // Dates of 3000, none and 5000 give 5000, 3000, none with the newest first, and none,
        // 3000, 5000 with the oldest first.
        e.key = byDate ? (item.date ? item.date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()) : item.size;
    }
    const bool descending = m_sortOrder == SortOrder::DateDesc || m_sortOrder == SortOrder::SizeDesc;
    // Stable, so equal keys keep the order of the photo groups. Comparing the other way round,
    // instead of reversing a sorted list, keeps that true in both directions.
    std::stable_sort(entries.begin(), entries.end(),
        [descending](const Entry &a, const Entry &b) { return descending ? a.key > b.key : a.key < b.key; });

    QList<int> positions;
    positions.reserve(qsizetype(entries.size()));
    for (const Entry &e : entries)
        positions.append(e.position);
    m_filteredCache = { key, MediaItemView(all, std::move(positions)) };
    return m_filteredCache.list;
}

void MediaFilters::endSelection()
{
    setIsSelecting(false);
    setSelectedItems({});
}

// Replaces the marked ids without touching the selecting mode.
void MediaFilters::setSelection(const QSet<QString> &ids)
{
    setSelectedItems(ids);
}

// Turns the selecting mode on, and taking out the last id does not turn it off. With a and b
// marked, toggling b leaves a; toggling c gives a, b and c.
void MediaFilters::toggleSelection(const QString &id)
{
    setIsSelecting(true);
    QSet<QString> ids = m_selectedItems;
    if (!ids.remove(id))
        ids.insert(id);
    setSelectedItems(ids);
}

// Replaces the selection by the shown items, which are the groups' first members; selectedBytes
// adds the other members.
void MediaFilters::selectAllFiltered()
{
    setIsSelecting(true);
    QSet<QString> ids;
    for (const MediaItem &item : filteredItems())
        ids.insert(item.id);
    setSelectedItems(ids);
}

// Selecting goes on with nothing marked, where endSelection leaves the mode as well.
void MediaFilters::clearSelection()
{
    setSelectedItems({});
}

// The rows run from lower up to, but not including, upper. With 100 items, rows 20 to 30, 5 ahead
// and 3 behind, the ids are those of 30 to 34, then 17 to 19. Both ranges are cut at the ends of
// the list.
QStringList MediaFilters::prefetchIDs(int lower, int upper, const MediaItemView &items, int ahead, int behind)
{
    const int count = int(items.size());
    QStringList ids;
    for (int i = upper; i < std::min(upper + ahead, count); ++i)
        ids.append(items[i].id);
    for (int i = std::max(lower - behind, 0); i < lower; ++i)
        ids.append(items[i].id);
    return ids;
}

void MediaFilters::prefetchThumbnails(int lower, int upper, const MediaItemView &items, int ahead, int behind)
{
    m_thumbnails.loadAhead(prefetchIDs(lower, upper, items, ahead, behind));
}

qint64 MediaFilters::visibleBytes()
{
    qint64 total = 0;
    for (const MediaItem &item : m_library.expandToPhotoGroups(filteredItems()))
        total += item.size;
    return total;
}

// Walks the catalogue instead of the marked ids, so an id that has left it counts nothing. Two
// marked members of one group count that group once, because the expansion skips a group it has
// met.
qint64 MediaFilters::selectedBytes()
{
    QList<MediaItem> selected;
    for (const MediaItem &item : m_scanner.items())
        if (m_selectedItems.contains(item.id))
            selected.append(item);
    qint64 total = 0;
    for (const MediaItem &item : m_library.expandToPhotoGroups(selected))
        total += item.size;
    return total;
}

// Without an album of that kind nothing changes, not even the mode. The search text is not
// touched.
void MediaFilters::showInLibrary(PhotoAlbum::Kind kind)
{
    const std::optional<PhotoAlbum> album = m_library.albumOfKind(kind);
    if (!album)
        return;
    const QString id = album->id;
    setMode(MediaBrowse::Mode::Library);
    setFilter(std::nullopt);
    setShowsUnexported(false);
    setSelectedAlbumID(id);
    setSortOrder(MediaBrowse::SortOrder::SizeDesc);
}

void MediaFilters::showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order)
{
    setMode(MediaBrowse::Mode::Library);
    setSelectedAlbumID(std::nullopt);
    setFilter(type);
    setShowsUnexported(false);
    setSearchText(QString());
    setSortOrder(order);
}

// ---- the page's names ----

MediaBrowse::TypeFilter MediaFilters::selectedFilterValue() const
{
    return MediaBrowse::filterOf(m_selectedFilter);
}

void MediaFilters::setFilter(MediaBrowse::TypeFilter filter)
{
    setFilter(MediaBrowse::typeOf(filter));
}

QString MediaFilters::selectedAlbumIDText() const
{
    return m_selectedAlbumID.value_or(QString());
}

void MediaFilters::setSelectedAlbumIDText(const QString &id)
{
    setSelectedAlbumID(MediaPageValues::idOf(id));
}

QVariant MediaFilters::filteredItemsValue()
{
    return QVariant::fromValue(MediaItemList { filteredItems() });
}

QStringList MediaFilters::selectedItemList() const
{
    return MediaPageValues::sortedList(m_selectedItems);
}

// The page's numbers are doubles, which hold whole byte counts exactly up to 2 to the power of 53.
double MediaFilters::selectedByteCountValue()
{
    return double(selectedBytes());
}

double MediaFilters::filteredByteCountValue()
{
    return double(visibleBytes());
}

// An invalid value stands for a folder not yet read, which the page can tell from an empty list.
QVariant MediaFilters::exportedIDsValue() const
{
    return m_exportedIDs ? QVariant(MediaPageValues::sortedList(*m_exportedIDs)) : QVariant();
}

void MediaFilters::prefetchThumbnails(int lower, int upper, int ahead, int behind)
{
    prefetchThumbnails(lower, upper, filteredItems(), ahead, behind);
}

} // namespace Qivo

#include "moc_MediaFilters.cpp"
