#pragma once

#include "DeviceServices/FileContentPreview.h"
#include "Media/Camera/CameraDevice.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/PhotoLibrary/MediaThumbnailCache.h"
#include "Media/PhotoLibrary/MediaThumbnailMemory.h"
#include "Media/PhotoLibrary/MediaThumbnailQueue.h"
#include "Platform/Time/Clock.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Qivo {

class CameraDownloadDelegate;
class ScannerBridge;
struct MediaExportResult;

// One camera download in flight, for an export or a preview.
struct ActiveDownload
{
    Camera::CameraDevicePtr device;
    std::shared_ptr<CameraDownloadDelegate> delegate;
    bool isPreview = false;
};

// The one suspended caller of a bounded wait.
struct ScanWaiter
{
    QUuid id;
    std::function<void()> continuation;
};

// The phone's photos and videos as the camera-device layer lists them: the
// camera of the phone the media page works on is adopted by its UDID, a scan
// opens its session and waits (bounded) for its catalogue, which is published
// as `items` and kept current as the phone adds and removes files.
//
// Main thread only. Camera callbacks arrive on the layer's threads and are
// handed to the main thread as one job each; every handler first checks
// that its camera is still the adopted one. Waits run on the injected clock.
// Failures are quiet: a scan that cannot go on ends with an empty list.
class MediaScanner : public MediaCatalogSource
{
    Q_OBJECT

public:
    using BrowserFactory = std::function<std::shared_ptr<Camera::DeviceBrowser>()>;
    static constexpr qint64 scanCameraWaitMs = 8000;
    static constexpr qint64 scanCatalogWaitMs = 8000;
    static constexpr qint64 publishDelayMs = 300;
    static constexpr int warmUpCount = 40;

    // The browser is made here and browsing starts with the first scan.
    explicit MediaScanner(Clock &clock = Clock::system(), BrowserFactory browser = {}, QObject *parent = nullptr);
    ~MediaScanner() override;

    // ---- camera and session ----
    std::optional<QString> expectedUDID() const { return m_expectedUDID; }
    void setExpectedUDID(const std::optional<QString> &udid);
    void attach();
    // One scan; the catalogue it published, or empty when it ended early
    // (no camera within 8 s, another phone, a newer scan, cancelled).
    QFuture<QList<MediaItem>> startBrowsing(std::shared_ptr<Cancellation> cancellation = {});
    void waitForCameraDevice(qint64 timeoutMs, std::function<void(bool)> done);
    void waitForContentCatalog(const Camera::CameraDevicePtr &camera, qint64 timeoutMs, std::function<void()> done);
    void reset();
    // Drops the adopted camera and waits for a fresh one of the same phone,
    // with new connections and a new session (a camera whose session broke
    // when the phone's daemon went away never lists again). A browser that
    // cannot renew keeps the camera. The next scan then starts afresh.
    void renewCamera();
    void cancelDownloads() override;
    void cancelPreviewDownloads() override;
    bool hasExportDownloads() const;

    Camera::CameraDevicePtr cameraDevice() const { return m_cameraDevice; }
    const QList<Camera::CameraDevicePtr> &knownCameras() const { return m_knownCameras; }
    QUuid generation() const { return m_generation; }
    std::optional<QUuid> scanToken() const { return m_scanToken; }
    const std::map<QUuid, ActiveDownload> &activeDownloads() const { return m_activeDownloads; }
    bool isScanning() const override { return m_isScanning; }
    void setIsScanning(bool scanning);
    bool isCatalogComplete() const override { return m_isCatalogComplete; }
    bool isAccessRestricted() const override { return m_isAccessRestricted; }
    bool hasOpenSession() const override { return m_cameraDevice && m_cameraDevice->hasOpenSession(); }
    bool hasCameraDeviceWaiter() const { return m_cameraDeviceWaiter.has_value(); }
    bool hasReadyWaiter() const { return m_readyWaiter.has_value(); }

