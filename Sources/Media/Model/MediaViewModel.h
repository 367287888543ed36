#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
#include "Media/Model/MediaPhotoGroups.h"
#include "Media/Model/MediaTask.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

Q_MOC_INCLUDE("Media/Library/MediaScanner.h")

namespace Qivo {

class Clock;
class MediaScanner;
class Settings;
class MediaViewModel;

// What a duplicate scan is given when it starts.
struct DuplicateScanInputs
{
    QList<MediaItem> candidates; // photos, and videos with a library duration
    QString udid; // empty when no phone is active
    QSet<QString> screenshotIDs;
    QHash<QString, double> videoDurations; // item id → seconds
    QHash<QString, qint64> matches; // item id → asset id
    QHash<qint64, LibraryAsset> assetsByID;
};

// The media page's model: the phone's photos and videos as the scanner
// lists them, the grid's filters, order and selection, export to this
// computer, deletion on the phone, previews and the viewer, the photo
// library's albums and facts, and the duplicate scan's state (in
// `duplicates()`, an object of its own).
//
// Main thread only; nothing is locked. Every task the model starts copies
// `sessionID` (the duplicate scan also its run id) and applies nothing once
// the copy no longer matches: a reset or a change of phone makes every late
// result harmless. Observed values notify only when they change; caches and
// task bookkeeping never notify.
// The base is named in full: Qt 6.4's type registrar finds a foreign type's
// base only by its qualified name, and QML must see the page's type in it.
class MediaViewModel : public Qivo::MediaPageSource
{
    Q_OBJECT
    Q_PROPERTY(int activeWriteCount READ activeWriteCount NOTIFY activeWriteCountChanged)
    Q_PROPERTY(QString currentUDID READ currentUDIDText NOTIFY sessionChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedItemsChanged)
    Q_PROPERTY(double deleteProgress READ deleteProgress NOTIFY deleteProgressChanged)

public:
    using Mode = MediaBrowse::Mode;
    using SortOrder = MediaBrowse::SortOrder;
    using DuplicateStage = MediaDuplicateState::Stage;

    // "library", "duplicates"; "Newest", "Oldest", "Largest", "Smallest".
    static QString rawValue(Mode mode);
    static QString rawValue(SortOrder order);

    static constexpr qint64 neighborPreviewLimit = 67108864; // 64 MiB
    static constexpr int prefetchAhead = 36;
    static constexpr int prefetchBehind = 18;

    // The real scanner over the phone's camera layer and the system clock.
    explicit MediaViewModel(QObject *parent = nullptr);
    // Takes the scanner (its parent becomes the model); `clock` stamps the
    // duplicate scan's instants.
    MediaViewModel(MediaScanner *scanner, Clock &clock, QObject *parent = nullptr);
    ~MediaViewModel() override;

    // ---- injected; the defaults are the real services ----
    // The device-operation gate, asked before an export or a delete starts.
    std::function<bool()> canStartOperation = [] { return true; };
    // The maintenance ledger's two entries.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;
    // Reads the phone's photo library (the reader over AFC by default).
    std::function<QFuture<PhotoLibraryResult>(const QString &udid)> loadPhotoLibrary;
    // The duplicate scan; it writes only while isCurrentDuplicateRun(session, run).
    std::function<void(MediaViewModel &model, const QUuid &session, const QUuid &run, DuplicateScanInputs inputs)>
        runDuplicateScan;
    // Copies one item into the media preview cache for viewing; none when
    // it cannot. Cancelled by the scanner's cancelPreviewDownloads().
    std::function<QFuture<std::optional<MediaPreviewResource>>(const MediaItem &item)> preparePreview;
    // The viewer's decoded-photo cache: decode a prepared photo ahead, and
    // drop every decoded photo.
    std::function<void(const MediaPreviewResource &resource)> prefetchDecodedPhoto;
    std::function<void()> clearDecodedPhotos;
    // Where the export folder setting lives (the user's settings by default).
    Settings *settings = nullptr;

    MediaScanner *scanner() const { return m_scanner; }
    MediaCatalogSource *catalogSource() const override;
    MediaDuplicateState *duplicates() const override { return m_duplicates; }

