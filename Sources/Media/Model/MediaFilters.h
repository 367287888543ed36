#pragma once

#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaItem.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace Qivo {

class MediaLibraryFacts;
class MediaScanner;
class ScannerThumbnails;

// The grid's inputs and list: mode, album, type, unexported and name
// filters, the order, and the selection; the filtered list is cached by a
// key of its inputs as positions in the scanner's list. The exported set the
// unexported-only view leaves out is kept here (the export part refreshes
// it). The display settings outlive a change of phone, the selection does
// not. Owned by the model, over its scanner and library facts. Main thread.
class MediaFilters : public Qivo::MediaFiltersSource
{
    Q_OBJECT

public:
    using Mode = MediaBrowse::Mode;
    using SortOrder = MediaBrowse::SortOrder;

    // "Newest", "Oldest", "Largest", "Smallest".
    static QString rawValue(SortOrder order);

    MediaFilters(MediaScanner &scanner, MediaLibraryFacts &library, QObject *parent = nullptr);

    Mode mode() const override { return m_mode; }
    void setMode(Qivo::MediaBrowse::Mode mode) override;
    const std::optional<QString> &selectedAlbumID() const { return m_selectedAlbumID; }
    void setSelectedAlbumID(const std::optional<QString> &id);
    std::optional<PhotoAlbum> selectedAlbum() const;
    std::optional<MediaItem::MediaType> selectedFilter() const { return m_selectedFilter; }
    void setFilter(std::optional<MediaItem::MediaType> type);
    bool showsUnexported() const override { return m_showsUnexported; }
    void setShowsUnexported(bool shows) override;
    const QString &searchText() const override { return m_searchText; }
    void setSearchText(const QString &text) override;
    SortOrder sortOrder() const override { return m_sortOrder; }
    void setSortOrder(Qivo::MediaBrowse::SortOrder order) override;
    bool isSelecting() const override { return m_isSelecting; }
    void setIsSelecting(bool selecting) override;

    // The library views the clean page prepares: the album of that kind,
    // largest first; or one type (none: every type) in an order.
    void showInLibrary(PhotoAlbum::Kind kind);
    void showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order);

    // The items with a good copy in the export folder; none before the
    // folder is read, when every item counts as exported.
    const std::optional<QSet<QString>> &exportedIDs() const { return m_exportedIDs; }
    void setExportedIDs(const std::optional<QSet<QString>> &ids); // always bumps exportedRevision
    int exportedRevision() const { return m_exportedRevision; }

    const QSet<QString> &selectedItems() const { return m_selectedItems; }
    void setSelection(const QSet<QString> &ids);
    void toggleSelection(const QString &id) override;
    void selectAllFiltered() override;
    void clearSelection() override;
    // Any filter moved: the selection ends.
    void filtersDidChange() override;
    // Thumbnails that arrived or went in place: the cached list takes them
    // without being filtered or sorted again, when it is next read whole.
    void applyThumbnails(const QStringList &ids);

    QList<MediaItem> filteredItems();
    // The same list for its ids and order alone: thumbnails that came since
    // it was last read whole may be missing from it. Reading it writes
    // nothing into the list, which the views share.
    QList<MediaItem> filteredOrder();
    // The cache key of the list as it would be read now.
    QString filteredKey() const;
    // How many times the list was filtered and sorted (a cache hit does neither).
    int filterComputations() const { return m_filterComputations; }

    void prefetchThumbnails(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind);
    // The ids it asks for: the ones after the rows, then the ones before.
    static QStringList prefetchIDs(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind);
    // Photo groups counted whole.
    qint64 visibleBytes();
    qint64 selectedBytes();

    // ---- the page's names ----
    MediaBrowse::TypeFilter selectedFilterValue() const override;
    // AllTypes (or anything outside the types) for every type.
    void setFilter(Qivo::MediaBrowse::TypeFilter filter) override;
    QString selectedAlbumIDText() const override;
    void setSelectedAlbumIDText(const QString &id) override;
    QVariant filteredItemsValue() override;
    QStringList selectedItemList() const override;
    double selectedByteCountValue() override;
    double filteredByteCountValue() override;
    QVariant exportedIDsValue() const override;
    // The page's own list: the items around the rows on screen.
    void prefetchThumbnails(int lower, int upper, int ahead, int behind) override;

Q_SIGNALS:
    void exportedRevisionChanged();

private:
    void takePendingThumbnails();

    struct FilteredCache
    {
        QString key;
        QList<int> indices;
        // The list those positions gave, shared rather than rebuilt on a hit
        // while the scanner still holds the same list (its items can be
        // replaced in place, for a thumbnail, without a new revision).
        QList<MediaItem> list;
        const MediaItem *itemsData = nullptr;
        // The list's position of each of the scanner's items by the item's
        // place there (-1 when left out), made when a thumbnail first needs
        // one: a number an item rather than a table of ids, whose keys and
        // buckets cost more than the list's own records.
        QList<int> positions;
        // Items whose thumbnails changed since the list was last read whole:
        // written in then, so a scroll that brings thumbnails copies nothing
        // of a list the grid and the other views hold.
        QSet<QString> pendingThumbnails;
    };

    void setSelectedItems(const QSet<QString> &ids);
    void followInputs();

    MediaScanner &m_scanner;
    // The scanner's own, for the rows ahead of the shown ones.
    ScannerThumbnails &m_thumbnails;
    MediaLibraryFacts &m_library;
    Mode m_mode = Mode::Library;
    std::optional<QString> m_selectedAlbumID;
    std::optional<MediaItem::MediaType> m_selectedFilter;
    bool m_showsUnexported = false;
    QString m_searchText;
    SortOrder m_sortOrder = SortOrder::DateDesc;
    bool m_isSelecting = false;
    QSet<QString> m_selectedItems;
    std::optional<QSet<QString>> m_exportedIDs;
    int m_exportedRevision = 0;
    FilteredCache m_filteredCache;
    int m_filterComputations = 0;
};

} // namespace Qivo
