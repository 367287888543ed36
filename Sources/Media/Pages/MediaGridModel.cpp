// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaGridModel.h"

#include "DesignSystem/Tile.h"
#include "Media/Pages/MediaFrameProvider.h"
#include "Media/Pages/MediaPageRules.h"
#include "Media/Pages/MediaSymbolProvider.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QStyleHints>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Qivo {

namespace {

// Sorts the catalogue's media types into the kinds QML knows. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a type is added; the return
// after it covers a value outside the enumeration.
MediaGridCell::Kind cellKind(MediaItem::MediaType type)
{
    switch (type) {
    case MediaItem::MediaType::Photo:
        return MediaGridCell::Kind::Photo;
    case MediaItem::MediaType::Video:
        return MediaGridCell::Kind::Video;
    case MediaItem::MediaType::Other:
        return MediaGridCell::Kind::Other;
    }
    return MediaGridCell::Kind::Other;
}

} // namespace

MediaGridModel::MediaGridModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_bytes(MediaThumbnailBytes::shared())
{
    // cacheBuffer() is worked out from the wheel's line count on each call and not stored, so a
    // change of that setting has to be announced here for bindings to read it again.
    connect(QGuiApplication::styleHints(), &QStyleHints::wheelScrollLinesChanged, this,
        &MediaGridModel::cacheBufferChanged);
}

MediaGridModel::~MediaGridModel()
{
    // The byte store is shared and outlives this model, so the keys this model registered are
    // taken out one by one instead of clearing the store.
    for (const QString &key : std::as_const(m_registeredKeys))
        m_bytes.remove(key);
}

void MediaGridModel::componentComplete()
{
    // The grid brings its image provider along, so any engine that shows a
    // grid can draw its thumbnails.
    if (QQmlEngine *engine = qmlEngine(this);
        engine && !engine->imageProvider(QLatin1String(MediaThumbnailProvider::providerID))) {
        // The engine takes ownership of the provider, hence the bare new. The check above lets a
        // second grid in the same engine use the provider already there, and an object without a
        // QML engine skips the step.
        engine->addImageProvider(QLatin1String(MediaThumbnailProvider::providerID),
            new MediaThumbnailProvider(MediaThumbnailImages::shared(), m_bytes));
    }
    if (QQmlEngine *engine = qmlEngine(this);
        engine && !engine->imageProvider(QLatin1String(MediaSymbolProvider::providerID)))
        engine->addImageProvider(QLatin1String(MediaSymbolProvider::providerID), new MediaSymbolProvider);
    if (QQmlEngine *engine = qmlEngine(this);
        engine && !engine->imageProvider(QLatin1String(MediaFrameProvider::providerID)))
        engine->addImageProvider(QLatin1String(MediaFrameProvider::providerID), new MediaFrameProvider);
}

// Counts the grid's rows, not the media items. A valid parent gives 0, as Qt asks of a flat list.
int MediaGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_built.size());
}

QVariant MediaGridModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const BuiltRow &built = m_built[index.row()];
    switch (role) {
    case LowerRole:
        return built.row.lower;
    case UpperRole:
        return built.row.upper;
    case RowHeightRole:
        return built.row.height;
    case CellsRole:
        // Cells are made when a view asks for them; m_built keeps just the row's layout and a
        // stamp of its content. A change is therefore announced by comparing stamps, without
        // building cells for rows nobody looks at.
        return QVariant::fromValue(buildCells(built.row));
    default:
        return {};
    }
}

QHash<int, QByteArray> MediaGridModel::roleNames() const
{
    return { { LowerRole, "lower" }, { UpperRole, "upper" }, { RowHeightRole, "rowHeight" }, { CellsRole, "cells" } };
}