    // ---- session (state, reset, activation) ----
    const std::optional<QString> &currentUDID() const { return m_udid; }
    QString currentUDIDText() const { return m_udid.value_or(QString()); }
    QUuid sessionID() const { return m_session; }
    int activeWriteCount() const { return m_activeWriteCount; }
    void setActiveWriteCount(int count);
    // True once the model reads the phone: the dashboard's rows follow it.
    bool isAvailable() const { return true; }

    void resetMediaSession(const std::optional<QString> &udid);
    void activate(const QString &udid) override;
    void startScan() override;
    // "Try Again" on a catalogue that could not be read: a fresh camera
    // session, then a scan.
    void retryScan() override;
    Q_INVOKABLE void startDuplicateScanIfNeeded();
    void loadAlbums(const QString &udid);
    void clearSessionState();

    const DesignSystem::OperationPhase &phase() const override { return m_phase; }
    void setPhase(const DesignSystem::OperationPhase &phase);
    const MediaTaskHandle &scanTask() const { return m_scanTask; }
    const MediaTaskHandle &albumTask() const { return m_albumTask; }

    // ---- library matches and photo groups ----
    QHash<QString, qint64> assetMatches();
    const QList<QList<MediaItem>> &photos();
    QList<MediaItem> primaryItems();

    // ---- albums and library facts ----
    const QList<PhotoAlbum> &albums() const { return m_albums; }
    const DesignSystem::OperationPhase &albumsPhase() const override { return m_albumsPhase; }
    const std::optional<bool> &librarySyncsWithICloud() const { return m_librarySyncsWithICloud; }
    const std::optional<PhotoLibrary::RecentlyDeleted> &recentlyDeleted() const { return m_recentlyDeleted; }
    const QList<LibraryAsset> &libraryAssets() const { return m_libraryAssets; }
    void setLibraryAssets(const QList<LibraryAsset> &assets); // always bumps libraryRevision
    int libraryRevision() const { return m_libraryRevision; }
    const std::optional<QString> &selectedAlbumID() const { return m_selectedAlbumID; }
    void setSelectedAlbumID(const std::optional<QString> &id);
    std::optional<PhotoAlbum> selectedAlbum() const;
    int albumItemCount(const QSet<qint64> &memberAssets);
    std::optional<int> librarySummary();
    static std::optional<int> iCloudOnlyCount(const QList<LibraryAsset> &assets,
        const QList<std::optional<qint64>> &groupAssets, const QSet<qint64> &matched, std::optional<bool> iCloud);

    // ---- filters, order, search, selection ----
    std::optional<MediaItem::MediaType> selectedFilter() const { return m_selectedFilter; }
    void setFilter(std::optional<MediaItem::MediaType> type);
    Mode mode() const override { return m_mode; }
    // The page passes the enums by their full names: the meta-object knows no alias.
    void setMode(Qivo::MediaBrowse::Mode mode) override;
    bool showsUnexported() const override { return m_showsUnexported; }
    void setShowsUnexported(bool shows) override;
    const QString &searchText() const override { return m_searchText; }
    void setSearchText(const QString &text) override;
    SortOrder sortOrder() const override { return m_sortOrder; }
    void setSortOrder(SortOrder order) override;
    bool isSelecting() const override { return m_isSelecting; }
    void setIsSelecting(bool selecting) override;
    const QSet<QString> &selectedItems() const { return m_selectedItems; }
    int selectedCount() const { return int(m_selectedItems.size()); }

    QList<MediaItem> filteredItems();
    // The cache key of the list as it would be read now.
    QString filteredKey() const;
    // How many times the list was filtered and sorted (a cache hit does neither).
    int filterComputations() const { return m_filterComputations; }
    void filtersDidChange() override;
    // Thumbnails that arrived or went in place: the cached list takes them
    // without being filtered, sorted or copied again.
    void applyThumbnails(const QStringList &ids);
    void setSelection(const QSet<QString> &ids);
    void selectionDidChange(const QSet<QString> &previous);
    void toggleSelection(const QString &id) override;
    void selectAllFiltered() override;
    void clearSelection() override;
    void prefetchThumbnails(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind);
    // The ids it asks for: the ones after the rows, then the ones before.
    static QStringList prefetchIDs(int lower, int upper, const QList<MediaItem> &items, int ahead, int behind);
    qint64 visibleBytes();
    qint64 selectedBytes();

