#include "Media/Library/CameraDownloadDelegate.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Library/ScannerBridge.h"

#include <QFileInfo>
#include <QPointer>

// Single camera-file downloads, shared by the export and the previews.
namespace Qivo {

void MediaScanner::downloadCameraFile(const Camera::CameraFilePtr &file, const Camera::CameraDevicePtr &device,
    const QString &destination, bool isPreview, std::shared_ptr<Cancellation> cancellation, DownloadDone done)
{
    const QString operation = QStringLiteral("download");
    if (Cancellation::raised(cancellation))
        return done(deviceError(DeviceError::Kind::Cancelled, operation));
    if (!file || !device || m_cameraDevice != device)
        return done(deviceError(DeviceError::Kind::NoDevice, operation));
    const QUuid id = QUuid::createUuid();
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    auto toMain = [bridge](std::function<void()> job) {
        if (const auto target = bridge.lock())
            target->post(std::move(job));
    };
    QPointer<MediaScanner> self(this);
    auto delegate = std::make_shared<CameraDownloadDelegate>(m_clock, toMain, isPreview, [toMain, self, id] {
        toMain([self, id] {
            if (self)
                self->endDownload(id);
        });
    });
    m_activeDownloads[id] = ActiveDownload { device, delegate, isPreview };
    Q_EMIT activeDownloadsChanged();

    const QFileInfo target(destination);
    Camera::DownloadOptions options;
    options.downloadsDirectory = target.path();
    options.saveAsFilename = target.fileName();
    options.overwrite = false;
    options.downloadSidecarFiles = false;
    device->requestDownloadFile(file, options, delegate);

    std::weak_ptr<CameraDownloadDelegate> watched = delegate;
    delegate->waitForCompletion(
        this, cancellation, [self, device, isPreview, cancellation, done, operation, watched](const auto &outcome) {
            if (!self)
                return done(deviceError(DeviceError::Kind::Cancelled, operation));
            if (!outcome) {
                if (Cancellation::raised(cancellation))
                    return done(deviceError(DeviceError::Kind::Cancelled, operation));
                if (self->m_cameraDevice != device)
                    return done(deviceError(DeviceError::Kind::NoDevice, operation));
                return done(std::nullopt);
            }
            // A download that ended here (a watchdog, a cancelled token)
            // may still run on the camera: it is stopped there too. One the
            // camera has ended is left alone: its worker may already be on
            // the next download, which a cancel would abandon. A failed
            // preview leaves a running export's download alone.
            const auto ended = watched.lock();
            if (!(ended && ended->cameraEnded()) && !(isPreview && self->hasExportDownloads()))
                device->cancelDownload();
            done(outcome);
        });
}

void MediaScanner::endDownload(const QUuid &id)
{
    if (m_activeDownloads.erase(id) > 0)
        Q_EMIT activeDownloadsChanged();
}

} // namespace Qivo