// Takes a new list in a fixed order: the old place is asked for, the list is swapped, what hung on
// the old positions is dropped, the catalogue's thumbnails are laid over it, bytes are registered,
// rows are laid out, and last the place is looked up. Each step reads what the ones before it set.
void MediaGridModel::setItems(const MediaItemView &items)
{
    if (items == m_items) {
        // The same items filtered anew: held instead of the old list, which
        // else stayed alive beside the one everyone else holds.
        m_items = items;
        return;
    }
    // Compared before m_items is replaced. The status depends on the list through its emptiness
    // alone, so statusChanged is sent when that flips and not for each new list.
    const bool emptiness = items.isEmpty() != m_items.isEmpty();
    // Asked of the view while it still shows the old rows; a place held for
    // a list on its way back is kept as it was.
    if (!m_placeHeld) {
        // The old place is dropped first, so if nobody answers placeWanted with keepPlace() no
        // stale one is left. The answer has to come during the signal, while m_rows and m_items
        // still describe the rows on screen.
        m_place.reset();
        if (!m_built.isEmpty())
            Q_EMIT placeWanted();
    }
    m_items = items;
    // Both overlays and the id index are keyed by position in the list. Left over from the old
    // list, they would give one item another's thumbnail or size.
    m_arrivedThumbnails.clear();
    m_shownSizes.clear();
    m_byID.clear();
    // The catalogue keeps its thumbnails beside the list it hands out.
    if (m_catalog)
        for (const QString &id : m_catalog->thumbnailIDs())
            if (const int position = positionOf(id); position >= 0)
                if (const std::optional<MediaItem> fresh = catalogShown(id))
                    takeArrived(position, *fresh);
    // Bytes go into the store before relayout() tells the view of the rows, so a thumbnail source
    // read from a new cell already has its picture behind it.
    registerBytes();
    relayout();
    Q_EMIT itemsChanged();
    if (emptiness)
        Q_EMIT statusChanged();
    // Runs after relayout(), since it turns the item's position into a row of the new layout.
    restorePlace();
    // Notes which phone the rows belong to, for the next keepPlace(). An empty list leaves the
    // last value, and a phone set ahead of its list does not relabel the rows still shown.
    if (!m_items.isEmpty())
        m_rowsPhone = m_phone;
}

// Remembers the first item of the given row with the view's offset. The id is stored because row
// and position both change with the list. A row out of range is ignored, and a place already
// waiting for its item is not overwritten.
void MediaGridModel::keepPlace(int row, double offset)
{
    if (row < 0 || row >= m_rows.size() || m_placeHeld)
        return;
    const int position = m_rows[row].lower;
    if (position < 0 || position >= m_items.size())
        return;
    m_place = Place { m_items.at(position).id, offset, m_rowsPhone };
}

// Forgets the place and the wait for it, so no later list pulls the view back.
void MediaGridModel::placeMoved()
{
    m_place.reset();
    m_placeHeld = false;
}

// A new list that lacks the list's top item (a catalogue emptied or partly
// read again after a restart) leaves the place waiting for the first list
// that holds it again, and the view goes back there. A list that still
// holds it changes nothing: the list keeps its place as it always did.
void MediaGridModel::restorePlace()
{
    if (!m_place)
        return;
    // The place is dropped when both phones are known and differ. An empty name on either side
    // counts as not known and keeps it.
    if (!m_place->phone.isEmpty() && !m_phone.isEmpty() && m_place->phone != m_phone)
        return placeMoved();
    int position = -1;
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items.at(i).id == m_place->itemID) {
            position = i;
            break;
        }
    }
    if (position < 0) {
        m_placeHeld = true;
        return;
    }
    // Place and flag are cleared before the signal goes out, so a slot that calls back into the
    // model finds the restoring finished.
    const Place place = *std::exchange(m_place, std::nullopt);
    const bool held = std::exchange(m_placeHeld, false);
    const int row = rowOf(position);
    // The signal is sent only if an earlier list lacked the item. When the item merely stayed from
    // one list to the next, the view is not moved.
    if (row >= 0 && held)
        Q_EMIT placeRestored(row, place.offset);
}

void MediaGridModel::setPhone(const QString &phone)
{
    if (phone == m_phone)
        return;
    m_phone = phone;
    // Another phone's list starts at its top; none (the phone gone a while)
    // keeps the place for its return.
    if (m_place && !phone.isEmpty() && !m_place->phone.isEmpty() && m_place->phone != phone)
        placeMoved();
    Q_EMIT phoneChanged();
}

void MediaGridModel::setFilters(MediaFiltersSource *filters)
{
    // Lists from the filters arrive through setItems(), so a list equal to the present one causes
    // no new layout.
    if (m_feed.follow(this, filters, [this](const MediaItemView &items) { setItems(items); }))
        Q_EMIT filtersChanged();
}