    // ---- export to this computer ----
    QFuture<void> startExport(const QString &folder);
    QFuture<void> resumeExport() override;
    bool canResumeExport() const override;
    std::optional<QString> exportFolder() const;
    void setExportFolder(const std::optional<QString> &folder);
    QFuture<void> refreshExportedIDs(const std::optional<QString> &folder);
    bool isSelectionVerified() const override;
    QList<MediaItem> expandToPhotoGroups(const QList<MediaItem> &items);
    // The verified ids without the items whose photo group or companions
    // hold a file that is not verified.
    QSet<QString> wholeGroupsVerified(const QList<MediaItem> &items, const QSet<QString> &verified);
    // The items with a good copy in the phone's export folder: an item
    // counts only when each of its companions (a Live Photo's movie, an
    // edit's original, sidecars) has one too.
    static QSet<QString> exportedItemIDs(const std::optional<QString> &folder, const QString &udid,
        const QList<MediaItem> &items, const QHash<QString, QList<MediaItem>> &companions = {});

    const std::optional<QSet<QString>> &exportedIDs() const { return m_exportedIDs; }
    void setExportedIDs(const std::optional<QSet<QString>> &ids); // always bumps exportedRevision
    int exportedRevision() const { return m_exportedRevision; }
    double backupProgress() const override { return m_backupProgress; }
    const std::optional<BackupManifest> &lastBackupManifest() const { return m_lastBackupManifest; }
    const std::optional<QString> &lastBackupDirectory() const { return m_lastBackupDirectory; }
    const std::optional<MediaBackupResult> &exportResult() const { return m_exportResult; }
    const std::optional<QString> &retryExportDirectory() const { return m_retryExportDirectory; }
    const QSet<QString> &exportSelection() const { return m_exportSelection; }
    const QSet<QString> &verifiedSelectionIDs() const { return m_verifiedSelectionIDs; }
    const QSet<QString> &recheckIDs() const { return m_recheckIDs; }
    const MediaTaskHandle &exportTask() const { return m_exportTask; }
    // The headline of a finished export: the size of the whole folder.
    static QString exportSizeText(qint64 bytes);

    // ---- hand-offs to the clean and duplicates pages ----
    void showInLibrary(PhotoAlbum::Kind kind);
    void showLibrary(std::optional<MediaItem::MediaType> type, SortOrder order);
    QList<MediaItem> albumItems(PhotoAlbum::Kind kind);
    QHash<QString, qint64> itemSizes();
    // The bytes a delete of the marked duplicates frees (a wholly marked group frees nothing).
    qint64 selectedDuplicateBytes() const;
    void startDuplicateScan() override;
    static QHash<QString, double> videoDurations(const QList<MediaItem> &items, const QHash<QString, qint64> &matches,
        const QHash<qint64, LibraryAsset> &assetsByID);
    void resetDuplicateScanState();
    void toggleDuplicateSelection(const QString &id, const QStringList &group);
    void setDuplicateSelection(const QString &keep, const QStringList &group);
    void replaceDuplicateSelection(const QSet<QString> &ids);
    bool isCurrentDuplicateRun(const QUuid &session, const QUuid &run) const;

    const QList<DuplicateGroup> &duplicateGroups() const { return m_duplicates->groups(); }
    const QSet<QString> &duplicateSelection() const { return m_duplicates->selection(); }
    const DesignSystem::OperationPhase &duplicatePhase() const { return m_duplicates->phase(); }
    double duplicateProgress() const { return m_duplicates->progress(); }
    bool hasScannedDuplicates() const { return m_duplicates->hasScanned(); }
    int duplicateScanned() const { return m_duplicates->scanned(); }
    int duplicateTotal() const { return m_duplicates->total(); }
    DuplicateStage duplicateStage() const { return m_duplicates->stage(); }
    QUuid duplicateRun() const { return m_duplicates->run; }
    void setDuplicateRun(const QUuid &run) { m_duplicates->run = run; }
    const MediaTaskHandle &duplicateTask() const { return m_duplicateTask; }
    void setDuplicateTask(MediaTaskHandle task);
    // Instants on the continuous clock, for the duplicate scan's pacing.
    qint64 lastInterimPublish = 0;
    qint64 lastThumbnailFeed = 0;