    // ---- catalogue ----
    const QList<MediaItem> &items() const { return m_items; }
    QVariant itemsValue() const override { return QVariant::fromValue(MediaItemList { m_items }); }
    // Replaces the items in place (the thumbnail code sets one item's data).
    void setItems(QList<MediaItem> items);
    qint64 catalogRevision() const override { return m_catalogRevision; }
    const QHash<QString, int> &itemIndexByID() const { return m_itemIndexByID; }
    const ScannerSupport::CameraFileMap &cameraFilesByID() const { return m_cameraFilesByID; }
    bool isPublishScheduled() const { return m_isPublishScheduled; }
    const QHash<QString, QString> &pendingDeleteIDsByItemKey() const { return m_pendingDeleteIDsByItemKey; }
    void publishCatalog(const QList<Camera::CameraFilePtr> &files);
    void itemsDidChange();
    std::optional<MediaItem> itemWithID(const QString &id) const override;
    void removeItems(const QSet<QString> &ids);
    // The ids of the newest items (no date last), at most `count`.
    static QStringList newestIDs(const QList<MediaItem> &items, int count);
    // ---- thumbnails (MediaThumbnails.cpp) ----
    // Each comes from the item itself, else the disk cache (one folder per
    // phone, a file per source fingerprint), else the phone: at most four
    // requests in flight, on-screen items first in the order they appeared,
    // then the ahead items. The result changes the item in place, told by
    // `thumbnailsChanged` (never `itemsChanged`: the list stays).
    static constexpr int thumbnailPixelSize = 640;
    // A phone request that has not answered by then gives up its slot; a
    // late answer is dropped.
    static constexpr qint64 thumbnailRequestTimeoutMs = 20000;
    static constexpr int pruneEveryWrites = 200;
    // An item came on screen (counted: each call wants one release).
    void requestThumbnail(const QString &id) override;
    // An item left the screen.
    void releaseThumbnail(const QString &id) override;
    // The ids wanted soon, in order: replaces the previous list.
    void loadThumbnails(const QStringList &ids);
    // Stores the data in the item and accounts for it; the pixel size
    // becomes the thumbnail's as shown.
    void applyThumbnail(const QByteArray &data, const QString &id);
    void dropThumbnailData(const QStringList &ids);
    const MediaThumbnailQueue &thumbnailQueue() const { return m_thumbnailQueue; }
    const MediaThumbnailMemory &thumbnailMemory() const { return m_thumbnailMemory; }
    // The shared cache unless a test gives its own.
    void setThumbnailCache(MediaThumbnailCache cache) { m_thumbnailCache = std::move(cache); }
    const QSet<QString> &diskMisses() const { return m_diskMisses; }
    qint64 diskHits() const { return m_diskHits; }
    qint64 cacheWrites() const { return m_cacheWrites; }
    int phoneThumbnailCount() const { return m_thumbnailTimings.count; }
    // A disk read or a phone request is waiting or under way.
    bool hasThumbnailWork() const
    {
        return !m_diskLookups.isEmpty() || !m_thumbnailQueue.pending.isEmpty() || !m_thumbnailQueue.active.isEmpty();
    }
    void clearPendingDeletes(const QSet<QString> &keys);

    // ---- the thumbnail stream of the duplicate scan (ThumbnailStream.cpp) ----
    // Nothing of it is stored: not in the items, the memory or the disk.
    struct ThumbnailStreamElement
    {
        QString id;
        std::optional<QByteArray> data; // none when no thumbnail could be had
    };
    // The stream's writing end: `yield` for each element as its fetch ends
    // (not in list order), then `finish` once. Both on the main thread.
    struct ThumbnailStreamContinuation
    {
        std::function<void(const ThumbnailStreamElement &)> yield;
        std::function<void()> finish;
    };
    static constexpr qint64 streamRequestTimeoutMs = 20000;
    static constexpr qint64 restrictedRetryMs = 500;
    // Fetches the ids' thumbnails, at most `concurrency` at a time (at least
    // one), starting them in list order, while `generation` stays current;
    // while the phone is locked or untrusted each fetch waits and asks
    // again. Returns at once. The reader cancels the returned token when it
    // stops reading: no further requests are sent, and the stream finishes
    // once the requests under way have ended (each at its answer or its 20 s).
    std::shared_ptr<Cancellation> thumbnailStream(
        ThumbnailStreamContinuation continuation, const QStringList &ids, int concurrency, const QUuid &generation);
    // One id's thumbnail data, or none; `done` runs once on the main thread.
    void streamThumbnailData(const QString &id, const QUuid &generation, std::shared_ptr<Cancellation> cancellation,
        std::function<void(const std::optional<QByteArray> &)> done);
    // The phone's own thumbnail of the file, or none on error or when
    // `timeoutMs` passes first (a later answer is dropped).
    void requestThumbnailData(const Camera::CameraFilePtr &file, qint64 timeoutMs,
        std::function<void(const std::optional<QByteArray> &)> done);

    // ---- companion files ----
    // Every camera file of the adopted camera, each followed by its sidecars.
    QList<Camera::CameraFilePtr> allCameraFiles() const;
    // The items, then every camera file that belongs with one of them (the
    // other half of a Live Photo, an edit and its original, sidecars).
    QList<MediaItem> expandToCompanions(const QList<MediaItem> &items) const;
    // Per item, the camera files that travel with it (as expandToCompanions
    // adds them), without the item itself; items without any are left out.
    QHash<QString, QList<MediaItem>> companionsByID(const QList<MediaItem> &items) const;