void MediaGridModel::setCatalog(MediaCatalogSource *catalog)
{
    if (catalog == m_catalog)
        return;
    if (m_catalog)
        disconnect(m_catalog, nullptr, this, nullptr);
    m_catalog = catalog;
    if (m_catalog) {
        connect(m_catalog, &MediaCatalogSource::thumbnailsChanged, this, &MediaGridModel::applyThumbnails);
        // The signal tells of later thumbnails; those the catalogue already holds are fetched here
        // once.
        applyThumbnails(m_catalog->thumbnailIDs());
    }
    Q_EMIT catalogChanged();
}

void MediaGridModel::setLibrary(MediaLibrarySource *library)
{
    if (library == m_library)
        return;
    if (m_library)
        disconnect(m_library, nullptr, this, nullptr);
    m_library = library;
    if (m_library)
        connect(m_library, &MediaLibrarySource::videoDurationsChanged, this, &MediaGridModel::takeDurations);
    // Also called without a library: the durations then become empty and the cells that showed one
    // are announced as changed.
    takeDurations();
    Q_EMIT libraryChanged();
}

void MediaGridModel::takeDurations()
{
    QHash<QString, double> durations = m_library ? m_library->videoDurations() : QHash<QString, double>();
    if (durations == m_durations)
        return;
    QList<int> changed;
    // The default of -1 stands for "not known before", so a video whose length is newly known
    // counts as changed, even at length 0. The second loop finds the lengths that went away.
    for (auto it = durations.cbegin(); it != durations.cend(); ++it)
        if (m_durations.value(it.key(), -1) != it.value())
            changed.append(positionOf(it.key()));
    for (auto it = m_durations.cbegin(); it != m_durations.cend(); ++it)
        if (!durations.contains(it.key()))
            changed.append(positionOf(it.key()));
    // Replaced before the rows are looked at, because cellStamp() reads m_durations. Ids outside
    // the filtered list gave -1 and are dropped.
    m_durations = std::move(durations);
    changed.removeAll(-1);
    rebuildRowsOf(changed);
}

// Lays newly arrived thumbnails and sizes over the list. If no aspect ratio changed, just the rows
// holding those items are stamped again; otherwise the rows are laid out from the first changed
// item on and published as a difference.
void MediaGridModel::applyThumbnails(const QStringList &ids)
{
    if (!m_catalog)
        return;
    QList<int> changed;
    bool shapeChanged = false;
    for (const QString &id : ids) {
        const int position = positionOf(id);
        if (position < 0)
            continue;
        const std::optional<MediaItem> fresh = catalogShown(id);
        if (!fresh)
            continue;
        // A copy taken before takeArrived() changes the overlays, as the old ratio is needed for
        // the comparison. Ratios are compared, not pixels, so a larger picture of the same shape
        // moves no row.
        const MediaItem before = shown(position);
        if (!takeArrived(position, *fresh))
            continue;
        const MediaItem item = shown(position);
        shapeChanged |= MediaPages::aspectRatio(item.pixelWidth, item.pixelHeight)
            != MediaPages::aspectRatio(before.pixelWidth, before.pixelHeight);
        registerBytes(item);
        changed.append(position);
    }
    if (changed.isEmpty())
        return;
    if (!shapeChanged) {
        rebuildRowsOf(changed);
        return;
    }
    // A picture of another shape than its listing said moves the rows from
    // its own on: those that stay alike keep their cells.
    QList<MediaRowLayout::Row> rows = relaidFrom(
        *std::min_element(changed.cbegin(), changed.cend()), *std::max_element(changed.cbegin(), changed.cend()));
    ++m_layoutCount;
    // rowOf() still reads the old m_rows here. That is sound because the set is consulted only
    // where old and new row of the same index are equal, so the old index names the same items.
    QSet<int> touched;
    for (const int position : std::as_const(changed))
        touched.insert(rowOf(position));
    QList<BuiltRow> built;
    built.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i < m_built.size() && m_built[i].row == rows[i]) {
            // The row kept shares its widths again: laid out anew, each row a
            // scroll passed near a changed shape held them twice.
            rows[i] = m_built[i].row;
            if (!touched.contains(int(i))) {
                built.append(m_built[i]);
                continue;
            }
        }
        // A row that is new, or that holds a changed item, gets a fresh stamp; the untouched ones
        // above kept theirs without hashing their items again.
        built.append({ rows[i], cellStamp(rows[i]) });
    }
    // Set before publish(), which counts the cells of the fullest row from m_rows.
    m_rows = std::move(rows);
    publish(std::move(built));
}

