// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Library/AdoptedCamera.h"
#include "Media/Library/Cancellation.h"
#include "Platform/Time/Clock.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Qivo {

class CameraDownloadDelegate;
class ScannerBridge;

// One camera download in flight, for an export or a preview.
struct ActiveDownload
{
    Camera::CameraDevicePtr device;
    std::shared_ptr<CameraDownloadDelegate> delegate;
    bool isPreview = false;
};

// Single camera-file downloads of the adopted camera, shared by the export
// and the previews, and their cancellation. Main thread only; the camera's
// callbacks come back through the scanner's bridge.
class ScannerDownloads : public QObject
{
    Q_OBJECT

public:
    ScannerDownloads(
        Clock &clock, const AdoptedCamera &adopted, std::weak_ptr<ScannerBridge> bridge, QObject *parent = nullptr);

    // Copies one camera file to `destination` (a full local path whose name
    // is free). `done` gets none only when the file arrived, the same camera
    // is still adopted and the caller was not cancelled; else the cause: the
    // camera's own error (NoSpace and PermissionDenied of this computer,
    // NotFound for a file gone from the phone, Locked, NoDevice, …), Timeout
    // when no new bytes came for 120 s, Cancelled, NoDevice when the camera
    // is no longer the adopted one.
    using DownloadDone = std::function<void(const std::optional<DeviceError> &)>;
    void download(const Camera::CameraFilePtr &file, const Camera::CameraDevicePtr &device, const QString &destination,
        bool isPreview, std::shared_ptr<Cancellation> cancellation, DownloadDone done);

    // Ends every download under way (each with Cancelled).
    void cancelAll();
    // Ends the previews' downloads; the camera's queue is cancelled too only
    // while no export downloads.
    void cancelPreviews();
    bool hasExportDownloads() const;
    const std::map<QUuid, ActiveDownload> &active() const { return m_active; }

private:
    void end(const QUuid &id);

    Clock &m_clock;
    const AdoptedCamera &m_adopted;
    std::weak_ptr<ScannerBridge> m_bridge;
    std::map<QUuid, ActiveDownload> m_active;
};

} // namespace Qivo
