// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/FileConduitCopier.h"
#include "Media/Camera/CameraDevice.h"

#include <chrono>
#include <memory>

namespace Qivo::Camera {

struct PhoneCameraOptions
{
    // How often the camera looks for new and removed files (the folders'
    // st_mtime) and, while the phone is locked or untrusted, whether access
    // came back. Zero: only when pollNow() asks.
    std::chrono::milliseconds pollInterval { 2000 };
    // A download larger than this reads over a second connection as well
    // (the file conduit's threshold; tests lower it).
    qint64 secondConnectionAbove = FileConduit::secondConnectionAbove;
    // Where each phone's catalogue is kept between connections, so that a
    // later listing asks only about the folders that moved (KeptCatalogue.h).
    // Empty: none is kept, every first listing is cold.
    QString catalogueFolder {};
};

// A phone on the cable as a camera device: its /DCIM folders over AFC.
//
// Threads: one for the session, the catalogue and the change checks, one for
// downloads (its own AFC connection, so a long copy never holds up the
// catalogue), and up to eight for thumbnails, each with its own connection. Each keeps its connection open and reopens
// it after a failure. Every request is bounded by the device library's receive timeout, and an unplugged phone fails
// its requests at once.
class PhoneCamera final : public CameraDevice, public std::enable_shared_from_this<PhoneCamera>
{
public:
    // The camera starts probing the phone (trust, lock) at once; `ready`
    // runs on the camera's thread when the first probe has answered.
    static std::shared_ptr<PhoneCamera> create(
        const QString &udid, PhoneCameraOptions options, std::function<void()> ready = {});
    ~PhoneCamera() override;

    // The phone went away: connections close, pending and later requests
    // end with NoDevice. Tells the delegate didRemoveDevice once.
    void shutDown();
    bool isGone() const;
    // Runs one round of change checks on the camera's thread now.
    void pollNow();

    std::optional<QString> serialNumberString() const override;
    bool isAccessRestrictedAppleDevice() const override;
    unsigned capabilities() const override;
    void setMediaPresentation(int presentation) override;
    void setDelegate(std::weak_ptr<CameraDeviceDelegate> delegate) override;
    bool hasOpenSession() const override;
    void requestOpenSession(std::function<void(std::optional<DeviceError>)> completion) override;
    std::optional<QList<CameraItemPtr>> mediaFiles() const override;
    bool hasCompleteContentCatalog() const override;
    void requestThumbnailData(const CameraFilePtr &file, int maxPixelSize, ThumbnailCompletion completion) override;
    void requestDownloadFile(
        const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> delegate) override;
    void cancelDownload() override;
    void requestDeleteFiles(const QList<CameraFilePtr> &files,
        std::function<void(const QList<CameraItemPtr> &)> deleteFailed,
        std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion) override;
    void cancelDelete() override;

    struct State;

private:
    PhoneCamera() = default;
    std::shared_ptr<State> m_state;
};

// Reports every phone on the cable (not the network) as a PhoneCamera, from
// the usbmuxd attach and detach events; a detached phone's camera is shut
// down before its removal is reported.
class PhoneBrowser final : public DeviceBrowser, public std::enable_shared_from_this<PhoneBrowser>
{
public:
    static std::shared_ptr<PhoneBrowser> create(PhoneCameraOptions options = {});
    ~PhoneBrowser() override;

    void setBrowsedDeviceTypeMask(unsigned mask) override;
    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate) override;
    bool isBrowsing() const override;
    void start() override;
    bool renewDevice(const CameraDevicePtr &device) override;

    struct State;

private:
    PhoneBrowser() = default;
    std::shared_ptr<State> m_state;
};

} // namespace Qivo::Camera