    // ---- deletion on the phone ----
    // The calling task's token, when it has one: raised while the copies are
    // verified, nothing is deleted and the delete ends idle.
    // `confirmed`: the ids a confirmation showed; only those still marked
    // for deletion are deleted.
    QFuture<void> deleteItems(const std::optional<QSet<QString>> &confirmed = std::nullopt);
    QFuture<void> deleteExportedItems(std::shared_ptr<Cancellation> caller);
    QFuture<void> deleteExportedItems() override { return deleteExportedItems(nullptr); }
    QSet<QString> libraryStatus(const QList<MediaItem> &items);
    static std::optional<DuplicateGroup> restrictGroup(const DuplicateGroup &group, const QSet<QString> &ids);
    static QSet<QString> markedDuplicateIDs(const QSet<QString> &selection, const QList<DuplicateGroup> &groups);
    QList<MediaItem> duplicateDeletionItems(const QSet<QString> &marked, const QList<DuplicateGroup> &groups,
        const QList<MediaItem> &items, const QHash<QString, qint64> &matches) const;
    static QSet<QString> heldItemIDs(const QList<MediaItem> &items, const QList<MediaItem> &all,
        const QHash<QString, qint64> &matches, const QList<LibraryAsset> &assets, std::optional<bool> iCloud);
    void recordDeletion(const QList<MediaItem> &deleted, const QList<MediaItem> &userItems, const QSet<QString> &ids,
        const QString &udid) const;

    const DesignSystem::OperationPhase &deletePhase() const override { return m_deletePhase; }
    void setDeletePhase(const DesignSystem::OperationPhase &phase);
    double deleteProgress() const { return m_deleteProgress; }
    int lastHeldOriginalCount() const { return m_lastHeldOriginalCount; }

    // ---- previews and the viewer ----
    std::optional<MediaItem> viewerItem(int offset);
    void openPreview(const MediaItem &item);
    void openViewer(int offset) override;
    void closePreview() override;
    void compareItems(const QList<MediaItem> &items);
    void prefetchNeighbors();
    bool needsNeighborPreview(const MediaItem &item) const;
    void clearViewerCache() override;

    const std::optional<QString> &viewerItemID() const { return m_viewerItemID; }
    void setViewerItemID(const std::optional<QString> &id);
    const std::optional<QString> &previewingItemID() const { return m_previewingItemID; }
    const DesignSystem::OperationPhase &previewPhase() const override { return m_previewPhase; }
    const std::optional<MediaPreviewResource> &previewResource() const { return m_previewResource; }
    const QList<MediaPreviewResource> &comparisonResources() const { return m_comparisonResources; }
    const MediaTaskHandle &previewTask() const { return m_previewTask; }
    const QHash<QString, MediaPreviewResource> &viewerPreviews() const { return m_viewerPreviews; }
    // The neighbour download in flight, by item id.
    std::optional<QString> neighborFetchID() const;
    const MediaTaskHandle &neighborTask() const { return m_neighborTask; }

    // ---- the media page's names (MediaPageValues.cpp) ----
    // AllTypes (or anything outside the types) for every type.
    void setFilter(Qivo::MediaBrowse::TypeFilter filter) override { setFilter(MediaBrowse::typeOf(filter)); }
    void openPreview(const QString &id) override;
    // The page's own list: the items around the rows on screen.
    void prefetchThumbnails(int lower, int upper, int ahead, int behind) override;
    void startExport(const QUrl &folder) override;
    void setExportFolder(const QUrl &folder) override;
    void refreshExportedIDs(const QUrl &folder) override;
    // Stops the running export; its result comes back marked cancelled.
    void cancelExport() override;
    // Stops preparing the preview file; the viewer and a comparison stay.
    void cancelPreviewPreparation() override;
    // Ends the running duplicate scan: its later results are dropped.
    void cancelDuplicateScan() override;
    // The failure notices' close actions: back to idle while still failed.
    void dismissPreviewFailure() override;
    void dismissExportFailure() override;
    void dismissDeleteFailure() override;
    // The page's lists (QList<MediaItem>, QList<LibraryAsset>), answered as ids.
    QStringList libraryStatus(const QVariant &items) override;
    QStringList sharedItemIDs(const QVariant &items, const QVariantMap &matches, const QVariant &assets) override;

