// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Duplicates/DuplicateRecords.h"
#include "Media/Library/MediaItem.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// One member of a group as its tile shows it: texts ready to show.
struct DuplicateTileRow
{
    QString itemID;
    QString name;
    bool isMarked = false;
    bool isVideo = false;
    QString statusText; // will delete, keep because …, keep
    QString sizeText;
    QString thumbnailSource; // "image://duplicates/…", empty without a thumbnail
    bool operator==(const DuplicateTileRow &) const = default;
};

// One group as its row shows it.
struct DuplicateGroupRowData
{
    QString groupID;
    QStringList members; // the group's item ids, sorted: the group whichever member leads it
    QString title;
    bool showsCompare = false;
    QList<DuplicateTileRow> tiles;
    bool operator==(const DuplicateGroupRowData &) const = default;
};

// The tiles of one row.
class DuplicateTilesModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the duplicates page")

public:
    enum Role {
        ItemIDRole = Qt::UserRole + 1,
        NameRole,
        IsMarkedRole,
        IsVideoRole,
        StatusTextRole,
        SizeTextRole,
        ThumbnailSourceRole
    };
    Q_ENUM(Role)
    using QAbstractListModel::QAbstractListModel;

    void setTiles(const QList<DuplicateTileRow> &tiles);
    const QList<DuplicateTileRow> &tiles() const { return m_tiles; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DuplicateTileRow> m_tiles;
};

// The rows of the group list, one per published group in page order. A row
// keeps its tiles model while its group is shown, so marks change in place.
class DuplicateGroupsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the duplicates page")

public:
    enum Role { GroupIDRole = Qt::UserRole + 1, TitleRole, ShowsCompareRole, TilesRole };
    Q_ENUM(Role)
    using QAbstractListModel::QAbstractListModel;

    // Rows of the same groups in the same order change in place (the list
    // keeps its place); any other rows replace them all.
    void setRows(const QList<DuplicateGroupRowData> &rows);
    bool updatesInPlace(const QList<DuplicateGroupRowData> &rows) const;
    const QList<DuplicateGroupRowData> &rows() const { return m_rows; }
    // The row holding the item; -1 when none.
    Q_INVOKABLE int rowOfItem(const QString &itemID) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<DuplicateGroupRowData> m_rows;
    QList<DuplicateTilesModel *> m_tiles;
};

// The seven slots of the scan strip.
class DuplicateStripModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the duplicates page")

public:
    enum Role { SlotIDRole = Qt::UserRole + 1, SourceRole };
    Q_ENUM(Role)
    using QAbstractListModel::QAbstractListModel;

    void setSlots(const QList<std::optional<DuplicateScanThumbnail>> &thumbnails);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<std::optional<DuplicateScanThumbnail>> m_slots;
};

// "999 MB" through the byte-count formatter below 1,000,000,000 bytes, then
// the gigabyte text with " GB".
QString mediaSizeText(qint64 bytes);

} // namespace Qivo
