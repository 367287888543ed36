// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/MediaScanner.h"

#include "Media/PhotoLibrary/CatalogHelpers.h"

#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaLog.h"
#include "Media/Library/ScannerBridge.h"
#include "Media/Library/ScannerSupport.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Settings/Settings.h"

#include <QPointer>
#include <QPromise>
#include <QStandardPaths>

namespace Qivo {

namespace {

std::shared_ptr<Camera::DeviceBrowser> phoneBrowser()
{
    Camera::PhoneCameraOptions options;
    // Each phone's catalogue is kept in the user's caches, so the next
    // connection lists only what changed; test programs keep none.
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!runsUnderTestHarness() && !QStandardPaths::isTestModeEnabled() && !caches.isEmpty())
        options.catalogueFolder = caches + QStringLiteral("/Qivo/Camera Catalogues");
    return Camera::PhoneBrowser::create(options);
}

} // namespace

// ---- callbacks from the layer's threads ----

void ScannerBridge::didAddDevice(Camera::DeviceBrowser &, const Camera::CameraDevicePtr &device, bool)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleAddedDevice(device); });
}

void ScannerBridge::didRemoveDevice(Camera::DeviceBrowser &, const Camera::CameraDevicePtr &device, bool)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleRemovedDevice(device); });
}

void ScannerBridge::didRemoveDevice(const Camera::CameraDevicePtr &device)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleRemovedDevice(device); });
}

void ScannerBridge::cameraDeviceDidEnableAccessRestriction(const Camera::CameraDevicePtr &device)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleRestriction(device, true); });
}

void ScannerBridge::cameraDeviceDidRemoveAccessRestriction(const Camera::CameraDevicePtr &device)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleRestriction(device, false); });
}

void ScannerBridge::didAddItems(const Camera::CameraDevicePtr &device, const QList<Camera::CameraItemPtr> &)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->scheduleCatalogPublish(device); });
}

void ScannerBridge::didRemoveItems(const Camera::CameraDevicePtr &device, const QList<Camera::CameraItemPtr> &items)
{
    const QSet<QString> ids = ScannerSupport::cameraItemIDs(items);
    if (ids.isEmpty())
        return;
    MediaScanner *scanner = m_scanner;
    post([scanner, device, ids] { scanner->handleRemovedItemIDs(device, ids); });
}

void ScannerBridge::deviceDidBecomeReadyWithCompleteContentCatalog(const Camera::CameraDevicePtr &device)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device] { scanner->handleCompleteCatalog(device); });
}

void ScannerBridge::cameraDeviceDidChangeListingError(
    const Camera::CameraDevicePtr &device, const std::optional<DeviceError> &error)
{
    MediaScanner *scanner = m_scanner;
    post([scanner, device, error] { scanner->handleListingError(device, error); });
}

// ---- the scanner ----

MediaScanner::MediaScanner(Clock &clock, BrowserFactory browser, FileThumbnailer fileThumbnails, QObject *parent)
    : MediaCatalogSource(parent)
    , m_clock(clock)
    , m_bridge(std::make_shared<ScannerBridge>(this, this))
    , m_browser(browser ? browser() : phoneBrowser())
    , m_catalog(*this, [this] { m_thumbnails->catalogChanged(); })
    , m_thumbnails(std::make_unique<ScannerThumbnails>(clock, m_adopted, m_catalog, m_bridge))
    , m_stream(std::make_unique<ScannerThumbnailStream>(clock, m_adopted, m_catalog, m_bridge))
    , m_downloads(std::make_unique<ScannerDownloads>(clock, m_adopted, m_bridge))
    , m_previews(std::make_unique<ScannerPreviews>(m_adopted, *m_downloads, *m_thumbnails, m_bridge,
          ScannerPreviews::Waits { [this](qint64 timeoutMs, std::function<void(bool)> done) {
                                      waitForCameraDevice(timeoutMs, std::move(done));
                                  },
              [this](const Camera::CameraDevicePtr &camera, qint64 timeoutMs, std::function<void()> done) {
                  waitForContentCatalog(camera, timeoutMs, std::move(done));
              } },
          std::move(fileThumbnails)))
{
    m_browser->setBrowsedDeviceTypeMask(Camera::cameraLocalMask);
    m_browser->setDelegate(m_bridge);
    using Signal = void (MediaScanner::*)();
    for (const Signal signal : { Signal(&MediaScanner::cameraDeviceChanged), Signal(&MediaScanner::isScanningChanged),
             Signal(&MediaScanner::isCatalogCompleteChanged), Signal(&MediaScanner::listingFailedChanged) })
        connect(this, signal, this, &MediaScanner::openSessionChanged);
}

