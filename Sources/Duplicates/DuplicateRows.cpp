// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateRows.h"

#include "DesignSystem/Tile.h"
#include "Duplicates/DuplicateImages.h"
#include "Platform/Text/ByteCountText.h"

namespace Qivo {

// Holds the list models behind the duplicates views: groups, the tiles inside each group, and the
// strip of scan thumbnails. DuplicateGroupsModel owns one DuplicateTilesModel per row and hands it
// out through a role, so a change to a tile is signalled by the inner model and not by the outer
// one. The setters compare new data with old and signal only the rows that differ where they can,
// and reset the model otherwise. The strip puts its pictures into the shared DuplicateImageStore
// and gives views only a source to load them by.
QString mediaSizeText(qint64 bytes)
{
    if (bytes >= 1'000'000'000)
        return DesignSystem::formatGigabytes(bytes) + QStringLiteral(" GB");
    return byteCountText(bytes);
}

// Compares by position, not by id. With an equal count, one toggled mark among three tiles gives
// one dataChanged, and a new order is just a change of the rows concerned; a different count
// resets the model.
void DuplicateTilesModel::setTiles(const QList<DuplicateTileRow> &tiles)
{
    if (tiles.size() == m_tiles.size()) {
        for (qsizetype i = 0; i < tiles.size(); ++i) {
            if (tiles[i] == m_tiles[i])
                continue;
            m_tiles[i] = tiles[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    beginResetModel();
    m_tiles = tiles;
    endResetModel();
}

int DuplicateTilesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows exist only under the invalid root index, as Qt expects of list models.
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant DuplicateTilesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tiles.size())
        return {};
    const DuplicateTileRow &tile = m_tiles[index.row()];
    switch (role) {
    case ItemIDRole:
        return tile.itemID;
    case NameRole:
        return tile.name;
    case IsMarkedRole:
        return tile.isMarked;
    case IsVideoRole:
        return tile.isVideo;
    case StatusTextRole:
        return tile.statusText;
    case SizeTextRole:
        return tile.sizeText;
    case ThumbnailSourceRole:
        return tile.thumbnailSource;
    default:
        return {};
    }
}

QHash<int, QByteArray> DuplicateTilesModel::roleNames() const
{
    // Delegates bind to these names, so renaming one here breaks them without a compile error.
    return { { ItemIDRole, "itemID" }, { NameRole, "name" }, { IsMarkedRole, "isMarked" }, { IsVideoRole, "isVideo" },
        { StatusTextRole, "statusText" }, { SizeTextRole, "sizeText" }, { ThumbnailSourceRole, "thumbnailSource" } };
}

// Rows are compared by position, so the same groups in another order do not count as an update in
// place.
bool DuplicateGroupsModel::updatesInPlace(const QList<DuplicateGroupRowData> &rows) const
{
    // A group is the same row while it holds the same members: which member
    // leads it may change from one grouping to the next (the quick grouping
    // during a scan, then the rated one).
    if (rows.size() != m_rows.size())
        return false;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].members != m_rows[i].members)
            return false;
    return true;
}

void DuplicateGroupsModel::setRows(const QList<DuplicateGroupRowData> &rows)
{
    if (updatesInPlace(rows)) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            // Has to be worked out before the row is overwritten, or it would compare the new row
            // with itself.
            const bool headerChanged = rows[i].groupID != m_rows[i].groupID || rows[i].title != m_rows[i].title
                || rows[i].showsCompare != m_rows[i].showsCompare;
            m_rows[i] = rows[i];
            // The tile model stays the same object and signals its own changes, which is why
            // TilesRole is missing from the roles below.
            m_tiles[i]->setTiles(rows[i].tiles);
            if (headerChanged)
                Q_EMIT dataChanged(index(int(i)), index(int(i)), { GroupIDRole, TitleRole, ShowsCompareRole });
        }
        return;
    }
    beginResetModel();
    // Rows and tile models are rebuilt together inside the reset, because data() and the update
    // above rely on m_tiles[i] belonging to m_rows[i].
    qDeleteAll(m_tiles);
    m_tiles.clear();
    m_rows = rows;
    for (const DuplicateGroupRowData &row : rows) {
        // Parented to this model, so the tile models still alive go when it does.
        auto *tiles = new DuplicateTilesModel(this);
        tiles->setTiles(row.tiles);
        m_tiles.append(tiles);
    }
    endResetModel();
}

// Searches the tiles of each group in turn and gives the first group that shows the item, or -1.
int DuplicateGroupsModel::rowOfItem(const QString &itemID) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        for (const DuplicateTileRow &tile : m_rows[i].tiles) {
            if (tile.itemID == itemID)
                return int(i);
        }
    }
    return -1;
}

int DuplicateGroupsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DuplicateGroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const DuplicateGroupRowData &row = m_rows[index.row()];
    switch (role) {
    case GroupIDRole:
        return row.groupID;
    case TitleRole:
        return row.title;
    case ShowsCompareRole:
        return row.showsCompare;
    case TilesRole:
        // Hands out a pointer to the inner model, which is valid only until the next reset in
        // setRows deletes it.
        return QVariant::fromValue(m_tiles[index.row()]);
    default:
        return {};
    }
}

QHash<int, QByteArray> DuplicateGroupsModel::roleNames() const
{
    return { { GroupIDRole, "groupID" }, { TitleRole, "title" }, { ShowsCompareRole, "showsCompare" },
        { TilesRole, "tiles" } };
}

void DuplicateStripModel::setSlots(const QList<std::optional<DuplicateScanThumbnail>> &thumbnails)
{
    // The pictures go into the store before any signal is sent, so a view that reacts to the
    // signal finds them there.
    for (qsizetype i = 0; i < thumbnails.size(); ++i) {
        if (thumbnails[i])
            DuplicateImageStore::shared().put(duplicateImageName(u"strip", thumbnails[i]->id), thumbnails[i]->data);
    }
    for (const auto &old : std::as_const(m_slots)) {
        if (old && !thumbnails.contains(old))
            DuplicateImageStore::shared().drop(duplicateImageName(u"strip", old->id));
    }
    if (thumbnails.size() != m_slots.size()) {
        beginResetModel();
        m_slots = thumbnails;
        endResetModel();
        return;
    }
    // The count is the same here, so only the slots that changed are signalled and the rest of the
    // strip stays as it is.
    for (qsizetype i = 0; i < thumbnails.size(); ++i) {
        if (thumbnails[i] == m_slots[i])
            continue;
        m_slots[i] = thumbnails[i];
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

int DuplicateStripModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_slots.size());
}

QVariant DuplicateStripModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_slots.size())
        return {};
    // A slot without a thumbnail keeps its row and answers both roles with an empty string.
    const auto &slot = m_slots[index.row()];
    switch (role) {
    case SlotIDRole:
        return slot ? slot->id : QString();
    case SourceRole:
        return slot ? duplicateImageSource(duplicateImageName(u"strip", slot->id)) : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> DuplicateStripModel::roleNames() const
{
    return { { SlotIDRole, "slotID" }, { SourceRole, "source" } };
}

} // namespace Qivo

#include "moc_DuplicateRows.cpp"
