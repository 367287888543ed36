#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Media/Model/MediaPageSource.h"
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
#include <memory>
#include <optional>

Q_MOC_INCLUDE("Media/Library/MediaScanner.h")

namespace Qivo {

class MediaDeletion;
class MediaExports;
class MediaFilters;
class MediaHandoffs;
class MediaLibraryFacts;
class MediaPreviews;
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

// What the media model takes from its surroundings, given once as it is made
// (`MediaViewModel::Environment`).
struct MediaModelEnvironment
{
    using DuplicateScanRun = std::function<void(const QUuid &session, const QUuid &run, DuplicateScanInputs inputs)>;

    // The device-operation gate, asked before an export or a delete
    // starts; empty: always open.
    std::function<bool()> canStartOperation;
    // The maintenance ledger's two entries; empty: not recorded.
    std::function<void(qint64 freedBytes, qint64 photosRemoved, const QString &udid)> recordCleanup;
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;
    // Reads the phone's photo library; empty: the reader over AFC.
    std::function<QFuture<PhotoLibraryResult>(const QString &udid)> loadPhotoLibrary;
    // Makes the duplicate scan over the model it is given, once, at the
    // end of the model's making (its scanner, duplicate state and facts
    // exist by then); each run writes only while the model's
    // handoffs().isCurrentDuplicateRun(session, run) holds. Empty: no scan
    // starts and the pages say duplicates are not available.
    std::function<DuplicateScanRun(MediaViewModel &model)> makeDuplicateScan;
    // Copies one item into the media preview cache for viewing; none
    // when it cannot; cancelled by the scanner's cancelPreviewDownloads().
    // Empty: the model's own scanner copies it.
    std::function<QFuture<std::optional<MediaPreviewResource>>(const MediaItem &item)> preparePreview;
    // The viewer's decoded-photo cache: decode a prepared photo ahead,
    // and drop every decoded photo; empty: nothing is decoded ahead.
    std::function<void(const MediaPreviewResource &resource)> prefetchDecodedPhoto;
    std::function<void()> clearDecodedPhotos;
    // Where the export folder setting lives; none: the user's settings.
    Settings *settings = nullptr;
};

// The media page's model: the phone's photos and videos as the scanner
// lists them, and a part of its own for each job, each in its own header:
// the photo library's facts with the matches and photo groups (`library()`),
// the grid's filters, order and selection (`filters()`), export to this
// computer (`exports()`), deletion on the phone (`deletion()`), previews and
// the viewer (`previews()`), what the other pages take (`handoffs()`), and
// the duplicate scan's state (`duplicates()`). The model itself holds the
// session and is the page's face (`MediaPageSource`): every notice the page
// and the other pages hear is the model's own signal.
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

public:
    using Mode = MediaBrowse::Mode;
    using SortOrder = MediaBrowse::SortOrder;
    using DuplicateScanRun = MediaModelEnvironment::DuplicateScanRun;
    using Environment = MediaModelEnvironment;

    // The real scanner over the phone's camera layer.
    explicit MediaViewModel(Environment environment = {}, QObject *parent = nullptr);
    // Takes the scanner (its parent becomes the model).
    MediaViewModel(MediaScanner *scanner, Environment environment = {}, QObject *parent = nullptr);
    ~MediaViewModel() override;

    // As made: the reader, the preview copier and the settings filled.
    const Environment &environment() const { return m_env; }
    bool canStartOperation() const { return !m_env.canStartOperation || m_env.canStartOperation(); }
    // False when no duplicate scan was made.
    bool canScanDuplicates() const { return bool(m_runDuplicateScan); }
    void runDuplicateScan(const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) const;

    MediaScanner *scanner() const { return m_scanner; }
    MediaCatalogSource *catalogSource() const override;
    MediaDuplicateState *duplicates() const override { return m_duplicates; }

    // ---- the jobs ----
    MediaLibraryFacts &library() const { return *m_library; }
    MediaFilters &filters() const { return *m_filters; }
    MediaExports &exports() const { return *m_exports; }
    MediaDeletion &deletion() const { return *m_deletion; }
    MediaPreviews &previews() const { return *m_previews; }
    MediaHandoffs &handoffs() const { return *m_handoffs; }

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