MediaScanner::~MediaScanner()
{
    m_bridge->detach();
}

void MediaScanner::setExpectedUDID(const std::optional<QString> &udid)
{
    setIfChanged(this, m_adopted.expectedUDID, udid, &MediaScanner::expectedUDIDChanged);
}

void MediaScanner::setIsScanning(bool scanning)
{
    setIfChanged(this, m_isScanning, scanning, &MediaScanner::isScanningChanged);
}

void MediaScanner::setCameraDevice(Camera::CameraDevicePtr camera)
{
    // Another camera (or none) has cut no listing of its own yet.
    if (camera != m_adopted.device)
        setListingError(std::nullopt);
    setIfChanged(this, m_adopted.device, std::move(camera), &MediaScanner::cameraDeviceChanged);
}

void MediaScanner::setGeneration(QUuid generation)
{
    setIfChanged(this, m_adopted.generation, generation, &MediaScanner::generationChanged);
}

void MediaScanner::setCatalogComplete(bool complete)
{
    setIfChanged(this, m_isCatalogComplete, complete, &MediaScanner::isCatalogCompleteChanged);
}

void MediaScanner::setAccessRestricted(bool restricted)
{
    setIfChanged(this, m_adopted.isAccessRestricted, restricted, &MediaScanner::isAccessRestrictedChanged);
}

void MediaScanner::setListingError(const std::optional<DeviceError> &error)
{
    const bool failed = m_listingError.has_value();
    m_listingError = error;
    if (failed != error.has_value())
        Q_EMIT listingFailedChanged();
}

void MediaScanner::clearItems()
{
    m_catalog.clear();
    m_catalog.setCameraFiles({});
    m_thumbnails->clear();
}

void MediaScanner::attach()
{
    QList<std::optional<QString>> serials;
    for (const auto &camera : std::as_const(m_knownCameras))
        serials.append(camera->serialNumberString());
    const auto index = matchingCameraIndex(serials, m_adopted.expectedUDID);
    const Camera::CameraDevicePtr candidate = index ? m_knownCameras[*index] : nullptr;
    if (candidate == m_adopted.device)
        return;

    setGeneration(QUuid::createUuid());
    cancelDownloads();
    setCameraDevice(candidate);
    setCatalogComplete(false);
    setAccessRestricted(candidate && candidate->isAccessRestrictedAppleDevice());
    clearItems();
    m_catalog.clearAllPendingDeletes();
    if (!candidate)
        return;
    const bool replacesLostCamera = m_lostCameraUDID && m_lostCameraUDID == m_adopted.expectedUDID;
    m_lostCameraUDID.reset();
    if (candidate->capabilities() & Camera::SupportsHEIF)
        candidate->setMediaPresentation(Camera::originalMediaPresentation);
    candidate->setDelegate(m_bridge);
    // A camera adopted again (after a reset, or from another phone) told its
    // completion once, to the delegate of that time: it is complete now.
    if (candidate->hasCompleteContentCatalog()) {
        MediaScanner *scanner = this;
        m_bridge->post([scanner, candidate] { scanner->handleCompleteCatalog(candidate); });
    } else if (replacesLostCamera && !m_cameraDeviceWaiter) {
        readReplacementCamera(candidate);
    }
    resumeWaiter(m_cameraDeviceWaiter);
}