// Records what the catalogue now has for a position and returns whether that differs from what was
// shown. The comparison is with shown(), overlays included, so hearing of the same thumbnail twice
// does nothing the second time.
bool MediaGridModel::takeArrived(int position, const MediaItem &fresh)
{
    const MediaItem item = shown(position);
    if (item.thumbnailData == fresh.thumbnailData && item.pixelWidth == fresh.pixelWidth
        && item.pixelHeight == fresh.pixelHeight)
        return false;
    const MediaItem &listed = m_items.at(position);
    // What is again as the list has it needs no entry: the thumbnails stay
    // as many as the catalogue holds, the sizes as the items shown at
    // another than listed.
    if (listed.thumbnailData == fresh.thumbnailData)
        m_arrivedThumbnails.remove(position);
    else
        m_arrivedThumbnails.insert(position, fresh.thumbnailData);
    if (listed.pixelWidth == fresh.pixelWidth && listed.pixelHeight == fresh.pixelHeight)
        m_shownSizes.remove(position);
    else
        m_shownSizes.insert(position, QSize(fresh.pixelWidth, fresh.pixelHeight));
    return true;
}

// The catalogue's item with the size it is shown at put over the listed one. Needs m_catalog to be
// set; both callers check it first.
std::optional<MediaItem> MediaGridModel::catalogShown(const QString &id) const
{
    std::optional<MediaItem> item = m_catalog->itemWithID(id);
    if (!item)
        return std::nullopt;
    if (const std::optional<QSize> size = m_catalog->shownSizeOf(id)) {
        item->pixelWidth = size->width();
        item->pixelHeight = size->height();
    }
    return item;
}

// The item as the grid draws it: the list's entry with the arrived thumbnail and size laid over a
// copy. The position must lie within the list. An overlay may hold an absent thumbnail, which then
// hides the listed one.
MediaItem MediaGridModel::shown(int position) const
{
    MediaItem item = m_items[position];
    if (const auto arrived = m_arrivedThumbnails.constFind(position); arrived != m_arrivedThumbnails.cend())
        item.thumbnailData = *arrived;
    if (const auto size = m_shownSizes.constFind(position); size != m_shownSizes.cend()) {
        item.pixelWidth = size->width();
        item.pixelHeight = size->height();
    }
    return item;
}

// Finds an item by binary search in m_byID, the positions sorted by their ids, built at the first
// call after a new list. With ids c, a, b at positions 0, 1, 2 it holds 1, 2, 0; looking for b,
// upper_bound stops at c and the entry before it gives 2. An id not in the list gives -1.
int MediaGridModel::positionOf(const QString &id)
{
    const auto idAt = [this](int position) -> const QString & { return m_items.at(position).id; };
    if (m_byID.isEmpty() && !m_items.isEmpty()) {
        m_byID.resize(m_items.size());
        std::iota(m_byID.begin(), m_byID.end(), 0);
        // Equal ids (never two on a phone) in list order, so the last is found.
        std::sort(m_byID.begin(), m_byID.end(), [&](int a, int b) {
            // The order has to agree with the `<` of the search below, or the binary search would
            // miss ids.
            const int order = QString::compare(idAt(a), idAt(b));
            return order != 0 ? order < 0 : a < b;
        });
    }
    const auto after = std::upper_bound(
        m_byID.cbegin(), m_byID.cend(), id, [&](const QString &key, int position) { return key < idAt(position); });
    if (after == m_byID.cbegin() || idAt(*std::prev(after)) != id)
        return -1;
    return *std::prev(after);
}

// Rows cover half-open ranges in list order. With rows 0 to 4 and 4 to 7, position 5 lies in row
// 1: the search passes the last row starting at or before 5, and 5 < 7 confirms it. Position 7 or
// -1 gives -1.
int MediaGridModel::rowOf(int position) const
{
    const auto after = std::upper_bound(m_rows.cbegin(), m_rows.cend(), position,
        [](int value, const MediaRowLayout::Row &row) { return value < row.lower; });
    if (after == m_rows.cbegin())
        return -1;
    const int row = int(std::prev(after) - m_rows.cbegin());
    return position < m_rows[row].upper ? row : -1;
}

