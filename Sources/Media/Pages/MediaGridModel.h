// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "Media/Library/MediaItem.h"
#include "Media/Pages/FilteredItemsFeed.h"
#include "Media/Pages/MediaGridCell.h"
#include "Media/Pages/MediaRowLayout.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace Qivo {

class MediaThumbnailBytes;

// The media grid's rows: the filtered items laid out in justified rows for
// the width the grid has, each row with its cells ready to draw. The rows are
// laid out again only when the width or the item list changes, and every
// change reaches the view as the least set of row insertions, removals and
// changes (never a reset), so rows on screen that stay alike are not rebuilt.
// A thumbnail that arrives (told by the catalogue) changes its own cell: one
// row's data changes, and the list is neither filtered nor laid out again
// unless the picture's shape moves the rows.
class MediaGridModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The filtered items, a MediaItemList.
    Q_PROPERTY(QVariant items READ itemsValue WRITE setItemsValue NOTIFY itemsChanged)
    // The catalogue the items come from: its thumbnails reach the cells.
    Q_PROPERTY(Qivo::MediaCatalogSource *catalog READ catalog WRITE setCatalog NOTIFY catalogChanged)
    // Where the items come from, read in C++ at each new list.
    Q_PROPERTY(Qivo::MediaFiltersSource *filters READ filters WRITE setFilters NOTIFY filtersChanged)
    // The photo library: the lengths of the videos it knows reach their cells.
    Q_PROPERTY(Qivo::MediaLibrarySource *library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(double width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(QStringList selectedIDs READ selectedIDs WRITE setSelectedIDs NOTIFY selectedIDsChanged)
    Q_PROPERTY(QString previewingItemID READ previewingItemID WRITE setPreviewingItemID NOTIFY previewingItemIDChanged)
    Q_PROPERTY(QStringList scope READ scope WRITE setScope NOTIFY scopeChanged)
    // The phone the items are of: a place kept for one is not taken by another.
    Q_PROPERTY(QString phone READ phone WRITE setPhone NOTIFY phoneChanged)
    Q_PROPERTY(QStringList refreshKey READ refreshKey WRITE setRefreshKey NOTIFY refreshKeyChanged)
    Q_PROPERTY(bool showsUnexported READ showsUnexported WRITE setShowsUnexported NOTIFY statusChanged)
    Q_PROPERTY(bool exportedIDsKnown READ exportedIDsKnown WRITE setExportedIDsKnown NOTIFY statusChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY statusChanged)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusChanged)
    Q_PROPERTY(bool statusSpinner READ statusSpinner NOTIFY statusChanged)
    Q_PROPERTY(bool showsStatus READ showsStatus NOTIFY statusChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY itemsChanged)
    // The most cells any row has: each row item keeps that many cell items,
    // so a row reused for another with more or fewer cells makes none.
    Q_PROPERTY(int mostCells READ mostCells NOTIFY mostCellsChanged)
    // The room the list keeps built past its window (its cacheBuffer): two
    // wheel notches, so the row a notch brings was made, and its pictures
    // asked for, a notch before it shows. Each row kept past that held a
    // row's cell items and pictures for nothing a scroll shows sooner.
    Q_PROPERTY(int cacheBuffer READ cacheBuffer NOTIFY cacheBufferChanged)

public:
    enum Role { LowerRole = Qt::UserRole + 1, UpperRole, RowHeightRole, CellsRole };
    Q_ENUM(Role)
    enum Prefetch { PrefetchAhead = 36, PrefetchBehind = 18 };
    Q_ENUM(Prefetch)

    static constexpr double targetRowHeight = 220;
    static constexpr double spacing = 8;
    static constexpr int prefetchAhead = PrefetchAhead;
    static constexpr int prefetchBehind = PrefetchBehind;

    explicit MediaGridModel(QObject *parent = nullptr);
    ~MediaGridModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const MediaItemView &items() const { return m_items; }
    void setItems(const MediaItemView &items);
    QVariant itemsValue() const { return QVariant::fromValue(MediaItemList { m_items }); }
    void setItemsValue(const QVariant &items) { setItems(itemsFromVariant(items)); }
    MediaCatalogSource *catalog() const { return m_catalog; }
    void setCatalog(MediaCatalogSource *catalog);
    MediaFiltersSource *filters() const { return m_feed.filters(); }
    void setFilters(MediaFiltersSource *filters);
    MediaLibrarySource *library() const { return m_library; }
    void setLibrary(MediaLibrarySource *library);
    // The catalogue's thumbnails of these items changed in place.
    void applyThumbnails(const QStringList &ids);
    double width() const { return m_width; }
    void setWidth(double width);
    QStringList selectedIDs() const { return m_selectedList; }
    void setSelectedIDs(const QStringList &ids);
    QString previewingItemID() const { return m_previewing; }
    void setPreviewingItemID(const QString &id);
    QStringList scope() const { return m_scope; }
    void setScope(const QStringList &scope);
    QString phone() const { return m_phone; }
    void setPhone(const QString &phone);
    // The view's answer to placeWanted: the row at the list's top and how
    // far the list's top lies below that row's top; no row (-1) when the
    // list shows none.
    Q_INVOKABLE void keepPlace(int row, double offset);
    // The user moved the list: a place kept for a list on its way back is
    // not taken any more.
    Q_INVOKABLE void placeMoved();
    QStringList refreshKey() const { return m_refreshKey; }
    void setRefreshKey(const QStringList &key);
    bool showsUnexported() const { return m_showsUnexported; }
    void setShowsUnexported(bool on);
    bool exportedIDsKnown() const { return m_exportedKnown; }
    void setExportedIDsKnown(bool known);
    QString searchText() const { return m_search; }
    void setSearchText(const QString &text);

    QString statusTitle() const;
    bool statusSpinner() const;
    bool showsStatus() const;
    int itemCount() const { return int(m_items.size()); }
    int mostCells() const { return m_mostCells; }

    const QList<MediaRowLayout::Row> &rows() const { return m_rows; }
    QList<MediaGridCell> cells(int row) const;
    // The item ids a row's prefetch asks thumbnails for: up to 36 after the
    // row, then up to 18 before it.
    Q_INVOKABLE QStringList prefetchIDs(int lower, int upper) const;
    // Where a wheel turn moves the list's contentY, within [lowest, highest]:
    // by the turn's own pixels where the device gives them (a touchpad),
    // else by the desktop's wheel lines a notch (120 units) of 20 pixels.
    static constexpr double wheelLinePixels = 20;
    static constexpr int cacheBufferNotches = 2;
    static int cacheBuffer();
    Q_INVOKABLE double wheelTarget(
        double contentY, double lowest, double highest, QPointF angleDelta, QPointF pixelDelta) const;
    // How many times the rows were laid out: only width and list changes do.
    int layoutCount() const { return m_layoutCount; }
    // The items whose thumbnail differs from the list's now, and those shown
    // at another size than listed.
    qsizetype arrivedThumbnailCount() const { return m_arrivedThumbnails.size(); }
    qsizetype shownSizeCount() const { return m_shownSizes.size(); }

    void classBegin() override { }
    void componentComplete() override;

Q_SIGNALS:
    void itemsChanged();
    void catalogChanged();
    void filtersChanged();
    void libraryChanged();
    void mostCellsChanged();
    void cacheBufferChanged();
    void widthChanged();
    void selectedIDsChanged();
    void previewingItemIDChanged();
    void scopeChanged();
    void refreshKeyChanged();
    void statusChanged();
    // The filters or the sort order changed: the view starts again at the top.
    void scrollToTopRequested();
    void phoneChanged();
    // A new list is about to replace the rows: the view says where its list
    // stands through keepPlace, at once.
    void placeWanted();
    // The item that was at the list's top came back in a list after one
    // that lacked it (its phone's daemon restarted, the catalogue was read
    // again): the list goes back to `offset` into `row`, the row holding it.
    void placeRestored(int row, double offset);
    // The view asks the model for the exported ids again.
    void exportedIDsRefreshRequested();

private:
    // A row and a digest of everything its cells show. The cells themselves
    // are made when the view asks for the row, so only the rows near the
    // screen hold any: kept for every row they cost about 250 bytes an item.
    struct BuiltRow
    {
        MediaRowLayout::Row row;
        size_t stamp = 0;
        bool operator==(const BuiltRow &) const = default;
    };
    size_t cellStamp(const MediaRowLayout::Row &row) const;

    void relayout();
    void rebuildCells();
    // Only the rows that hold these items (positions in the list).
    void rebuildRowsOf(const QList<int> &positions);
    int rowOf(int position) const;
    void restorePlace();
    int positionOf(const QString &id);
    QList<MediaRowLayout::Row> layoutRows() const;
    // The rows as layoutRows() would give them after the items at
    // positions first..last changed shape, laying out only the rows that move.
    QList<MediaRowLayout::Row> relaidFrom(int first, int last) const;
    void registerBytes(const MediaItem &item);
    void publish(QList<BuiltRow> rows);
    QList<MediaGridCell> buildCells(const MediaRowLayout::Row &row) const;
    void registerBytes();

    // The catalogue's item with its thumbnail, sized as the thumbnail is
    // shown where one came with a size: the rows are laid out by it.
    std::optional<MediaItem> catalogShown(const QString &id) const;
    // The item at a position with what arrived for it since the list came.
    MediaItem shown(int position) const;
    // Notes the catalogue's thumbnail and size of the item at the
    // position; false when it shows them already.
    bool takeArrived(int position, const MediaItem &fresh);
    // The library's video lengths now; the rows of the items whose length
    // changed show it.
    void takeDurations();

    MediaItemView m_items;
    // The thumbnail and the size an item is shown at now, by position in
    // m_items, each where it differs from the list's: the list itself stays
    // the one the model handed over, shared with the model's cache and the
    // other views, never written (writing one item copied all of them).
    // Apart, as the two are kept for different lengths: a thumbnail while
    // the catalogue holds it (as many as the thumbnails' memory budget
    // lets it), a size of another shape than listed for as long as the list
    // stands, so the rows keep their layout; kept together, every such size
    // also held the room of a thumbnail, four times what it needs.
    QHash<int, std::optional<QByteArray>> m_arrivedThumbnails;
    QHash<int, QSize> m_shownSizes;
    // The positions in m_items ordered by their ids, made when first asked:
    // an id is found by halving over them. A table keyed by id held every
    // id's text again, about 36 bytes an item against these 4.
    QList<int> m_byID;
    QPointer<MediaCatalogSource> m_catalog;
    QPointer<MediaLibrarySource> m_library;
    // Only the videos the library knows a length of: a few in a roll.
    QHash<QString, double> m_durations;
    FilteredItemsFeed m_feed;
    double m_width = 0;
    QStringList m_selectedList;
    QSet<QString> m_selected;
    QString m_previewing;
    QStringList m_scope;
    QString m_phone;
    QString m_rowsPhone; // the phone the rows shown were made for
    // Where the list stood before a list that lacks its top item: that
    // item, how far into its row, and its phone. Taken by the first list
    // that holds the item again.
    struct Place
    {
        QString itemID;
        double offset = 0;
        QString phone;
    };
    std::optional<Place> m_place;
    bool m_placeHeld = false; // the kept place waits for a list that holds its item
    QStringList m_refreshKey;
    bool m_showsUnexported = false;
    bool m_exportedKnown = false;
    QString m_search;
    QList<MediaRowLayout::Row> m_rows;
    QList<BuiltRow> m_built;
    QSet<QString> m_registeredKeys;
    MediaThumbnailBytes &m_bytes;
    int m_layoutCount = 0;
    int m_mostCells = 0;
};

} // namespace Qivo
