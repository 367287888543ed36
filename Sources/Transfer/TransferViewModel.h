#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"
#include "Platform/DropItems/ProviderItems.h"
#include "Previews/PreviewLease.h"
#include "Transfer/TransferBrowserColumns.h"
#include "Transfer/TransferJobList.h"
#include "Transfer/TransferPageValues.h"
#include "Transfer/TransferSourceMenu.h"
#include "Transfer/TransferTypes.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace Qivo {

namespace FileConduit {
class KeptSession;
}

// An app that shares its Documents folder, as the source picker lists it.
struct TransferApp
{
    QString id;
    QString name;
    bool operator==(const TransferApp &) const = default;
};

// The transfer page's model: which phone and which file area it shows, the
// column browser with its listings and selection, the serial queue of
// uploads and downloads, and the previews of phone files through the leased
// transfer preview cache. Main thread only; the device work runs in the
// injected readers and copiers, whose results come back here and are dropped
// when the phone, the session, the browser or the request has moved on.
class TransferViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state owns the one transfer model.")

    Q_PROPERTY(bool isProcessingQueue READ isProcessingQueue NOTIFY isProcessingQueueChanged)
    Q_PROPERTY(int activePreviews READ activePreviews NOTIFY activePreviewsChanged)
    Q_PROPERTY(int activeJobCount READ activeJobCount NOTIFY jobsChanged)
    Q_PROPERTY(Qivo::TransferJobList *jobs READ jobList CONSTANT)
    Q_PROPERTY(Qivo::TransferBrowserColumns *columns READ browserColumns CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *sourceMenuSource READ sourceMenuSource CONSTANT)
    // The page's values, each with its own notification.
    Q_PROPERTY(Qivo::TransferToolbarValues toolbar READ toolbar NOTIFY toolbarChanged)
    Q_PROPERTY(Qivo::TransferPaneValues pane READ pane NOTIFY paneChanged)
    Q_PROPERTY(Qivo::TransferPreviewCardValues previewCard READ previewCard NOTIFY previewCardChanged)
    Q_PROPERTY(QString dropLabel READ dropLabel NOTIFY dropLabelChanged)
    Q_PROPERTY(QString pageUDID READ pageUDID NOTIFY pageUDIDChanged)
    Q_PROPERTY(
        bool isImporterPresented READ isImporterPresented WRITE setImporterPresented NOTIFY isImporterPresentedChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(double previewProgress READ previewProgress NOTIFY previewChanged)
    Q_PROPERTY(int previewState READ previewState NOTIFY previewChanged)
    Q_PROPERTY(QString previewMessage READ previewMessage NOTIFY previewChanged)
    // The shown copy's lease, which the light preview holds while it shows it.
    Q_PROPERTY(Qivo::PreviewLease previewLease READ previewLease NOTIFY previewChanged)
    Q_PROPERTY(bool operationsAllowed READ operationsAllowed NOTIFY gateChanged)
    Q_PROPERTY(QString lastExportFolder READ lastExportFolder NOTIFY lastExportDirectoryChanged)

public:
    using DirectoryReader = std::function<QFuture<TransferDirectoryListing>(
        const QString &udid, const QString &path, const TransferSource &)>;
    using SizeReader = std::function<QFuture<QHash<QString, qint64>>(const QString &udid, const QStringList &paths)>;
    // Bytes copied of the current file and its size; called on the copying thread.
    using Progress = std::function<void(qint64 done, qint64 expected)>;
    // A copier's result: where the item landed, or why it did not.
    using CopyResult = DeviceResult<QString>;
    using Downloader
        = std::function<QFuture<CopyResult>(const QString &udid, const TransferSource &, const QString &phonePath,
            bool isDirectory, const QString &destination, std::shared_ptr<TransferCancellation>, Progress)>;
    using Uploader = std::function<QFuture<CopyResult>(const QString &udid, const TransferSource &,
        const QString &localPath, const QString &phoneFolder, std::shared_ptr<TransferCancellation>, Progress)>;
    using ThumbnailMaker
        = std::function<QFuture<std::optional<FileContentPreview>>(const QString &path, const QString &id)>;

    // Without readers the model lists and sizes through the file conduit;
    // with a directory reader only, sizes answer empty.
    explicit TransferViewModel(QObject *parent = nullptr);
    TransferViewModel(std::optional<DirectoryReader> directoryReader, std::optional<SizeReader> sizeReader,
        QObject *parent = nullptr);
    ~TransferViewModel() override;

    // ---- Injected ---------------------------------------------------------
    // The application's gate: one device operation at a time.
    std::function<bool()> canStartOperation = [] { return true; };
    // Bytes that reached the phone or the computer, for the ledger.
    std::function<void(qint64 bytes, const QString &udid)> recordTransfer;
    DirectoryReader directoryReader;
    SizeReader sizeReader;
    Downloader download;
    Uploader upload;
    // The thumbnailer of local files; by default the shared one (Previews).
    ThumbnailMaker makeFileThumbnail;
    std::function<bool(const QString &fileName)> canMakeFileThumbnail;
    std::shared_ptr<PreviewCache> previewCache;
    // The apps that share files, and whether the apps model is still loading.
    std::function<QList<TransferApp>()> sharingApps = [] { return QList<TransferApp> {}; };
    std::function<bool()> appsLoading = [] { return false; };
    // The phone's icons by bundle identifier (PNG).
    std::function<QByteArray(const QString &bundleID)> appIcon = [](const QString &) { return QByteArray(); };
    // Shows a computer file in the file manager.
    std::function<void(const QString &path)> reveal;
    // Asks the apps model for the phone's apps, for the source picker.
    std::function<void(const QString &udid)> loadApps = [](const QString &) {};

    // ---- State --------------------------------------------------------------
    bool isProcessingQueue() const { return m_isProcessingQueue; }
    void setProcessingQueue(bool processing);
    int activePreviews() const { return m_activePreviews; }
    void setActivePreviews(int count);
    const QList<TransferJob> &jobs() const { return m_jobs->jobs(); }
    TransferJobList *jobList() const { return m_jobs; }
    TransferBrowserColumns *browserColumns() const { return m_columns; }
    DesignSystem::MenuCardSource *sourceMenuSource() const { return m_sourceMenu; }
    int activeJobCount() const { return m_jobs->activeCount(); }
    const TransferSource &source() const { return m_source; }
    const QStringList &pathStack() const { return m_pathStack; }
    const QHash<QString, QList<TransferItem>> &itemsByPath() const { return m_itemsByPath; }
    const QSet<QString> &loadingPaths() const { return m_loadingPaths; }
    const QHash<QString, qint64> &rootFolderSizes() const { return m_rootFolderSizes; }
    const QList<TransferItem> &selectedItems() const { return m_selectedItems; }
    const std::optional<TransferItem> &selectedItem() const { return m_selectedItem; }
    const std::optional<QString> &loadedUDID() const { return m_loadedUDID; }
    QUuid sessionID() const { return m_sessionID; }
    bool isImporterPresented() const { return m_isImporterPresented; }
    void setImporterPresented(bool presented);
    bool isDropTargeted() const { return m_isDropTargeted; }
    void setDropTargeted(bool targeted);
    const std::optional<QUrl> &lastExportDirectory() const { return m_lastExportDirectory; }
    QString lastExportFolder() const
    {
        return m_lastExportDirectory ? m_lastExportDirectory->toLocalFile() : QString();
    }
    const DesignSystem::OperationPhase &previewPhase() const { return m_previewPhase; }
    void setPreviewPhase(const DesignSystem::OperationPhase &phase);
    const std::optional<TransferPreviewResource> &previewResource() const { return m_previewResource; }
    const std::optional<QString> &previewingItemID() const { return m_previewingItemID; }
    const std::optional<QString> &thumbnailLoadingID() const { return m_thumbnailLoadingID; }
    double previewProgress() const { return m_previewProgress; }
    const QHash<QString, FileContentPreview> &contentPreviewsByItemID() const { return m_contentPreviews; }
    const MediaThumbnailMemory &contentPreviewMemory() const { return m_contentPreviewMemory; }
    const QList<TransferItem> &rowThumbnailQueue() const { return m_rowThumbnailQueue; }
    bool hasRowThumbnailWorker() const { return m_rowWorkerGeneration.has_value(); }
    const QHash<QUuid, std::shared_ptr<TransferCancellation>> &cancellations() const { return m_cancellations; }

    // ---- Device, source, browser ------------------------------------------
    void switchDevice(const std::optional<QString> &udid);
    QFuture<void> activate(const QString &udid);
    QFuture<void> load(const TransferSource &source, const QString &udid);
    QString currentPath() const;
    QList<TransferColumn> columns() const;
    TransferColumn makeColumn(const QString &path) const;
    bool isLoading(const QString &path) const;
    void showColumn(const QString &path);
    QStringList pathStackThrough(const QString &columnPath) const;
    void selectItem(const TransferItem &item, const QString &columnPath, const QString &udid, bool command, bool shift);
    std::optional<TransferItem> singleSelectedFile() const;
    void storeContentPreview(const FileContentPreview &preview);
    void resetBrowser();
    QFuture<void> loadDirectory(const QString &path, const QString &udid);

    // ---- Jobs ---------------------------------------------------------------
    void appendJob(const TransferJob &job);
    void cancelJob(const QUuid &id);
    bool canRetry(const TransferJob &job, const QString &udid) const;
    void retryJob(const TransferJob &job, const QString &udid);
    void presentImporter(const QString &udid);
    void handleImportedFiles(const QList<QUrl> &urls, const QString &udid);
    // A drop onto the browser: only local files of the loaded phone, while
    // the gate is open. Each URL becomes its own upload on the next turn of
    // the event loop, unless the browser was reset meanwhile.
    bool handleFileDrop(const QList<QUrl> &urls, const QString &udid);
    void enqueueUploads(const QList<QUrl> &urls, const QString &udid);
    void exportSelection(const QUrl &destination, const QString &udid, const std::optional<QUuid> &session);
    QFuture<void> processQueue();
    void updateJobProgress(const QUuid &id, qint64 completed);
    // The application's gate may have opened: queued jobs that a closed
    // gate held back start now.
    void operationGateChanged();
    bool operationsAllowed() const { return canStartOperation(); }

    // ---- Previews -----------------------------------------------------------
    bool canPreview(const TransferItem &item) const;
    std::optional<FileContentPreview> cachedContentPreview(const TransferItem &item) const;
    void requestRowThumbnail(const TransferItem &item);
    void cancelRowThumbnail(const TransferItem &item);
    QFuture<void> loadContentThumbnail(const TransferItem &item);
    // Stops the selection pane's content thumbnail (the pane's task went away).
    void cancelContentThumbnail();
    void openPreview(const TransferItem &item, const QString &udid);
    // The preparing card's Cancel: the copy stops and the preview ends now.
    Q_INVOKABLE void cancelPreview();
    Q_INVOKABLE void closePreview();
    Q_INVOKABLE void dismissPreviewFailure();
    QString previewLocation(
        const TransferItem &item, const QString &udid, const TransferSource &source, const QUuid &session) const;
    QFuture<std::optional<TransferPreviewResource>> fetchPreviewResource(const TransferItem &item, const QString &udid,
        const TransferSource &source, const QUuid &session, std::shared_ptr<TransferCancellation> cancellation,
        const QUuid &requestID);
    void updatePreviewProgress(const QUuid &requestID, const std::shared_ptr<TransferCancellation> &cancellation,
        qint64 done, qint64 expected);

    // ---- The page -----------------------------------------------------------
    // The connected phone the page shows; empty when none.
    QString pageUDID() const { return m_pageUDID; }
    void setPageUDID(const QString &udid);
    // 0 idle, 1 preparing, 2 failed, 3 showing the preview.
    int previewState() const;
    QString previewMessage() const;
    PreviewLease previewLease() const
    {
        return m_previewResource ? PreviewLease(m_previewResource->lease) : PreviewLease();
    }

    Q_INVOKABLE void activatePage();
    // While the page is shown, coming back to the application re-reads the
    // open folder.
    Q_INVOKABLE void setPageShown(bool shown) { m_pageShown = shown; }
    Q_INVOKABLE void clickItem(const QString &columnPath, const QString &itemID, bool command, bool shift);
    Q_INVOKABLE void rowShown(const QString &columnPath, const QString &itemID, bool shown);
    Q_INVOKABLE void showColumnPath(const QString &path) { showColumn(path); }
    Q_INVOKABLE void chooseSource(const QString &bundleID); // empty: the media area
    QVariantList sourceMenu() const;
    QString sourceTitleText() const;
    QList<TransferCrumb> pathBar() const;
    bool showsExport() const;
    QString busyNotice() const;
    const TransferToolbarValues &toolbar() const { return m_toolbar; }
    const TransferPaneValues &pane() const { return m_pane; }
    const TransferPreviewCardValues &previewCard() const { return m_previewCard; }
    const QString &dropLabel() const { return m_dropLabel; }
    Q_INVOKABLE void presentPageImporter() { presentImporter(m_pageUDID); }
    Q_INVOKABLE void importFiles(const QList<QUrl> &urls) { handleImportedFiles(urls, m_pageUDID); }
    Q_INVOKABLE bool dropUrls(const QList<QUrl> &urls) { return handleFileDrop(urls, m_pageUDID); }
    // The session an export chooser belongs to, taken before it opens.
    Q_INVOKABLE QString exportSession() const { return m_sessionID.toString(); }
    // Asks the desktop's folder chooser where the selection goes.
    Q_INVOKABLE void chooseExportFolder();
    Q_INVOKABLE void exportTo(const QUrl &folder, const QString &session);
    Q_INVOKABLE void cancelJobAt(int row);
    Q_INVOKABLE void retryJobAt(int row);
    Q_INVOKABLE void revealJobAt(int row);
    // The row's one button: cancel, retry or reveal, as the row's job stands.
    Q_INVOKABLE void runJobActionAt(int row);
    Q_INVOKABLE void refreshCurrentFolder();
    Q_INVOKABLE void openSelectedPreview();
    Q_INVOKABLE void loadSelectedThumbnail();

Q_SIGNALS:
    void isProcessingQueueChanged();
    void activePreviewsChanged();
    void jobsChanged();
    void sessionChanged();
    void browserChanged();
    void selectionChanged();
    void contentPreviewsChanged();
    void previewChanged();
    void isImporterPresentedChanged();
    void isDropTargetedChanged();
    void lastExportDirectoryChanged();
    void pageUDIDChanged();
    void gateChanged();
    void sourceChanged();
    void appsChanged();
    void toolbarChanged();
    void paneChanged();
    void previewCardChanged();
    void dropLabelChanged();

private:
    void setSelection(QList<TransferItem> items);
    void setPreviewProgressValue(double progress);
    void setPreviewingItemID(const std::optional<QString> &id);
    void setThumbnailLoadingID(const std::optional<QString> &id);
    void setPreviewResource(const std::optional<TransferPreviewResource> &resource);
    void removeContentPreviews(const QStringList &ids);
    void runJob(int row);
    void finishJob(const TransferJob &job, const CopyResult &result, std::function<void()> next);
    void continueQueue();
    void endPreviewTask(const QUuid &requestID);
    void startRowWorker();
    void rowWorkerStep(const QUuid &generation);
    QFuture<void> makeContentPreview(const TransferPreviewResource &resource, const QUuid &generation);
    void preparePreview(const TransferItem &item, const QString &udid, const TransferSource &source,
        const QUuid &session, std::shared_ptr<TransferCancellation> cancellation, const QUuid &requestID,
        const QUuid &generation);
    void changedBrowser();
    // Makes the page's values again and tells of each that changed.
    void refreshPageValues();
    TransferPaneValues makePane() const;
    TransferPreviewCardValues makePreviewCard() const;
    QString makeDropLabel() const;
    void finishQueue();
    std::optional<TransferItem> findItem(const QString &columnPath, const QString &itemID) const;
    QString freeDownloadPath(const QString &folder, const QString &name, const QSet<QString> &reserved) const;
    bool isLeasedByPreview(const QString &path) const;

    TransferJobList *m_jobs;
    TransferBrowserColumns *m_columns;
    TransferSourceMenu *m_sourceMenu;
    TransferToolbarValues m_toolbar;
    TransferPaneValues m_pane;
    TransferPreviewCardValues m_previewCard;
    QString m_dropLabel;
    bool m_pageShown = false;
    bool m_isProcessingQueue = false;
    int m_activePreviews = 0;
    QSet<QUuid> m_previewTasks; // requests whose task still counts in activePreviews
    TransferSource m_source;
    QStringList m_pathStack { QStringLiteral("/") };
    QHash<QString, QList<TransferItem>> m_itemsByPath;
    QHash<QString, QString> m_directoryErrorsByPath;
    QSet<QString> m_loadingPaths;
    QHash<QString, QUuid> m_listingRequests;
    QHash<QString, qint64> m_rootFolderSizes;
    QList<TransferItem> m_selectedItems;
    std::optional<TransferItem> m_selectedItem;
    std::optional<QString> m_loadedUDID;
    QUuid m_sessionID = QUuid::createUuid();
    QUuid m_browserGeneration = QUuid::createUuid();
    QUuid m_previewRequestID = QUuid::createUuid();
    QHash<QUuid, std::shared_ptr<TransferCancellation>> m_cancellations;
    std::shared_ptr<TransferCancellation> m_previewCancellation;
    std::shared_ptr<TransferCancellation> m_thumbnailCancellation;
    QList<TransferItem> m_rowThumbnailQueue;
    std::optional<QUuid> m_rowWorkerGeneration; // the running row worker's generation
    bool m_isImporterPresented = false;
    bool m_isDropTargeted = false;
    std::optional<QUrl> m_lastExportDirectory;
    DesignSystem::OperationPhase m_previewPhase;
    std::optional<TransferPreviewResource> m_previewResource;
    std::optional<QString> m_previewingItemID;
    std::optional<QString> m_thumbnailLoadingID;
    double m_previewProgress = 0;
    QHash<QString, FileContentPreview> m_contentPreviews;
    MediaThumbnailMemory m_contentPreviewMemory { transferThumbnailMemoryBudget };
    std::optional<QUuid> m_importerGeneration;
    int m_chooserAsk = 0; // the desktop chooser's request being answered
    // Preview copies in flight by cache location: a second request of one
    // location waits for the first instead of copying over it.
    QHash<QString, QList<std::function<void()>>> m_copiesInFlight;
    QString m_pageUDID;
    QList<std::shared_ptr<QPromise<void>>> m_queueWaiters;
    std::shared_ptr<FileConduit::KeptSession> m_runSession; // while the queue runs
    std::optional<QString> m_paneThumbnailID; // the single file the pane's thumbnail belongs to
};

// The duration row of a video: "m:ss", or "h:mm:ss" from an hour on.
QString formatTransferDuration(double seconds);
// Sorted by name as people read numbers, ignoring case; equal names keep
// their order.
QList<TransferApp> sortedSharingApps(QList<TransferApp> apps);

} // namespace Qivo