// Announces the rows of the given positions whose stamp has changed. Several positions in one row
// lead to one check, and a position of -1 finds no row and is skipped. Callers set the new state
// first, since the stamp is made from it.
void MediaGridModel::rebuildRowsOf(const QList<int> &positions)
{
    QSet<int> rows;
    for (const int position : positions)
        if (const int row = rowOf(position); row >= 0 && row < m_built.size())
            rows.insert(row);
    // A QSet has no order; sorted, the changes are announced from the top row down.
    QList<int> ordered(rows.cbegin(), rows.cend());
    std::sort(ordered.begin(), ordered.end());
    for (const int row : std::as_const(ordered)) {
        const size_t stamp = cellStamp(m_rows[row]);
        if (stamp == m_built[row].stamp)
            continue;
        m_built[row].stamp = stamp;
        Q_EMIT dataChanged(index(row), index(row), { CellsRole });
    }
}

void MediaGridModel::setWidth(double width)
{
    // qFuzzyCompare is relative and of no use against 0, which is where the width may start;
    // adding 1 to both sides avoids that.
    if (qFuzzyCompare(width + 1, m_width + 1))
        return;
    m_width = width;
    relayout();
    Q_EMIT widthChanged();
}

void MediaGridModel::setSelectedIDs(const QStringList &ids)
{
    if (ids == m_selectedList)
        return;
    m_selectedList = ids;
    QSet<QString> selected(ids.cbegin(), ids.cend());
    // Only the cells whose mark changes are made again.
    QList<int> changed;
    for (const QString &id : std::as_const(selected))
        if (!m_selected.contains(id))
            changed.append(positionOf(id));
    for (const QString &id : std::as_const(m_selected))
        if (!selected.contains(id))
            changed.append(positionOf(id));
    m_selected = std::move(selected);
    rebuildRowsOf(changed);
    Q_EMIT selectedIDsChanged();
}

void MediaGridModel::setPreviewingItemID(const QString &id)
{
    if (id == m_previewing)
        return;
    // Both positions are found before the id is overwritten: the old cell has to lose its mark and
    // the new one to gain it.
    const QList<int> changed { positionOf(m_previewing), positionOf(id) };
    m_previewing = id;
    rebuildRowsOf(changed);
    Q_EMIT previewingItemIDChanged();
}

void MediaGridModel::setScope(const QStringList &scope)
{
    if (scope == m_scope)
        return;
    m_scope = scope;
    // Dropped before the signals, so a place kept from the old scope cannot undo the scroll to the
    // top.
    placeMoved();
    Q_EMIT scopeChanged();
    Q_EMIT scrollToTopRequested();
}

void MediaGridModel::setRefreshKey(const QStringList &key)
{
    if (key == m_refreshKey)
        return;
    m_refreshKey = key;
    Q_EMIT refreshKeyChanged();
    Q_EMIT exportedIDsRefreshRequested();
}

void MediaGridModel::setShowsUnexported(bool on)
{
    if (on == m_showsUnexported)
        return;
    m_showsUnexported = on;
    Q_EMIT statusChanged();
}

void MediaGridModel::setExportedIDsKnown(bool known)
{
    if (known == m_exportedKnown)
        return;
    m_exportedKnown = known;
    Q_EMIT statusChanged();
}

void MediaGridModel::setSearchText(const QString &text)
{
    if (text == m_search)
        return;
    m_search = text;
    Q_EMIT statusChanged();
}

QString MediaGridModel::statusTitle() const
{
    // The status is worked out anew from these four inputs at each reading, here and in the two
    // methods below, so whatever changes one of them has to send statusChanged.
    const auto status = MediaPages::gridStatus(m_showsUnexported, m_exportedKnown, m_items.isEmpty(), m_search);
    return status ? localized(status->titleKey) : QString();
}

bool MediaGridModel::statusSpinner() const
{
    const auto status = MediaPages::gridStatus(m_showsUnexported, m_exportedKnown, m_items.isEmpty(), m_search);
    return status && status->showsSpinner;
}