    QVariant albumsValue() const override;
    QVariant libraryAssetsValue() const override;
    QVariantMap assetMatchesValue() override;
    QVariant librarySyncsValue() const override;
    int librarySummaryValue() override { return librarySummary().value_or(0); }
    QString selectedAlbumIDText() const override { return m_selectedAlbumID.value_or(QString()); }
    void setSelectedAlbumIDText(const QString &id) override;
    MediaBrowse::TypeFilter selectedFilterValue() const override { return MediaBrowse::filterOf(m_selectedFilter); }
    QVariant filteredItemsValue() override;
    QStringList selectedItemList() const override;
    double selectedByteCountValue() override { return double(selectedBytes()); }
    double filteredByteCountValue() override { return double(visibleBytes()); }
    QVariant exportedIDsValue() const override;
    QUrl exportFolderURL() const override;
    QString lastBackupDirectoryText() const override { return m_lastBackupDirectory.value_or(QString()); }
    QVariant exportResultValue() const override;
    QString previewingItemIDText() const override { return m_previewingItemID.value_or(QString()); }
    QString viewerItemIDText() const override { return m_viewerItemID.value_or(QString()); }
    void setViewerItemIDText(const QString &id) override;
    QVariant previewResourceValue() const override;
    QVariantList comparisonResourceValues() const override;

Q_SIGNALS:
    void activeWriteCountChanged();
    void sessionChanged();
    void scanTaskChanged();
    void albumTaskChanged();
    void exportTaskChanged();
    void previewTaskChanged();
    void duplicateTaskChanged();
    void exportedRevisionChanged();
    void lastBackupManifestChanged();
    void retryExportDirectoryChanged();
    void exportSelectionChanged();
    void verifiedSelectionIDsChanged();
    void recheckIDsChanged();
    void deleteProgressChanged();
    void lastHeldOriginalCountChanged();
    void recentlyDeletedChanged();
    void libraryRevisionChanged();

private:
    struct FilteredCache
    {
        QString key;
        QList<int> indices;
        // The list those positions gave, shared rather than rebuilt on a hit
        // while the scanner still holds the same list (its items can be
        // replaced in place, for a thumbnail, without a new revision).
        QList<MediaItem> list;
        const MediaItem *itemsData = nullptr;
        // Positions in the list by id, made when a thumbnail first needs one.
        QHash<QString, qsizetype> positions;
    };
    struct AssetMatchCache
    {
        QStringList signature;
        QHash<QString, qint64> map;
    };
    struct PhotoCache
    {
        QStringList signature;
        QList<QList<MediaItem>> photos;
        QHash<QString, int> photoOf;
        QList<int> primaryPositions; // each group's first member in the scanner's list, -1 when not found
    };
    using PreviewShared = MediaShared<std::optional<MediaPreviewResource>>;
    struct NeighborFetch
    {
        QString id;
        std::shared_ptr<PreviewShared> task;
    };
    struct ExportStart;
    struct DeleteRun;

    void installDefaults();
    void followPageInputs();
    void cancelOldSession();
    bool activateSession(const QString &udid); // true when a new session began
    QStringList signature() const;
    const PhotoCache &photoCache();
    void finishExport(const ExportStart &start, const MediaBackupResult &result);
    void finishDelete(const DeleteRun &run, const MediaDeleteResult &result);
    void startDeletion(const std::shared_ptr<DeleteRun> &run);
    void applyDeleteProgress(const QUuid &session, int completed, int total);
    void runPreviewTask(const MediaItem &item, const QUuid &session, std::shared_ptr<PreviewShared> pending,
        const MediaTaskHandle &task);
    void runCompareStep(QList<MediaItem> items, int index, QList<MediaPreviewResource> results, const QUuid &session,
        const MediaTaskHandle &task);
    void runNeighborStep(QList<MediaItem> items, int index, const QUuid &session, const std::optional<QString> &viewer,
        const MediaTaskHandle &task);
    std::shared_ptr<PreviewShared> startPreviewDownload(const MediaItem &item);
    void decodeAhead(const MediaPreviewResource &resource);

