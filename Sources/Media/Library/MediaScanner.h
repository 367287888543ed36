// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"
#include "Media/Library/AdoptedCamera.h"
#include "Media/Library/Cancellation.h"
#include "Media/Library/MediaCatalogSource.h"
#include "Media/Library/MediaItem.h"
#include "Media/Library/MediaPreviewResource.h"
#include "Media/Library/ScannerCatalog.h"
#include "Media/Library/ScannerDownloads.h"
#include "Media/Library/ScannerPreviews.h"
#include "Media/Library/ScannerSupport.h"
#include "Media/Library/ScannerThumbnailStream.h"
#include "Media/Library/ScannerThumbnails.h"
#include "Platform/Time/Clock.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Qivo {

class ScannerBridge;
struct MediaExportResult;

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
// The scanner adopts the camera and runs the scans; its parts do the rest,
// each given what it uses when the scanner makes them: the catalogue, the
// grid's thumbnails, the duplicate scan's thumbnail stream, the downloads and
// the previews. The deletion, the export and the companion files work over
// the adopted camera and the catalogue (their own files).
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
    // `fileThumbnails` gives a prepared preview's file its own thumbnail
    // (none: a preview changes no thumbnail).
    explicit MediaScanner(Clock &clock = Clock::system(), BrowserFactory browser = {},
        FileThumbnailer fileThumbnails = {}, QObject *parent = nullptr);
    ~MediaScanner() override;

    ScannerCatalog &catalog() { return m_catalog; }
    const ScannerCatalog &catalog() const { return m_catalog; }
    ScannerThumbnails &thumbnails() { return *m_thumbnails; }
    ScannerThumbnailStream &thumbnailStream() { return *m_stream; }
    ScannerDownloads &downloads() { return *m_downloads; }
    ScannerPreviews &previews() { return *m_previews; }

    // ---- camera and session ----
    std::optional<QString> expectedUDID() const { return m_adopted.expectedUDID; }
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

    Camera::CameraDevicePtr cameraDevice() const { return m_adopted.device; }
    const QList<Camera::CameraDevicePtr> &knownCameras() const { return m_knownCameras; }
    QUuid generation() const { return m_adopted.generation; }
    std::optional<QUuid> scanToken() const { return m_scanToken; }
    bool isScanning() const override { return m_isScanning; }
    void setIsScanning(bool scanning);
    bool isCatalogComplete() const override { return m_isCatalogComplete; }
    bool isAccessRestricted() const override { return m_adopted.isAccessRestricted; }
    bool hasOpenSession() const override { return m_adopted.device && m_adopted.device->hasOpenSession(); }
    // Why the adopted camera's last listing was cut short; none once one
    // has got through since, and for a camera that never failed.
    const std::optional<DeviceError> &listingError() const { return m_listingError; }
    bool listingFailed() const override { return m_listingError.has_value(); }
    bool hasCameraDeviceWaiter() const { return m_cameraDeviceWaiter.has_value(); }
    bool hasReadyWaiter() const { return m_readyWaiter.has_value(); }
    bool isPublishScheduled() const { return m_isPublishScheduled; }

    // ---- catalogue (the catalogue part's, for the callers of other folders) ----
    const QList<MediaItem> &items() const { return m_catalog.items(); }
    QVariant itemsValue() const override { return QVariant::fromValue(MediaItemList { m_catalog.items() }); }
    int itemCount() const override { return int(m_catalog.items().size()); }
    void setItems(QList<MediaItem> items) { m_catalog.setItems(std::move(items)); }
    qint64 catalogRevision() const override { return m_catalog.revision(); }
    std::optional<MediaItem> itemWithID(const QString &id) const override { return m_catalog.itemWithID(id); }
    std::optional<QSize> shownSizeOf(const QString &id) const override { return m_catalog.shownSizeOf(id); }
    QStringList thumbnailIDs() const override { return m_catalog.thumbnailIDs(); }
    // The item's place in items(), or -1.
    int indexOfID(const QString &id) const { return m_catalog.indexOf(id); }

    // ---- thumbnails (the thumbnail part's, for the callers of other folders) ----
    void requestThumbnail(const QString &id) override { m_thumbnails->request(id); }
    void releaseThumbnail(const QString &id) override { m_thumbnails->release(id); }
    void setThumbnailCache(MediaThumbnailCache cache) { m_thumbnails->setCache(std::move(cache)); }
    int phoneThumbnailCount() const { return m_thumbnails->phoneThumbnailCount(); }
    bool hasThumbnailWork() const { return m_thumbnails->hasWork(); }

    // ---- companion files (Companions.cpp) ----
    // Every camera file of the adopted camera, each followed by its sidecars.
    QList<Camera::CameraFilePtr> allCameraFiles() const;
    // The items, then every camera file that belongs with one of them (the
    // other half of a Live Photo, an edit and its original, sidecars).
    QList<MediaItem> expandToCompanions(const QList<MediaItem> &items) const;
    // Per item, the camera files that travel with it (as expandToCompanions
    // adds them), without the item itself; items without any are left out.
    QHash<QString, QList<MediaItem>> companionsByID(const QList<MediaItem> &items) const;

    // ---- downloads (the downloads part's, for the callers of other folders) ----
    const std::map<QUuid, ActiveDownload> &activeDownloads() const { return m_downloads->active(); }

    // ---- deletion (MediaDelete.cpp) ----
    using DeleteProgress = std::function<void(int handled, int total)>;
    // Deletes on the phone the camera files of the items that still are
    // what the items describe (a changed file is never touched). Pending
    // marks are kept until the phone reports the files gone. Never fails;
    // progress is called at most once.
    QFuture<MediaDeleteResult> deleteFiles(const QList<MediaItem> &items, DeleteProgress progress = {});
    QList<Camera::CameraFilePtr> cameraFilesToDelete(const QList<MediaItem> &items) const;

    // ---- export (MediaExport.cpp) ----
    using ExportProgress = std::function<void(int completed, int total)>;
    // Copies the items and their companions into the phone's export folder
    // inside `folder`, with a manifest and journal; never fails, the result
    // says what happened. Cancel through the token.
    QFuture<MediaExportResult> exportItems(const QList<MediaItem> &items, const QString &folder,
        const QSet<QString> &recheckIDs, ExportProgress progress, std::shared_ptr<Cancellation> cancellation = {});

    Clock &clock() const { return m_clock; }