bool MediaGridModel::showsStatus() const
{
    return MediaPages::gridStatus(m_showsUnexported, m_exportedKnown, m_items.isEmpty(), m_search).has_value();
}

QList<MediaGridCell> MediaGridModel::cells(int row) const
{
    return row >= 0 && row < m_built.size() ? buildCells(m_built[row].row) : QList<MediaGridCell>();
}

double MediaGridModel::wheelTarget(
    double contentY, double lowest, double highest, QPointF angleDelta, QPointF pixelDelta) const
{
    // A pixel delta, where there is one, is taken as it stands. Otherwise 120 units make one
    // notch: an angle of -120 with 3 lines per notch moves the content on by 3 * wheelLinePixels.
    const double delta = !pixelDelta.isNull()
        ? -pixelDelta.y()
        : -angleDelta.y() / 120.0 * QGuiApplication::styleHints()->wheelScrollLines() * wheelLinePixels;
    // std::clamp is undefined when its upper bound lies below its lower one, as with content
    // shorter than the view; the max makes the range a single point then.
    return std::clamp(contentY + delta, lowest, std::max(lowest, highest));
}

int MediaGridModel::cacheBuffer()
{
    return int(std::ceil(cacheBufferNotches * QGuiApplication::styleHints()->wheelScrollLines() * wheelLinePixels));
}

// Stands in for comparing cells. An input added to buildCells() has to be hashed here too, or
// rebuildRowsOf() finds the stamp unchanged and the view keeps the old cell.
size_t MediaGridModel::cellStamp(const MediaRowLayout::Row &row) const
{
    // Every input of buildCells but the texts made from these.
    size_t seed = qHash(row.height);
    for (int i = row.lower; i < row.upper; ++i) {
        const MediaItem item = shown(i);
        seed = qHashMulti(seed, item.id, item.name, int(item.type), item.size, row.widths[i - row.lower],
            m_selected.contains(item.id), !m_previewing.isEmpty() && m_previewing == item.id);
        if (item.thumbnailData && !item.thumbnailData->isEmpty())
            seed = qHashMulti(seed, thumbnailCacheKey(item));
        if (item.type == MediaItem::MediaType::Video && !m_durations.isEmpty())
            seed = qHashMulti(seed, m_durations.value(item.id, 0));
    }
    return seed;
}

// The ids around the range from lower up to but not including upper: first those after it, then
// those before. With 100 items and a range of 40 to 60, ids start at position 60 and stop before
// 100 at the latest, then end with position 39. The bounds keep both loops inside the list.
QStringList MediaGridModel::prefetchIDs(int lower, int upper) const
{
    const int n = int(m_items.size());
    QStringList ids;
    for (int i = std::max(upper, 0); i < std::min(upper + prefetchAhead, n); ++i)
        ids.append(m_items[i].id);
    for (int i = std::max(lower - prefetchBehind, 0); i < std::min(lower, n); ++i)
        ids.append(m_items[i].id);
    return ids;
}

QList<MediaGridCell> MediaGridModel::buildCells(const MediaRowLayout::Row &row) const
{
    QList<MediaGridCell> cells;
    cells.reserve(row.count());
    for (int i = row.lower; i < row.upper; ++i) {
        const MediaItem item = shown(i);
        MediaGridCell cell;
        cell.itemID = item.id;
        cell.index = i;
        // Widths are counted from the row's start: in a row whose lower is 4, item 6 takes
        // widths[2].
        cell.width = row.widths[i - row.lower];
        cell.height = row.height;
        cell.name = item.name;
        cell.kind = cellKind(item.type);
        cell.extensionText = MediaPages::upperExtension(item.name);
        cell.symbol = MediaPages::symbolName(item.type);
        if (item.type == MediaItem::MediaType::Video)
            if (const auto duration = m_durations.constFind(item.id); duration != m_durations.cend())
                cell.durationText = MediaPages::durationText(*duration);
        cell.tooltip = MediaPages::thumbnailTooltip(item);
        cell.sizeText = DesignSystem::sizeText(item.size);
        // The same key registerBytes() stores the bytes under, so the source leads to them.
        // Without bytes it stays empty.
        if (item.thumbnailData && !item.thumbnailData->isEmpty())
            cell.thumbnailSource = MediaThumbnailProvider::source(thumbnailCacheKey(item));
        cell.isSelected = m_selected.contains(item.id);
        cell.isPreparingPreview = !m_previewing.isEmpty() && m_previewing == item.id;
        cells.append(std::move(cell));
    }
    return cells;
}

