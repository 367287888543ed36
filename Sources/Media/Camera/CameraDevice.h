// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/DeviceError.h"
#include "Media/Camera/CameraItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The camera-device interface the media scanner sees the phone through: a
// browser that reports phones on the cable as camera devices, and per device
// a session, its media catalogue with change events, downloads and
// deletions. Callbacks arrive on the layer's own threads, never on the
// caller's; a receiver hops to its own thread before touching its state.
namespace Qivo::Camera {

class CameraDevice;
using CameraDevicePtr = std::shared_ptr<CameraDevice>;

enum Capability : unsigned {
    SupportsHEIF = 1u << 0,
};

// Presentation of the catalogue: the phone's original files (HEIC stays HEIC).
inline constexpr int originalMediaPresentation = 2;

class CameraDeviceDelegate
{
public:
    virtual ~CameraDeviceDelegate() = default;

    virtual void didRemoveDevice(const CameraDevicePtr &) { }
    virtual void cameraDeviceDidEnableAccessRestriction(const CameraDevicePtr &) { }
    virtual void cameraDeviceDidRemoveAccessRestriction(const CameraDevicePtr &) { }
    virtual void didAddItems(const CameraDevicePtr &, const QList<CameraItemPtr> &) { }
    virtual void didRemoveItems(const CameraDevicePtr &, const QList<CameraItemPtr> &) { }
    virtual void deviceDidBecomeReadyWithCompleteContentCatalog(const CameraDevicePtr &) { }
    // A listing of the catalogue was cut short, with why: what it had
    // listed stays, and the next check lists again. None once a listing
    // after the cut got through.
    virtual void cameraDeviceDidChangeListingError(const CameraDevicePtr &, const std::optional<DeviceError> &) { }
};

struct DownloadOptions
{
    QString downloadsDirectory; // an existing local folder
    QString saveAsFilename; // a single name inside it
    bool overwrite = false; // only false is supported: a taken name fails the download
    bool downloadSidecarFiles = false;
};

class DownloadDelegate
{
public:
    virtual ~DownloadDelegate() = default;
    // Bytes of the file written so far; called per chunk.
    virtual void didReceiveDownloadProgress(const CameraFilePtr &file, qint64 downloadedBytes, qint64 maxBytes) = 0;
    // Exactly once per request: none on success, else why it failed
    // (Cancelled after cancelDownload).
    virtual void didDownloadFile(
        const CameraFilePtr &file, const std::optional<DeviceError> &error, const DownloadOptions &options)
        = 0;
};

// What a deletion did, by camera item.
struct DeleteResult
{
    QList<CameraItemPtr> deleted;
    QList<CameraItemPtr> failed;
};

class CameraDevice
{
public:
    virtual ~CameraDevice() = default;

    virtual std::optional<QString> serialNumberString() const = 0;
    // The phone is locked or does not trust this computer.
    virtual bool isAccessRestrictedAppleDevice() const = 0;
    virtual unsigned capabilities() const = 0;
    virtual void setMediaPresentation(int presentation) = 0;
    virtual void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) = 0;

    virtual bool hasOpenSession() const = 0;
    // Opens the session and starts reading the catalogue. The completion
    // runs once, on the layer's thread: none, or why no session opened
    // (NoDevice when the phone went away, Locked, NotTrusted, …).
    virtual void requestOpenSession(std::function<void(std::optional<DeviceError>)> completion) = 0;

    // The media files listed so far, in the camera's order; sidecars hang
    // off their files. None before a session was opened.
    virtual std::optional<QList<CameraItemPtr>> mediaFiles() const = 0;
    // The catalogue was listed whole once: its completion was told (to the
    // delegate of that moment), and later changes arrive as events.
    virtual bool hasCompleteContentCatalog() const { return false; }

    // JPEG data of the file's picture (a movie: its first frame), upright,
    // at most maxPixelSize on its longest side (0: defaultThumbnailSize).
    // Made from the file itself with ranged reads: its embedded EXIF or HEIF
    // thumbnail when that is as large as asked, else a scaled decode. The
    // completion runs once, on a layer thread: the data, or why none
    // (NoDevice when the phone went away, Failed for a file that does not
    // decode, ServiceUnavailable where the camera makes none).
    using ThumbnailCompletion
        = std::function<void(const std::optional<QByteArray> &data, const std::optional<DeviceError> &error)>;
    static constexpr int defaultThumbnailSize = 320;
    virtual void requestThumbnailData(const CameraFilePtr &file, int maxPixelSize, ThumbnailCompletion completion)
    {
        Q_UNUSED(file);
        Q_UNUSED(maxPixelSize);
        completion(std::nullopt, deviceError(DeviceError::Kind::ServiceUnavailable, QStringLiteral("thumbnail")));
    }

    // Copies the file's bytes into options' folder under the given name.
    // Never overwrites; the file's modification time becomes its capture date.
    virtual void requestDownloadFile(
        const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> delegate)
        = 0;
    // Stops every download of this device between two chunks; each ends
    // with Cancelled.
    virtual void cancelDownload() = 0;

    // Removes exactly these files, nothing outside /DCIM. `deleteFailed`
    // gets the refused files (when there are any), then `completion` runs
    // once with every file in one of the two lists, also when the phone
    // goes away meanwhile (the error then says why). Both on the layer's
    // thread.
    virtual void requestDeleteFiles(const QList<CameraFilePtr> &files,
        std::function<void(const QList<CameraItemPtr> &)> deleteFailed,
        std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion)
        = 0;
    // Files of a deletion in progress that were not sent yet are not sent.
    virtual void cancelDelete() = 0;
};

class DeviceBrowser;

class DeviceBrowserDelegate
{
public:
    virtual ~DeviceBrowserDelegate() = default;
    virtual void didAddDevice(DeviceBrowser &browser, const CameraDevicePtr &device, bool moreComing) = 0;
    virtual void didRemoveDevice(DeviceBrowser &browser, const CameraDevicePtr &device, bool moreGoing) = 0;
};

// Camera devices on a local connection.
inline constexpr unsigned cameraLocalMask = 0x101;

class DeviceBrowser
{
public:
    virtual ~DeviceBrowser() = default;
    virtual void setBrowsedDeviceTypeMask(unsigned mask) = 0;
    virtual void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) = 0;
    virtual bool isBrowsing() const = 0;
    virtual void start() = 0;
    // Drops the device and reports a fresh one of the same phone (with new
    // connections) while it stays attached: the device's removal, then its
    // successor's addition, through the delegate. False when the browser
    // cannot: the device stays as it is.
    virtual bool renewDevice(const CameraDevicePtr &device)
    {
        Q_UNUSED(device);
        return false;
    }
};

} // namespace Qivo::Camera
