// SPDX-License-Identifier: GPL-3.0-or-later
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
    // Any change of the filters calls it: items no longer shown must not
    // stay selected behind the user's back.
    void endSelection() override;
    // The items as the scanner lists them, picked by position (the
    // scanner's thumbnails are kept beside its list, never in it).
    MediaItemView filteredItems();
    // The cache key of the list as it would be read now.
    QString filteredKey() const;
    // How many times the list was filtered and sorted (a cache hit does neither).
    int filterComputations() const { return m_filterComputations; }

    void prefetchThumbnails(int lower, int upper, const MediaItemView &items, int ahead, int behind);
    // The ids it asks for: the ones after the rows, then the ones before.
    static QStringList prefetchIDs(int lower, int upper, const MediaItemView &items, int ahead, int behind);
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
    struct FilteredCache
    {
        QString key;
        // Positions in the scanner's list as it was then, shared on a hit
        // while the scanner still holds that list.
        MediaItemView list;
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
