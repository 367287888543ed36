// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Library/MediaBrowse.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Model/MediaDuplicateState.h"

#include <QFuture>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The media model as the media page reads and calls it, and nothing more: one
// face per part, each with its own notices, and the model's own face that
// holds them. The media model's parts implement them and the page's tests
// give a narrow fake per part, so the page's QML is checked against these
// names. Lists travel as the library's own values in a QVariant
// (MediaItemList, QList<PhotoAlbum>, a MediaExportResult), an absent optional
// as an invalid value, ids as text ("" for none), folders as file URLs.
// The bases are named in full: Qt 6.4's type registrar finds a foreign
// type's base only by its qualified name.
namespace Qivo {

// The library matches (item id → asset id) as the page hands them through
// QML: one opaque value. As a QVariantMap the engine made a script object
// with a property an item whenever the binding read it, and the menu it
// went to held its own hash of them again: about 200 bytes an item.
struct MediaAssetMatches
{
    QHash<QString, qint64> matches;
    bool operator==(const MediaAssetMatches &) const = default;
};

// The grid's inputs and list, the selection and the byte totals.
class MediaFiltersSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::MediaBrowse::Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(Qivo::MediaBrowse::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)
    Q_PROPERTY(Qivo::MediaBrowse::TypeFilter selectedFilter READ selectedFilterValue WRITE setFilter NOTIFY
            selectedFilterChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(bool showsUnexported READ showsUnexported WRITE setShowsUnexported NOTIFY showsUnexportedChanged)
    Q_PROPERTY(bool isSelecting READ isSelecting WRITE setIsSelecting NOTIFY isSelectingChanged)
    Q_PROPERTY(
        QString selectedAlbumID READ selectedAlbumIDText WRITE setSelectedAlbumIDText NOTIFY selectedAlbumIDChanged)
    Q_PROPERTY(QVariant filteredItems READ filteredItemsValue NOTIFY filteredItemsChanged)
    Q_PROPERTY(QStringList selectedItems READ selectedItemList NOTIFY selectedItemsChanged)
    Q_PROPERTY(double selectedByteCount READ selectedByteCountValue NOTIFY byteCountsChanged)
    Q_PROPERTY(double filteredByteCount READ filteredByteCountValue NOTIFY byteCountsChanged)
    // The items with a good copy in the export folder, for the unexported-only view.
    Q_PROPERTY(QVariant exportedIDs READ exportedIDsValue NOTIFY exportedIDsChanged)

public:
    using QObject::QObject;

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
    virtual QString selectedAlbumIDText() const = 0;
    virtual void setSelectedAlbumIDText(const QString &id) = 0;
    virtual QVariant filteredItemsValue() = 0;
    virtual QStringList selectedItemList() const = 0;
    virtual double selectedByteCountValue() = 0;
    virtual double filteredByteCountValue() = 0;
    virtual QVariant exportedIDsValue() const = 0;

    Q_INVOKABLE virtual void setMode(Qivo::MediaBrowse::Mode mode) = 0;
    // AllTypes (or anything outside the types) for every type.
    Q_INVOKABLE virtual void setFilter(Qivo::MediaBrowse::TypeFilter filter) = 0;
    // Turns selection mode off and empties the selection; a change of the
    // filters calls it, since what was selected may no longer be shown.
    Q_INVOKABLE virtual void endSelection() = 0;
    Q_INVOKABLE virtual void toggleSelection(const QString &id) = 0;
    Q_INVOKABLE virtual void selectAllFiltered() = 0;
    Q_INVOKABLE virtual void clearSelection() = 0;
    // The filtered list's items around the rows on screen.
    Q_INVOKABLE virtual void prefetchThumbnails(int lower, int upper, int ahead, int behind) = 0;

Q_SIGNALS:
    void modeChanged();
    void sortOrderChanged();
    void selectedFilterChanged();
    void searchTextChanged();
    void showsUnexportedChanged();
    void isSelectingChanged();
    void selectedAlbumIDChanged();
    void filteredItemsChanged();
    void selectedItemsChanged();
    void byteCountsChanged();
    void exportedIDsChanged();
};

// The phone's photo library as the page shows it.
class MediaLibrarySource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant albums READ albumsValue NOTIFY albumsChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase albumsPhase READ albumsPhase NOTIFY albumsPhaseChanged)
    // Item id → asset id, a MediaAssetMatches.
    Q_PROPERTY(QVariant assetMatches READ assetMatchesValue NOTIFY assetMatchesChanged)
    Q_PROPERTY(QVariant librarySyncsWithICloud READ librarySyncsValue NOTIFY librarySyncsWithICloudChanged)
    Q_PROPERTY(int librarySummary READ librarySummaryValue NOTIFY librarySummaryChanged)