    // ---- downloads ----
    // Copies one camera file to `destination` (a full local path whose name
    // is free). `done` gets none only when the file arrived, the same camera
    // is still adopted and the caller was not cancelled; else the cause: the
    // camera's own error (NoSpace and PermissionDenied of this computer,
    // NotFound for a file gone from the phone, Locked, NoDevice, …), Timeout
    // when no new bytes came for 120 s, Cancelled, NoDevice when the camera
    // is no longer the adopted one.
    using DownloadDone = std::function<void(const std::optional<DeviceError> &)>;
    void downloadCameraFile(const Camera::CameraFilePtr &file, const Camera::CameraDevicePtr &device,
        const QString &destination, bool isPreview, std::shared_ptr<Cancellation> cancellation, DownloadDone done);
    void endDownload(const QUuid &id);

    // ---- deletion ----
    using DeleteProgress = std::function<void(int handled, int total)>;
    // Deletes on the phone the camera files of the items that still are
    // what the items describe (a changed file is never touched). Pending
    // marks are kept until the phone reports the files gone. Never fails;
    // progress is called at most once.
    QFuture<MediaDeleteResult> deleteFiles(const QList<MediaItem> &items, DeleteProgress progress = {});
    QList<Camera::CameraFilePtr> cameraFilesToDelete(const QList<MediaItem> &items) const;

    // ---- previews (MediaPreviews.cpp) ----
    static constexpr qint64 previewCameraWaitMs = 3000;
    static constexpr qint64 previewCatalogWaitMs = 8000;
    // Copies the item's file into the media preview cache (under the
    // phone's UDID digest, then the item's source fingerprint, then its
    // path), unless an intact copy is there already, and hands it back
    // with a lease that keeps it out of the cache's sweep. None on every
    // failure: no camera within 3 s, the file changed or gone, an unsafe
    // path, a failed or cancelled download, a newer generation. Two
    // previews of one file share one download. Main thread.
    QFuture<std::optional<MediaPreviewResource>> preparePreview(const MediaItem &item);
    // The shared "Media Previews" cache unless a test gives its own.
    void setPreviewCache(std::shared_ptr<PreviewCache> cache) { m_previewCache = std::move(cache); }
    const std::shared_ptr<PreviewCache> &previewCache() const;
    // Preview downloads under way, by local path (each shared by every
    // preview of that file).
    int previewDownloadCount() const { return int(m_previewDownloads.size()); }
    // The thumbnail a prepared file gives its item. Injected: none by
    // default, so a preview changes no thumbnail.
    std::function<bool(const QString &name)> canMakeFileThumbnail;
    std::function<QFuture<std::optional<FileContentPreview>>(const QUrl &fileURL, const QString &id)> makeFileThumbnail;

    // ---- export ----
    using ExportProgress = std::function<void(int completed, int total)>;
    // Copies the items and their companions into the phone's export folder
    // inside `folder`, with a manifest and journal; never fails, the result
    // says what happened. Cancel through the token.
    QFuture<MediaExportResult> exportItems(const QList<MediaItem> &items, const QString &folder,
        const QSet<QString> &recheckIDs, ExportProgress progress, std::shared_ptr<Cancellation> cancellation = {});

    Clock &clock() const { return m_clock; }

Q_SIGNALS:
    void cameraDeviceChanged();
    void knownCamerasChanged();
    void expectedUDIDChanged();
    void generationChanged();
    void scanTokenChanged();
    void activeDownloadsChanged();
    void itemIndexByIDChanged();
    void cameraFilesByIDChanged();
    void waitersChanged();
    void pendingDeletesChanged();
    void isPublishScheduledChanged();
    void thumbnailQueueChanged();
    // A disk write of a thumbnail ended (tests wait on it).
    void thumbnailStored(const QString &id);

private:
    friend class ScannerBridge;
    friend class ExportRun;

    // Callbacks, on the main thread.
    void handleAddedDevice(const Camera::CameraDevicePtr &camera);
    void handleRemovedDevice(const Camera::CameraDevicePtr &camera);
    void handleRestriction(const Camera::CameraDevicePtr &camera, bool restricted);
    void scheduleCatalogPublish(const Camera::CameraDevicePtr &camera);
    void handleRemovedItemIDs(const Camera::CameraDevicePtr &camera, const QSet<QString> &ids);
    void handleCompleteCatalog(const Camera::CameraDevicePtr &camera);