Q_SIGNALS:
    void cameraDeviceChanged();
    void expectedUDIDChanged();
    void generationChanged();

private:
    friend class ScannerBridge;

    // Callbacks, on the main thread.
    void handleAddedDevice(const Camera::CameraDevicePtr &camera);
    void handleRemovedDevice(const Camera::CameraDevicePtr &camera);
    void handleRestriction(const Camera::CameraDevicePtr &camera, bool restricted);
    void scheduleCatalogPublish(const Camera::CameraDevicePtr &camera);
    void handleRemovedItemIDs(const Camera::CameraDevicePtr &camera, const QSet<QString> &ids);
    void handleCompleteCatalog(const Camera::CameraDevicePtr &camera);
    void handleListingError(const Camera::CameraDevicePtr &camera, const std::optional<DeviceError> &error);

    void suspend(std::optional<ScanWaiter> &slot, qint64 timeoutMs, std::function<void()> continuation);
    void resumeWaiter(std::optional<ScanWaiter> &slot);
    void finishScan(const QUuid &token);
    // A new camera, or none: the catalogue and every thumbnail of the old
    // one go.
    void clearItems();

    void readReplacementCamera(const Camera::CameraDevicePtr &camera);
    void setCameraDevice(Camera::CameraDevicePtr camera);
    void setGeneration(QUuid generation);
    void setCatalogComplete(bool complete);
    void setAccessRestricted(bool restricted);
    void setListingError(const std::optional<DeviceError> &error);

    Clock &m_clock;
    AdoptedCamera m_adopted;
    std::shared_ptr<ScannerBridge> m_bridge;
    std::shared_ptr<Camera::DeviceBrowser> m_browser;
    ScannerCatalog m_catalog;
    // The scanner's parts read the catalogue and the camera, so they are
    // declared after them and are destroyed first.
    std::unique_ptr<ScannerThumbnails> m_thumbnails;
    std::unique_ptr<ScannerThumbnailStream> m_stream;
    std::unique_ptr<ScannerDownloads> m_downloads;
    std::unique_ptr<ScannerPreviews> m_previews;
    QList<Camera::CameraDevicePtr> m_knownCameras;
    // The phone whose adopted camera was removed while it stayed expected,
    // or whose camera a scan stopped waiting for: the camera that comes for
    // it is read without a scan (readReplacementCamera).
    std::optional<QString> m_lostCameraUDID;
    std::optional<QUuid> m_scanToken;
    bool m_isScanning = false;
    bool m_isCatalogComplete = false;
    std::optional<DeviceError> m_listingError;
    std::optional<ScanWaiter> m_cameraDeviceWaiter;
    std::optional<ScanWaiter> m_readyWaiter;
    bool m_isPublishScheduled = false;
    std::optional<qint64> m_scanStartedAt;
};

} // namespace Qivo