QList<MediaRowLayout::Row> MediaGridModel::layoutRows() const
{
    // Before the view has a width there is nothing to fit rows to; setWidth() lays them out later.
    if (m_width <= 0)
        return {};
    QList<double> ratios;
    ratios.reserve(m_items.size());
    for (const MediaItem &item : std::as_const(m_items))
        ratios.append(MediaPages::aspectRatio(item.pixelWidth, item.pixelHeight));
    // Shown sizes replace the listed ones by position. The keys are valid indices because
    // setItems() clears the overlay with the list.
    for (auto size = m_shownSizes.cbegin(); size != m_shownSizes.cend(); ++size)
        ratios[size.key()] = MediaPages::aspectRatio(size->width(), size->height());
    return MediaRowLayout::justifiedRows(ratios, MediaPages::layoutWidth(m_width), targetRowHeight, spacing);
}

QList<MediaRowLayout::Row> MediaGridModel::relaidFrom(int first, int last) const
{
    // Rows are laid out greedily from their first item, each looking at the
    // item after it, so the rows before the one that ends just before
    // `first` stay, and once a row past `last` starts where an old row
    // started, every row from there stays too: only the rows between are
    // laid out again, not the whole library for each thumbnail that came in
    // another shape (which cost a scroll in proportion to the library, not
    // to what it showed).
    const int rowOfFirst = rowOf(first);
    if (rowOfFirst < 0 || m_width <= 0)
        return layoutRows();
    // One row earlier than the changed item's, since that row's end was decided by looking at the
    // item after it.
    const int firstRow = std::max(0, rowOfFirst - 1);
    const int n = int(m_items.size());
    const int start = m_rows[firstRow].lower;
    QHash<int, int> oldRowAt;
    for (int r = firstRow; r < int(m_rows.size()); ++r)
        oldRowAt.insert(m_rows[r].lower, r);
    // Lays out a growing stretch until it joins the old rows. With start 100, last 130 and a long
    // list, the first stretch ends at 194; if that does not settle, the next ends at 100 + 2 * 94
    // = 288. The end is capped at n, where the loop returns in any case.
    for (int end = std::min(n, last + 64);; end = std::min(n, start + 2 * (end - start))) {
        QList<double> ratios;
        ratios.reserve(end - start);
        for (int i = start; i < end; ++i) {
            const auto size = m_shownSizes.constFind(i);
            ratios.append(size != m_shownSizes.cend()
                    ? MediaPages::aspectRatio(size->width(), size->height())
                    : MediaPages::aspectRatio(m_items.at(i).pixelWidth, m_items.at(i).pixelHeight));
        }
        const QList<MediaRowLayout::Row> part
            = MediaRowLayout::justifiedRows(ratios, MediaPages::layoutWidth(m_width), targetRowHeight, spacing);
        QList<MediaRowLayout::Row> rows = m_rows.mid(0, firstRow);
        bool settled = false;
        for (MediaRowLayout::Row row : part) {
            // The part was laid out as if it began at item 0, so its rows are shifted to their
            // positions in the list.
            row.lower += start;
            row.upper += start;
            // A row that reached the end of the part was laid out as a last
            // row: only the true end makes it one.
            if (row.upper >= end && end < n)
                break;
            // A row starting past the last changed item has unchanged ratios from there on. If an
            // old row started at the same item, the old rows are taken over from it to the end.
            if (row.lower > last) {
                if (const auto old = oldRowAt.constFind(row.lower); old != oldRowAt.cend()) {
                    rows.append(m_rows.mid(*old));
                    settled = true;
                    break;
                }
            }
            rows.append(std::move(row));
            if (rows.last().upper >= n)
                settled = true;
        }
        if (settled || end >= n)
            return rows;
    }
}

void MediaGridModel::relayout()
{
    m_rows = layoutRows();
    ++m_layoutCount;
    rebuildCells();
}