    void suspend(std::optional<ScanWaiter> &slot, qint64 timeoutMs, std::function<void()> continuation);
    void resumeWaiter(std::optional<ScanWaiter> &slot);
    void finishScan(const QUuid &token);
    QList<Camera::CameraFilePtr> currentCameraFiles(const Camera::CameraDevicePtr &camera) const;
    void clearThumbnailCaches();
    Camera::CameraFilePtr cameraFileWithID(const QString &id) const;
    void startDiskLookup(const QString &id, const MediaItem &item);
    void finishDiskLookup(const QString &id, const std::optional<QByteArray> &data, const QUuid &generation,
        const std::shared_ptr<Cancellation> &token);
    // Cancels the item's disk lookup once it is neither on screen nor ahead.
    void cancelUnwantedDiskLookup(const QString &id);
    void enqueueThumbnailFetch(const QString &id);
    void pumpThumbnailQueue();
    void fetchThumbnailFromPhone(const QString &id);
    void finishPhoneThumbnail(
        const QString &id, const std::optional<QByteArray> &data, const QUuid &generation, qint64 start, quint64 fetch);
    void storeThumbnailOnDisk(const QByteArray &data, const QString &id);
    void recordPhoneTiming(qint64 milliseconds);
    struct PreviewRun;
    void continuePreview(const std::shared_ptr<PreviewRun> &run);
    void leasePreviewFile(const std::shared_ptr<PreviewRun> &run);
    void placePreviewFile(const std::shared_ptr<PreviewRun> &run);
    void finishPreviewDownload(const QString &path, bool outcome);
    void applyPreviewThumbnail(const MediaItem &item, const QString &path, std::function<void()> done);

    void readReplacementCamera(const Camera::CameraDevicePtr &camera);
    void setCameraDevice(Camera::CameraDevicePtr camera);
    void setGeneration(QUuid generation);
    void setScanToken(std::optional<QUuid> token);
    void setCatalogComplete(bool complete);
    void setAccessRestricted(bool restricted);
    void setCameraFilesByID(ScannerSupport::CameraFileMap files);
    void setPublishScheduled(bool scheduled);

    Clock &m_clock;
    std::shared_ptr<ScannerBridge> m_bridge;
    std::shared_ptr<Camera::DeviceBrowser> m_browser;
    Camera::CameraDevicePtr m_cameraDevice;
    QList<Camera::CameraDevicePtr> m_knownCameras;
    std::optional<QString> m_expectedUDID;
    // The phone whose adopted camera was removed while it stayed expected.
    std::optional<QString> m_lostCameraUDID;
    QUuid m_generation = QUuid::createUuid();
    std::optional<QUuid> m_scanToken;
    std::map<QUuid, ActiveDownload> m_activeDownloads;
    QList<MediaItem> m_items;
    qint64 m_catalogRevision = 0;
    QHash<QString, int> m_itemIndexByID;
    ScannerSupport::CameraFileMap m_cameraFilesByID;
    bool m_isScanning = false;
    bool m_isCatalogComplete = false;
    bool m_isAccessRestricted = false;
    std::optional<ScanWaiter> m_cameraDeviceWaiter;
    std::optional<ScanWaiter> m_readyWaiter;
    QHash<QString, QString> m_pendingDeleteIDsByItemKey;
    bool m_isPublishScheduled = false;
    MediaThumbnailMemory m_thumbnailMemory { scannerThumbnailMemoryBudget };
    MediaThumbnailQueue m_thumbnailQueue;
    QSet<QString> m_aheadIDs;
    QHash<QString, qint64> m_aheadOrder;
    qint64 m_nextAheadOrder = 0;
    MediaThumbnailCache m_thumbnailCache = sharedThumbnailCache();
    QHash<QString, std::shared_ptr<Cancellation>> m_diskLookups;
    QSet<QString> m_diskMisses;
    qint64 m_cacheWrites = 0;
    qint64 m_diskHits = 0;
    QHash<QString, qint64> m_appearOrder;
    qint64 m_nextAppearOrder = 0;
    struct PhoneFetch
    {
        quint64 fetch = 0;
        Clock::WaitId timeout = 0;
    };
    QHash<QString, PhoneFetch> m_phoneFetches; // the request in flight per id
    quint64 m_nextFetch = 0;
    struct
    {
        int count = 0;
        qint64 totalMs = 0;
    } m_thumbnailTimings;
    std::optional<qint64> m_scanStartedAt;
    std::shared_ptr<PreviewCache> m_previewCache;
    // Bumped by cancelPreviewDownloads: a preview that has not started its
    // download by then does not start one.
    quint64 m_previewEpoch = 0;
    // The callers waiting on each preview download, by local path.
    std::map<QString, QList<std::function<void(bool)>>> m_previewDownloads;
};

} // namespace Qivo
