// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Camera/CameraDevice.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace Qivo {

class MediaScanner;

// Receives the camera layer's callbacks on its threads and hands each to
// the scanner's thread as one job. Computes only from its arguments; once
// the scanner is gone (detach) nothing more is posted.
class ScannerBridge final : public Camera::CameraDeviceDelegate, public Camera::DeviceBrowserDelegate
{
public:
    ScannerBridge(QObject *receiver, MediaScanner *scanner)
        : m_receiver(receiver)
        , m_scanner(scanner)
    {
    }

    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_receiver = nullptr;
    }

    // Runs `job` on the scanner's thread, later, unless the scanner is gone by then.
    template <typename Job> void post(Job &&job)
    {
        std::lock_guard lock(m_mutex);
        if (m_receiver)
            QMetaObject::invokeMethod(m_receiver, std::forward<Job>(job), Qt::QueuedConnection);
    }

    void didAddDevice(Camera::DeviceBrowser &, const Camera::CameraDevicePtr &device, bool) override;
    void didRemoveDevice(Camera::DeviceBrowser &, const Camera::CameraDevicePtr &device, bool) override;
    void didRemoveDevice(const Camera::CameraDevicePtr &device) override;
    void cameraDeviceDidEnableAccessRestriction(const Camera::CameraDevicePtr &device) override;
    void cameraDeviceDidRemoveAccessRestriction(const Camera::CameraDevicePtr &device) override;
    void didAddItems(const Camera::CameraDevicePtr &device, const QList<Camera::CameraItemPtr> &items) override;
    void didRemoveItems(const Camera::CameraDevicePtr &device, const QList<Camera::CameraItemPtr> &items) override;
    void deviceDidBecomeReadyWithCompleteContentCatalog(const Camera::CameraDevicePtr &device) override;
    void cameraDeviceDidChangeListingError(
        const Camera::CameraDevicePtr &device, const std::optional<DeviceError> &error) override;

private:
    std::mutex m_mutex;
    QObject *m_receiver;
    MediaScanner *const m_scanner; // used only in jobs, which run while it lives
};

} // namespace Qivo