    void setScanTask(MediaTaskHandle task);
    void setAlbumTask(MediaTaskHandle task);
    void setExportTask(MediaTaskHandle task);
    void setPreviewTask(MediaTaskHandle task);
    void setSelectedItems(const QSet<QString> &ids);
    void setBackupProgress(double progress);
    void setDeleteProgress(double progress);
    void setLastHeldOriginalCount(int count);
    void setLastBackupManifest(const std::optional<BackupManifest> &manifest);
    void setLastBackupDirectory(const std::optional<QString> &folder);
    void setExportResult(const std::optional<MediaBackupResult> &result);
    void setRetryExportDirectory(const std::optional<QString> &folder);
    void setExportSelection(const QSet<QString> &ids);
    void setVerifiedSelectionIDs(const QSet<QString> &ids);
    void setRecheckIDs(const QSet<QString> &ids);
    void setAlbums(const QList<PhotoAlbum> &albums);
    void setAlbumsPhase(const DesignSystem::OperationPhase &phase);
    void setLibrarySyncsWithICloud(std::optional<bool> syncs);
    void setRecentlyDeleted(const std::optional<PhotoLibrary::RecentlyDeleted> &deleted);
    void setPreviewPhase(const DesignSystem::OperationPhase &phase);
    void setPreviewResource(const std::optional<MediaPreviewResource> &resource);
    void setPreviewingItemID(const std::optional<QString> &id);
    void setComparisonResources(const QList<MediaPreviewResource> &resources);

    MediaScanner *m_scanner;
    Clock &m_clock;
    MediaDuplicateState *m_duplicates;

    DesignSystem::OperationPhase m_phase;
    std::optional<MediaItem::MediaType> m_selectedFilter;
    bool m_showsUnexported = false;
    std::optional<QSet<QString>> m_exportedIDs;
    int m_exportedRevision = 0;
    SortOrder m_sortOrder = SortOrder::DateDesc;
    QString m_searchText;
    QSet<QString> m_selectedItems;
    bool m_isSelecting = false;
    double m_backupProgress = 0;
    DesignSystem::OperationPhase m_deletePhase;
    double m_deleteProgress = 0;
    DesignSystem::OperationPhase m_previewPhase;
    std::optional<MediaPreviewResource> m_previewResource;
    std::optional<QString> m_previewingItemID;
    std::optional<QString> m_viewerItemID;
    std::optional<BackupManifest> m_lastBackupManifest;
    std::optional<QString> m_lastBackupDirectory;
    std::optional<MediaBackupResult> m_exportResult;
    std::optional<QString> m_retryExportDirectory;
    QSet<QString> m_exportSelection;
    QSet<QString> m_verifiedSelectionIDs;
    QSet<QString> m_recheckIDs;
    QList<MediaPreviewResource> m_comparisonResources;
    QUuid m_session = QUuid::createUuid();
    MediaTaskHandle m_exportTask;
    MediaTaskHandle m_previewTask;
    QHash<QString, MediaPreviewResource> m_viewerPreviews;
    std::optional<NeighborFetch> m_neighborFetch;
    MediaTaskHandle m_neighborTask;
    MediaTaskHandle m_albumTask;
    MediaTaskHandle m_scanTask;
    MediaTaskHandle m_duplicateTask;
    int m_activeWriteCount = 0;
    Mode m_mode = Mode::Library;
    QList<PhotoAlbum> m_albums;
    DesignSystem::OperationPhase m_albumsPhase;
    std::optional<bool> m_librarySyncsWithICloud;
    std::optional<PhotoLibrary::RecentlyDeleted> m_recentlyDeleted;
    QList<LibraryAsset> m_libraryAssets;
    int m_libraryRevision = 0;
    FilteredCache m_filteredCache;
    AssetMatchCache m_assetMatchCache;
    PhotoCache m_photoCache;
    std::optional<QString> m_selectedAlbumID;
    int m_lastHeldOriginalCount = 0;
    std::optional<QString> m_udid;
    int m_filterComputations = 0;
};

} // namespace Qivo
