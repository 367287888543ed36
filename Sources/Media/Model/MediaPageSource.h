#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Model/MediaDuplicateState.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Qivo {

// The media model as the media page reads and calls it, and nothing more:
// the media model implements it and the page's tests give a fake, so the
// page's QML is checked against these names. Lists travel as the library's
// own values in a QVariant (MediaItemList, QList<PhotoAlbum>,
// QList<LibraryAsset>, a MediaBackupResult), an absent optional as an
// invalid value, ids as text ("" for none), folders as file URLs.
class MediaPageSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::MediaCatalogSource *scanner READ catalogSource CONSTANT)
    Q_PROPERTY(Qivo::MediaDuplicateState *duplicates READ duplicates CONSTANT)
    Q_PROPERTY(Qivo::MediaBrowse::Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(Qivo::MediaBrowse::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(Qivo::MediaBrowse::TypeFilter selectedFilter READ selectedFilterValue WRITE setFilter NOTIFY
            selectedFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showsUnexported READ showsUnexported WRITE setShowsUnexported NOTIFY showsUnexportedChanged)
    Q_PROPERTY(bool isSelecting READ isSelecting WRITE setIsSelecting NOTIFY isSelectingChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase deletePhase READ deletePhase NOTIFY deletePhaseChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase previewPhase READ previewPhase NOTIFY previewPhaseChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase albumsPhase READ albumsPhase NOTIFY albumsPhaseChanged)
    Q_PROPERTY(double backupProgress READ backupProgress NOTIFY backupProgressChanged)
    Q_PROPERTY(QVariant albums READ albumsValue NOTIFY albumsChanged)
    Q_PROPERTY(QVariant libraryAssets READ libraryAssetsValue NOTIFY libraryAssetsChanged)
    // Item id → asset id.
    Q_PROPERTY(QVariantMap assetMatches READ assetMatchesValue NOTIFY assetMatchesChanged)
    Q_PROPERTY(QVariant librarySyncsWithICloud READ librarySyncsValue NOTIFY librarySyncsWithICloudChanged)
    Q_PROPERTY(int librarySummary READ librarySummaryValue NOTIFY librarySummaryChanged)
    Q_PROPERTY(
        QString selectedAlbumID READ selectedAlbumIDText WRITE setSelectedAlbumIDText NOTIFY selectedAlbumIDChanged)
    Q_PROPERTY(QVariant filteredItems READ filteredItemsValue NOTIFY filteredItemsChanged)
    Q_PROPERTY(QStringList selectedItems READ selectedItemList NOTIFY selectedItemsChanged)
    Q_PROPERTY(bool isSelectionVerified READ isSelectionVerified NOTIFY selectionVerifiedChanged)
    Q_PROPERTY(double selectedByteCount READ selectedByteCountValue NOTIFY byteCountsChanged)
    Q_PROPERTY(double filteredByteCount READ filteredByteCountValue NOTIFY byteCountsChanged)
    Q_PROPERTY(QVariant exportedIDs READ exportedIDsValue NOTIFY exportedIDsChanged)
    Q_PROPERTY(QUrl exportFolder READ exportFolderURL NOTIFY exportFolderChanged)
    Q_PROPERTY(QString lastBackupDirectory READ lastBackupDirectoryText NOTIFY lastBackupDirectoryChanged)
    Q_PROPERTY(QVariant exportResult READ exportResultValue NOTIFY exportResultChanged)
    Q_PROPERTY(bool canResumeExport READ canResumeExport NOTIFY canResumeExportChanged)
    Q_PROPERTY(QString previewingItemID READ previewingItemIDText NOTIFY previewingItemIDChanged)
    Q_PROPERTY(QString viewerItemID READ viewerItemIDText WRITE setViewerItemIDText NOTIFY viewerItemIDChanged)
    // A map of `id`, `fileURL` (a file URL), `type` ("photo", "video",
    // "other"), `itemName`, `itemPath` and `size`; invalid while none.
    Q_PROPERTY(QVariant previewResource READ previewResourceValue NOTIFY previewResourceChanged)
    Q_PROPERTY(QVariantList comparisonResources READ comparisonResourceValues NOTIFY comparisonResourcesChanged)

public:
    using QObject::QObject;

    virtual MediaCatalogSource *catalogSource() const = 0;
    virtual MediaDuplicateState *duplicates() const = 0;
    virtual MediaBrowse::Mode mode() const = 0;
    virtual MediaBrowse::SortOrder sortOrder() const = 0;
    virtual void setSortOrder(MediaBrowse::SortOrder order) = 0;
    virtual MediaBrowse::TypeFilter selectedFilterValue() const = 0;
    virtual const QString &searchText() const = 0;
    virtual void setSearchText(const QString &text) = 0;
    virtual bool showsUnexported() const = 0;
    virtual void setShowsUnexported(bool shows) = 0;
    virtual bool isSelecting() const = 0;
    virtual void setIsSelecting(bool selecting) = 0;
    virtual const DesignSystem::OperationPhase &phase() const = 0;
    virtual const DesignSystem::OperationPhase &deletePhase() const = 0;
    virtual const DesignSystem::OperationPhase &previewPhase() const = 0;
    virtual const DesignSystem::OperationPhase &albumsPhase() const = 0;
    virtual double backupProgress() const = 0;
    virtual QVariant albumsValue() const = 0;
    virtual QVariant libraryAssetsValue() const = 0;
    virtual QVariantMap assetMatchesValue() = 0;
    virtual QVariant librarySyncsValue() const = 0;
    virtual int librarySummaryValue() = 0;
    virtual QString selectedAlbumIDText() const = 0;
    virtual void setSelectedAlbumIDText(const QString &id) = 0;
    virtual QVariant filteredItemsValue() = 0;
    virtual QStringList selectedItemList() const = 0;
    virtual bool isSelectionVerified() const = 0;
    virtual double selectedByteCountValue() = 0;
    virtual double filteredByteCountValue() = 0;
    virtual QVariant exportedIDsValue() const = 0;
    virtual QUrl exportFolderURL() const = 0;
    virtual QString lastBackupDirectoryText() const = 0;
    virtual QVariant exportResultValue() const = 0;
    virtual bool canResumeExport() const = 0;
    virtual QString previewingItemIDText() const = 0;
    virtual QString viewerItemIDText() const = 0;
    virtual void setViewerItemIDText(const QString &id) = 0;
    virtual QVariant previewResourceValue() const = 0;
    virtual QVariantList comparisonResourceValues() const = 0;

    // ---- the session ----
    Q_INVOKABLE virtual void activate(const QString &udid) = 0;
    Q_INVOKABLE virtual void startScan() = 0;
    // "Try Again" on a catalogue that could not be read.
    Q_INVOKABLE virtual void retryScan() = 0;

    // ---- browsing and selection ----
    Q_INVOKABLE virtual void setMode(Qivo::MediaBrowse::Mode mode) = 0;
    // AllTypes (or anything outside the types) for every type.
    Q_INVOKABLE virtual void setFilter(Qivo::MediaBrowse::TypeFilter filter) = 0;
    Q_INVOKABLE virtual void filtersDidChange() = 0;
    Q_INVOKABLE virtual void toggleSelection(const QString &id) = 0;
    Q_INVOKABLE virtual void selectAllFiltered() = 0;
    Q_INVOKABLE virtual void clearSelection() = 0;
    // The filtered list's items around the rows on screen.
    Q_INVOKABLE virtual void prefetchThumbnails(int lower, int upper, int ahead, int behind) = 0;
    // The ids of the items (a list of MediaItem) the phone's iCloud library
    // cannot confirm, and of those in the shared library.
    Q_INVOKABLE virtual QStringList libraryStatus(const QVariant &items) = 0;
    Q_INVOKABLE virtual QStringList sharedItemIDs(
        const QVariant &items, const QVariantMap &matches, const QVariant &assets)
        = 0;

    // ---- export and deletion ----
    Q_INVOKABLE virtual void startExport(const QUrl &folder) = 0;
    Q_INVOKABLE virtual void setExportFolder(const QUrl &folder) = 0;
    Q_INVOKABLE virtual void refreshExportedIDs(const QUrl &folder) = 0;
    Q_INVOKABLE virtual QFuture<void> resumeExport() = 0;
    // Stops the running export; its result comes back marked cancelled.
    Q_INVOKABLE virtual void cancelExport() = 0;
    Q_INVOKABLE virtual QFuture<void> deleteExportedItems() = 0;

    // ---- previews, the viewer and the duplicates ----
    Q_INVOKABLE virtual void openPreview(const QString &id) = 0;
    Q_INVOKABLE virtual void openViewer(int offset) = 0;
    Q_INVOKABLE virtual void closePreview() = 0;
    Q_INVOKABLE virtual void clearViewerCache() = 0;
    // Stops preparing the preview file; the viewer and a comparison stay.
    Q_INVOKABLE virtual void cancelPreviewPreparation() = 0;
    Q_INVOKABLE virtual void startDuplicateScan() = 0;
    // Ends the running duplicate scan: its later results are dropped.
    Q_INVOKABLE virtual void cancelDuplicateScan() = 0;

    // The failure notices' close actions: back to idle while still failed.
    Q_INVOKABLE virtual void dismissPreviewFailure() = 0;
    Q_INVOKABLE virtual void dismissExportFailure() = 0;
    Q_INVOKABLE virtual void dismissDeleteFailure() = 0;

Q_SIGNALS:
    void modeChanged();
    void sortOrderChanged();
    void selectedFilterChanged();
    void searchTextChanged();
    void showsUnexportedChanged();
    void isSelectingChanged();
    void phaseChanged();
    void deletePhaseChanged();
    void previewPhaseChanged();
    void albumsPhaseChanged();
    void backupProgressChanged();
    void albumsChanged();
    void libraryAssetsChanged();
    void assetMatchesChanged();
    void librarySyncsWithICloudChanged();
    void librarySummaryChanged();
    void selectedAlbumIDChanged();
    void filteredItemsChanged();
    void selectedItemsChanged();
    void selectionVerifiedChanged();
    void byteCountsChanged();
    void exportedIDsChanged();
    void exportFolderChanged();
    void lastBackupDirectoryChanged();
    void exportResultChanged();
    void canResumeExportChanged();
    void previewingItemIDChanged();
    void viewerItemIDChanged();
    void previewResourceChanged();
    void comparisonResourcesChanged();
};

} // namespace Qivo