// The phone's camera went while the phone stayed: a phone plugged in again
// faster than the browser lists its phones is first read through its old
// camera, whose removal comes later, or the browser meets the phone under a
// new handle. Or its camera came only after a scan stopped waiting for it.
// Unless a scan waits for a camera, none reads the one that follows, so
// its session is opened here and its catalogue comes as the first one's
// did; without this the phone stayed empty, and every page that waits for
// its catalogue waited for good.
void MediaScanner::readReplacementCamera(const Camera::CameraDevicePtr &camera)
{
    if (camera->hasOpenSession())
        return;
    camera->requestOpenSession([](const std::optional<DeviceError> &error) {
        if (error)
            qCInfo(lcMedia) << "camera session:" << describe(*error);
    });
}

QFuture<QList<MediaItem>> MediaScanner::startBrowsing(std::shared_ptr<Cancellation> cancellation)
{
    auto promise = std::make_shared<QPromise<QList<MediaItem>>>();
    promise->start();
    QFuture<QList<MediaItem>> future = promise->future();

    if (!m_browser->isBrowsing())
        m_browser->start();
    const QUuid token = QUuid::createUuid();
    const std::optional<QString> remembered = m_adopted.expectedUDID;
    m_scanToken = token;
    setIsScanning(true);
    m_scanStartedAt = m_clock.continuousMs();

    QPointer<MediaScanner> self(this);
    auto finish = [self, token, promise](const QList<MediaItem> &result) {
        if (self)
            self->finishScan(token);
        promise->addResult(result);
        promise->finish();
    };
    auto earlyEnd = [self, token, finish] {
        if (self && self->m_scanToken == token)
            self->m_catalog.clear();
        finish({});
    };

    waitForCameraDevice(scanCameraWaitMs, [=](bool found) {
        if (!self)
            return;
        // The scan stops waiting for the phone's camera, which may still
        // come: a phone slow to answer the camera's first handshake, or a
        // daemon that lists it late after a restart. That camera is read as
        // it comes, as one that replaces a lost camera is; without this it
        // was taken and never read, and the page stayed empty for good.
        if (!self->m_adopted.device && remembered && self->m_adopted.expectedUDID == remembered
            && self->m_scanToken == token && !Cancellation::raised(cancellation))
            self->m_lostCameraUDID = remembered;
        if (!found || self->m_adopted.expectedUDID != remembered || self->m_scanToken != token
            || Cancellation::raised(cancellation) || !self->m_adopted.device)
            return earlyEnd();
        const Camera::CameraDevicePtr camera = self->m_adopted.device;
        auto afterSession = [=] {
            if (!self)
                return;
            self->waitForContentCatalog(camera, scanCatalogWaitMs, [=] {
                if (!self)
                    return;
                if (self->m_adopted.device != camera || self->m_scanToken != token
                    || self->m_adopted.expectedUDID != remembered || Cancellation::raised(cancellation))
                    return finish({});
                self->m_catalog.publish(ScannerSupport::cameraItemsOf(camera));
                finish(self->m_catalog.items());
            });
        };
        if (camera->hasOpenSession())
            return afterSession();
        // A refused session is ignored: the catalogue wait decides.
        std::weak_ptr<ScannerBridge> bridge = self->m_bridge;
        camera->requestOpenSession([bridge, afterSession](const std::optional<DeviceError> &error) {
            if (error)
                qCInfo(lcMedia) << "camera session:" << describe(*error);
            if (const auto target = bridge.lock())
                target->post(afterSession);
        });
    });
    return future;
}

void MediaScanner::finishScan(const QUuid &token)
{
    if (m_scanToken != token)
        return;
    setIsScanning(false);
    m_scanToken.reset();
}

void MediaScanner::waitForCameraDevice(qint64 timeoutMs, std::function<void(bool)> done)
{
    if (m_adopted.device)
        return done(true);
    suspend(m_cameraDeviceWaiter, timeoutMs, [this, done] { done(m_adopted.device != nullptr); });
}

void MediaScanner::waitForContentCatalog(
    const Camera::CameraDevicePtr &camera, qint64 timeoutMs, std::function<void()> done)
{
    if (camera) {
        const auto files = camera->mediaFiles();
        // A roll with nothing in it is listed whole before the session's
        // answer comes back: its completion was told while no scan waited,
        // and a wait for it now lasted the whole bound, the page saying it
        // was loading all the while.
        if ((files && !files->isEmpty()) || camera->hasCompleteContentCatalog())
            return done();
    }
    suspend(m_readyWaiter, timeoutMs, std::move(done));
}