public:
    using QObject::QObject;

    virtual QVariant albumsValue() const = 0;
    virtual const DesignSystem::OperationPhase &albumsPhase() const = 0;
    virtual QVariant assetMatchesValue() = 0;
    virtual QVariant librarySyncsValue() const = 0;
    virtual int librarySummaryValue() = 0;

    // The ids of the items (a list of MediaItem) in the shared library.
    Q_INVOKABLE virtual QStringList sharedItemIDs(const QVariant &items) = 0;
    // The length in seconds of every video of the catalogue whose asset the
    // library matched and knows a length of, by item id: the camera lists
    // none, and a movie that gives no picture still shows its length.
    virtual QHash<QString, double> videoDurations() { return {}; }

Q_SIGNALS:
    void albumsChanged();
    void albumsPhaseChanged();
    void assetMatchesChanged();
    void videoDurationsChanged();
    void librarySyncsWithICloudChanged();
    void librarySummaryChanged();
};

// Export of the selection to this computer.
class MediaExportsSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(QUrl exportFolder READ exportFolderURL NOTIFY exportFolderChanged)
    Q_PROPERTY(QString lastExportDirectory READ lastExportDirectoryText NOTIFY lastExportDirectoryChanged)
    Q_PROPERTY(QVariant exportResult READ exportResultValue NOTIFY exportResultChanged)
    Q_PROPERTY(bool canResumeExport READ canResumeExport NOTIFY canResumeExportChanged)
    Q_PROPERTY(bool isSelectionVerified READ isSelectionVerified NOTIFY selectionVerifiedChanged)

public:
    using QObject::QObject;

    virtual double progress() const = 0;
    virtual QUrl exportFolderURL() const = 0;
    virtual QString lastExportDirectoryText() const = 0;
    virtual QVariant exportResultValue() const = 0;
    virtual bool canResumeExport() const = 0;
    virtual bool isSelectionVerified() const = 0;

    // The folder the user chose to export into: kept as the export folder,
    // and the selection exported there.
    Q_INVOKABLE virtual void exportTo(const QUrl &folder) = 0;
    Q_INVOKABLE virtual void refreshExportedIDs(const QUrl &folder) = 0;
    Q_INVOKABLE virtual QFuture<void> resumeExport() = 0;
    // Stops the running export and the downloads it asked the scanner for;
    // its result comes back marked cancelled.
    Q_INVOKABLE virtual void cancelExport() = 0;
    // The failure notice's close action: back to idle while still failed.
    Q_INVOKABLE virtual void dismissFailure() = 0;

Q_SIGNALS:
    void progressChanged();
    void exportFolderChanged();
    void lastExportDirectoryChanged();
    void exportResultChanged();
    void canResumeExportChanged();
    void selectionVerifiedChanged();
};

// Deleting the verified selection on the phone.
class MediaDeletionSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ deletePhase NOTIFY deletePhaseChanged)

public:
    using QObject::QObject;

    virtual const DesignSystem::OperationPhase &deletePhase() const = 0;

    // The ids of the items (a list of MediaItem) the phone's iCloud library
    // cannot confirm.
    Q_INVOKABLE virtual QStringList libraryStatus(const QVariant &items) = 0;
    Q_INVOKABLE virtual QFuture<void> deleteExportedItems() = 0;
    // The failure notice's close action: back to idle while still failed.
    Q_INVOKABLE virtual void dismissFailure() = 0;

Q_SIGNALS:
    void deletePhaseChanged();
};