    // The scan's, then the export's.
    const DesignSystem::OperationPhase &phase() const override { return m_phase; }
    void setPhase(const DesignSystem::OperationPhase &phase);
    const MediaTaskHandle &scanTask() const { return m_scanTask; }

    // ---- the media page's names (MediaPageValues.cpp) ----
    Mode mode() const override;
    // The page passes the enums by their full names: the meta-object knows no alias.
    void setMode(Qivo::MediaBrowse::Mode mode) override;
    SortOrder sortOrder() const override;
    void setSortOrder(Qivo::MediaBrowse::SortOrder order) override;
    MediaBrowse::TypeFilter selectedFilterValue() const override;
    // AllTypes (or anything outside the types) for every type.
    void setFilter(Qivo::MediaBrowse::TypeFilter filter) override;
    const QString &searchText() const override;
    void setSearchText(const QString &text) override;
    bool showsUnexported() const override;
    void setShowsUnexported(bool shows) override;
    bool isSelecting() const override;
    void setIsSelecting(bool selecting) override;
    const DesignSystem::OperationPhase &deletePhase() const override;
    const DesignSystem::OperationPhase &previewPhase() const override;
    const DesignSystem::OperationPhase &albumsPhase() const override;
    double backupProgress() const override;
    bool isSelectionVerified() const override;
    bool canResumeExport() const override;

    void filtersDidChange() override;
    void toggleSelection(const QString &id) override;
    void selectAllFiltered() override;
    void clearSelection() override;
    // The page's own list: the items around the rows on screen.
    void prefetchThumbnails(int lower, int upper, int ahead, int behind) override;
    void startExport(const QUrl &folder) override;
    void setExportFolder(const QUrl &folder) override;
    void refreshExportedIDs(const QUrl &folder) override;
    QFuture<void> resumeExport() override;
    // Stops the running export; its result comes back marked cancelled.
    void cancelExport() override;
    QFuture<void> deleteExportedItems() override;
    void openPreview(const QString &id) override;
    void openViewer(int offset) override;
    void closePreview() override;
    void clearViewerCache() override;
    // Stops preparing the preview file; the viewer and a comparison stay.
    void cancelPreviewPreparation() override;
    void startDuplicateScan() override;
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
    int librarySummaryValue() override;
    QString selectedAlbumIDText() const override;
    void setSelectedAlbumIDText(const QString &id) override;
    QVariant filteredItemsValue() override;
    QStringList selectedItemList() const override;
    double selectedByteCountValue() override;
    double filteredByteCountValue() override;
    QVariant exportedIDsValue() const override;
    QUrl exportFolderURL() const override;
    QString lastBackupDirectoryText() const override;
    QVariant exportResultValue() const override;
    QString previewingItemIDText() const override;
    QString viewerItemIDText() const override;
    void setViewerItemIDText(const QString &id) override;
    QVariant previewResourceValue() const override;
    QVariantList comparisonResourceValues() const override;

Q_SIGNALS:
    void activeWriteCountChanged();
    void sessionChanged();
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
    void followPageInputs();
    void cancelOldSession();
    bool activateSession(const QString &udid); // true when a new session began
    void clearSessionState();

    MediaScanner *m_scanner;
    Environment m_env;
    DuplicateScanRun m_runDuplicateScan;
    MediaDuplicateState *m_duplicates;
    std::unique_ptr<MediaLibraryFacts> m_library;
    std::unique_ptr<MediaFilters> m_filters;
    std::unique_ptr<MediaExports> m_exports;
    std::unique_ptr<MediaDeletion> m_deletion;
    std::unique_ptr<MediaPreviews> m_previews;
    std::unique_ptr<MediaHandoffs> m_handoffs;

    QUuid m_session = QUuid::createUuid();
    std::optional<QString> m_udid;
    DesignSystem::OperationPhase m_phase;
    MediaTaskHandle m_scanTask;
    int m_activeWriteCount = 0;
};

} // namespace Qivo
