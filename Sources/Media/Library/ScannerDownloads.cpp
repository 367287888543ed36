// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Library/ScannerDownloads.h"

#include "Media/Library/CameraDownloadDelegate.h"
#include "Media/Library/ScannerBridge.h"

#include <QFileInfo>
#include <QPointer>

namespace Qivo {

// Runs camera file downloads for the adopted device and keeps a table of those under way. A
// download is entered in the table under a fresh id, requested from the device with a delegate,
// and answered through its done callback. The delegate's finish handler posts the removal of the
// entry through the scanner's bridge, and the cancel methods walk the same table. Exports take
// precedence over previews, because a device's cancel names no file and could stop an export.
ScannerDownloads::ScannerDownloads(
    Clock &clock, const AdoptedCamera &adopted, std::weak_ptr<ScannerBridge> bridge, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_adopted(adopted)
    , m_bridge(std::move(bridge))
{
}

// A raised token or a device other than the adopted one is answered through done at once, before
// anything is registered or requested.
void ScannerDownloads::download(const Camera::CameraFilePtr &file, const Camera::CameraDevicePtr &device,
    const QString &destination, bool isPreview, std::shared_ptr<Cancellation> cancellation, DownloadDone done)
{
    const QString operation = QStringLiteral("download");
    if (Cancellation::raised(cancellation))
        return done(deviceError(DeviceError::Kind::Cancelled, operation));
    if (!file || !device || m_adopted.device != device)
        return done(deviceError(DeviceError::Kind::NoDevice, operation));
    const QUuid id = QUuid::createUuid();
    std::weak_ptr<ScannerBridge> bridge = m_bridge;
    auto toMain = [bridge](std::function<void()> job) {
        if (const auto target = bridge.lock())
            target->post(std::move(job));
    };
    // The callbacks below can outlive this object; the pointer then reads null, and the waiting
    // caller is told Cancelled.
    QPointer<ScannerDownloads> self(this);
    auto delegate = std::make_shared<CameraDownloadDelegate>(m_clock, toMain, isPreview, [toMain, self, id] {
        toMain([self, id] {
            if (self)
                self->end(id);
        });
    });
    m_active[id] = ActiveDownload { device, delegate, isPreview };

    // The destination is split for the camera layer: "/tmp/a/IMG_1.JPG" gives the directory
    // "/tmp/a" and the name "IMG_1.JPG".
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
            // With no outcome, a raised token wins over a changed device; when neither holds, the
            // empty outcome is passed on.
            if (!outcome) {
                if (Cancellation::raised(cancellation))
                    return done(deviceError(DeviceError::Kind::Cancelled, operation));
                if (self->m_adopted.device != device)
                    return done(deviceError(DeviceError::Kind::NoDevice, operation));
                return done(std::nullopt);
            }
            // A download that ended here (a watchdog, a cancelled token)
            // may still run on the camera: it is stopped there too. One the
            // camera has ended is left alone: its worker may already be on
            // the next download, which a cancel would abandon. A failed
            // preview leaves a running export's download alone.
            const auto ended = watched.lock();
            // A delegate already destroyed counts as not ended by the camera, so the device is
            // still told to cancel, unless this is a preview beside an export.
            if (!(ended && ended->cameraEnded()) && !(isPreview && self->hasExportDownloads()))
                device->cancelDownload();
            done(outcome);
        });
}

// Runs as a queued job, so a delegate finishing inside a cancel loop does not erase entries under
// the iteration.
void ScannerDownloads::end(const QUuid &id)
{
    m_active.erase(id);
}

void ScannerDownloads::cancelAll()
{
    for (const auto &[id, download] : m_active) {
        download.device->cancelDownload();
        download.delegate->cancel();
    }
}

void ScannerDownloads::cancelPreviews()
{
    // With one export and two previews active, both preview delegates are cancelled but the device
    // is not.
    const bool exporting = hasExportDownloads();
    for (const auto &[id, download] : m_active) {
        if (!download.isPreview)
            continue;
        if (!exporting)
            download.device->cancelDownload();
        download.delegate->cancel();
    }
}

bool ScannerDownloads::hasExportDownloads() const
{
    for (const auto &[id, download] : m_active)
        if (!download.isPreview)
            return true;
    return false;
}

} // namespace Qivo

#include "moc_ScannerDownloads.cpp"