// The preview sheet, the viewer and the compare view.
class MediaPreviewsSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ previewPhase NOTIFY previewPhaseChanged)
    Q_PROPERTY(QString previewingItemID READ previewingItemIDText NOTIFY previewingItemIDChanged)
    Q_PROPERTY(QString viewerItemID READ viewerItemIDText WRITE setViewerItemIDText NOTIFY viewerItemIDChanged)
    // A map of `id`, `fileURL` (a file URL), `type` ("photo", "video",
    // "other"), `itemName`, `itemPath` and `size`; invalid while none.
    Q_PROPERTY(QVariant previewResource READ previewResourceValue NOTIFY previewResourceChanged)
    Q_PROPERTY(QVariantList comparisonResources READ comparisonResourceValues NOTIFY comparisonResourcesChanged)

public:
    using QObject::QObject;

    virtual const DesignSystem::OperationPhase &previewPhase() const = 0;
    virtual QString previewingItemIDText() const = 0;
    virtual QString viewerItemIDText() const = 0;
    virtual void setViewerItemIDText(const QString &id) = 0;
    virtual QVariant previewResourceValue() const = 0;
    virtual QVariantList comparisonResourceValues() const = 0;

    Q_INVOKABLE virtual void openPreview(const QString &id) = 0;
    Q_INVOKABLE virtual void openViewer(int offset) = 0;
    Q_INVOKABLE virtual void closePreview() = 0;
    Q_INVOKABLE virtual void clearViewerCache() = 0;
    // The viewer's close: no item shown, its neighbours' previews dropped
    // and the preview it showed closed.
    Q_INVOKABLE virtual void closeViewer() = 0;
    // Stops preparing the preview file; the viewer and a comparison stay.
    Q_INVOKABLE virtual void cancelPreparation() = 0;
    // The failure notice's close action: back to idle while still failed.
    Q_INVOKABLE virtual void dismissFailure() = 0;

Q_SIGNALS:
    void previewPhaseChanged();
    void previewingItemIDChanged();
    void viewerItemIDChanged();
    void previewResourceChanged();
    void comparisonResourcesChanged();
};

// The duplicate scan's start and stop; its state is the MediaDuplicateState.
class MediaDuplicateScanSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE virtual void start() = 0;
    // Ends the running duplicate scan: its later results are dropped.
    Q_INVOKABLE virtual void cancel() = 0;
};

// The model's own face: its parts, and the session the page drives.
class MediaPageSource : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Qivo::MediaCatalogSource *scanner READ catalogSource CONSTANT)
    Q_PROPERTY(Qivo::MediaDuplicateState *duplicates READ duplicates CONSTANT)
    Q_PROPERTY(Qivo::MediaFiltersSource *filters READ filtersSource CONSTANT)
    Q_PROPERTY(Qivo::MediaLibrarySource *library READ librarySource CONSTANT)
    Q_PROPERTY(Qivo::MediaExportsSource *exports READ exportsSource CONSTANT)
    Q_PROPERTY(Qivo::MediaDeletionSource *deletion READ deletionSource CONSTANT)
    Q_PROPERTY(Qivo::MediaPreviewsSource *previews READ previewsSource CONSTANT)
    Q_PROPERTY(Qivo::MediaDuplicateScanSource *duplicateScan READ duplicateScanSource CONSTANT)
    // The scan's, then the export's.
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase READ phase NOTIFY phaseChanged)

public:
    using QObject::QObject;

    virtual MediaCatalogSource *catalogSource() const = 0;
    virtual MediaDuplicateState *duplicates() const = 0;
    virtual MediaFiltersSource *filtersSource() const = 0;
    virtual MediaLibrarySource *librarySource() const = 0;
    virtual MediaExportsSource *exportsSource() const = 0;
    virtual MediaDeletionSource *deletionSource() const = 0;
    virtual MediaPreviewsSource *previewsSource() const = 0;
    virtual MediaDuplicateScanSource *duplicateScanSource() const = 0;
    virtual const DesignSystem::OperationPhase &phase() const = 0;

    Q_INVOKABLE virtual void activate(const QString &udid) = 0;
    Q_INVOKABLE virtual void startScan() = 0;
    // "Try Again" on a catalogue that could not be read.
    Q_INVOKABLE virtual void retryScan() = 0;

Q_SIGNALS:
    void phaseChanged();
};

} // namespace Qivo

Q_DECLARE_METATYPE(Qivo::MediaAssetMatches)