void MediaGridModel::rebuildCells()
{
    QList<BuiltRow> built;
    built.reserve(m_rows.size());
    for (const MediaRowLayout::Row &row : std::as_const(m_rows))
        built.append({ row, cellStamp(row) });
    publish(std::move(built));
}

// Turns m_built into the new rows with the smallest run of model signals around a common start and
// end. From A B C D to A X D, one row matches at each end, B becomes X in place and C is removed.
// Callers set m_rows beforehand.
void MediaGridModel::publish(QList<BuiltRow> rows)
{
    // Rows alike at the start and at the end stay; the rows between change in
    // place as far as both lists reach, and the rest is inserted or removed.
    const int oldCount = int(m_built.size());
    const int newCount = int(rows.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && m_built[prefix] == rows[prefix])
        ++prefix;
    int suffix = 0;
    // The bounds leave out the rows already counted at the start, so none is counted twice: from A
    // A to A, one row matches at the start, none at the end, and one is removed.
    while (suffix < oldCount - prefix && suffix < newCount - prefix
        && m_built[oldCount - 1 - suffix] == rows[newCount - 1 - suffix])
        ++suffix;
    const int oldMiddle = oldCount - prefix - suffix;
    const int newMiddle = newCount - prefix - suffix;
    const int common = std::min(oldMiddle, newMiddle);

    // Rows that differ in the shared range change one by one, so an unchanged
    // row in between is left alone.
    for (int i = prefix; i < prefix + common; ++i) {
        if (m_built[i] == rows[i])
            continue;
        m_built[i] = rows[i];
        Q_EMIT dataChanged(index(i), index(i));
    }
    if (newMiddle > oldMiddle) {
        const int first = prefix + common;
        // Qt takes the last row as inclusive, hence the -1. m_built has to change between the
        // begin and end calls, so that views never see a count that disagrees with the signals.
        beginInsertRows({}, first, first + newMiddle - oldMiddle - 1);
        for (int i = first; i < first + newMiddle - oldMiddle; ++i)
            m_built.insert(i, rows[i]);
        endInsertRows();
    } else if (oldMiddle > newMiddle) {
        const int first = prefix + common;
        beginRemoveRows({}, first, first + oldMiddle - newMiddle - 1);
        m_built.remove(first, oldMiddle - newMiddle);
        endRemoveRows();
    }
    // Held for as long as the list: rows inserted one by one, or fewer than
    // before, left up to as much again spare.
    m_built.squeeze();
    Q_ASSERT(m_built == rows);
    // Counted over all rows after the change, since a removed or changed row may have been the
    // fullest.
    int most = 0;
    for (const MediaRowLayout::Row &row : std::as_const(m_rows))
        most = std::max(most, row.count());
    setIfChanged(this, m_mostCells, most, &MediaGridModel::mostCellsChanged);
}

void MediaGridModel::registerBytes(const MediaItem &item)
{
    const QString key = thumbnailCacheKey(item);
    if (item.thumbnailData && !item.thumbnailData->isEmpty()) {
        m_registeredKeys.insert(key);
        m_bytes.set(key, *item.thumbnailData);
    } else if (m_registeredKeys.remove(key)) {
        m_bytes.remove(key);
    }
}

void MediaGridModel::registerBytes()
{
    QSet<QString> keys;
    const auto add = [&](const MediaItem &item) {
        if (!item.thumbnailData || item.thumbnailData->isEmpty())
            return;
        const QString key = thumbnailCacheKey(item);
        keys.insert(key);
        m_bytes.set(key, *item.thumbnailData);
    };
    // Items with an arrived thumbnail are left to the next loop, which registers what is shown for
    // them and not the listed bytes.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        if (!m_arrivedThumbnails.contains(int(i)))
            add(m_items.at(i));
    for (auto arrived = m_arrivedThumbnails.cbegin(); arrived != m_arrivedThumbnails.cend(); ++arrived)
        add(shown(arrived.key()));
    // Old keys are removed after the new ones are set, and just those no item uses any more, so a
    // thumbnail present in both lists stays available throughout.
    for (const QString &key : std::as_const(m_registeredKeys)) {
        if (!keys.contains(key))
            m_bytes.remove(key);
    }
    m_registeredKeys = std::move(keys);
}

} // namespace Qivo

#include "moc_MediaGridModel.cpp"