void MediaScanner::suspend(std::optional<ScanWaiter> &slot, qint64 timeoutMs, std::function<void()> continuation)
{
    const QUuid id = QUuid::createUuid();
    // A new waiter ends the one it replaces, as if its wait were over.
    resumeWaiter(slot);
    slot = ScanWaiter { id, std::move(continuation) };
    std::optional<ScanWaiter> MediaScanner::*member
        = &slot == &m_cameraDeviceWaiter ? &MediaScanner::m_cameraDeviceWaiter : &MediaScanner::m_readyWaiter;
    m_clock.wait(timeoutMs, this, [this, member, id] {
        std::optional<ScanWaiter> &current = this->*member;
        if (current && current->id == id)
            resumeWaiter(current);
    });
}

void MediaScanner::resumeWaiter(std::optional<ScanWaiter> &slot)
{
    if (!slot)
        return;
    auto continuation = std::move(slot->continuation);
    slot.reset();
    if (continuation)
        continuation();
}

void MediaScanner::handleAddedDevice(const Camera::CameraDevicePtr &camera)
{
    if (!camera || m_knownCameras.contains(camera))
        return;
    m_knownCameras.append(camera);
    attach();
}

void MediaScanner::handleRemovedDevice(const Camera::CameraDevicePtr &camera)
{
    m_knownCameras.removeAll(camera);
    if (!camera || camera != m_adopted.device)
        return;
    m_lostCameraUDID = m_adopted.expectedUDID;
    setGeneration(QUuid::createUuid());
    cancelDownloads();
    setCameraDevice(nullptr);
    // No camera, no catalogue: an empty list read as complete was taken for
    // a phone without photos until the next camera's listing ended.
    setCatalogComplete(false);
    m_catalog.clear();
    resumeWaiter(m_cameraDeviceWaiter);
    attach();
}

void MediaScanner::handleRestriction(const Camera::CameraDevicePtr &camera, bool restricted)
{
    if (camera && camera == m_adopted.device)
        setAccessRestricted(restricted);
}

void MediaScanner::handleListingError(const Camera::CameraDevicePtr &camera, const std::optional<DeviceError> &error)
{
    if (!camera || camera != m_adopted.device)
        return;
    setListingError(error);
    // The camera lists no more until its next check: a scan waiting for
    // the catalogue ends now with what was listed, rather than at its bound.
    if (error)
        resumeWaiter(m_readyWaiter);
}

void MediaScanner::reset()
{
    m_lostCameraUDID.reset();
    setGeneration(QUuid::createUuid());
    setExpectedUDID(std::nullopt);
    m_thumbnails->clear();
    cancelDownloads();
    if (m_adopted.device)
        m_adopted.device->cancelDelete();
    setCameraDevice(nullptr);
    m_catalog.clear();
    m_catalog.setCameraFiles({});
    setCatalogComplete(false);
    setIsScanning(false);
    m_scanToken.reset();
    resumeWaiter(m_cameraDeviceWaiter);
    resumeWaiter(m_readyWaiter);
}

void MediaScanner::renewCamera()
{
    const Camera::CameraDevicePtr camera = m_adopted.device;
    if (!camera)
        return;
    setGeneration(QUuid::createUuid());
    cancelDownloads();
    m_knownCameras.removeAll(camera);
    setCameraDevice(nullptr);
    setCatalogComplete(false);
    m_catalog.clear();
    m_catalog.setCameraFiles({});
    // The old camera's removal, told later, finds it no longer known; its
    // successor is adopted as it is added.
    if (!m_browser->renewDevice(camera)) {
        m_knownCameras.append(camera);
        attach();
    }
}

void MediaScanner::cancelDownloads()
{
    m_downloads->cancelAll();
}

void MediaScanner::cancelPreviewDownloads()
{
    m_previews->cancelDownloads();
}

} // namespace Qivo

#include "moc_MediaScanner.cpp"
