// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A camera and a device browser played by the test, and the scanner between
// them under the test's own clock.
#include "Eventually.h"
#include "Media/Library/CameraDownloadDelegate.h"
#include "Media/Library/MediaExportStore.h"
#include "Media/Library/MediaScanner.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace ScannerRules {

using namespace Qivo;
using namespace Qivo::Camera;

class FakeCamera final : public CameraDevice
{
public:
    explicit FakeCamera(std::optional<QString> serial, bool restricted = false)
        : serial(std::move(serial))
        , restricted(restricted)
    {
    }
    std::optional<QString> serialNumberString() const override { return serial; }
    bool isAccessRestrictedAppleDevice() const override { return restricted; }
    unsigned capabilities() const override { return SupportsHEIF; }
    void setMediaPresentation(int value) override { presentation = value; }
    void setDelegate(std::weak_ptr<CameraDeviceDelegate> value) override { delegate = value; }
    bool hasOpenSession() const override { return sessionOpen; }
    // The completion is kept, not called, so the session's answer is up to the test. A second
    // request replaces the first one's completion.
    void requestOpenSession(std::function<void(std::optional<DeviceError>)> completion) override
    {
        sessionCompletion = std::move(completion);
    }
    std::optional<QList<CameraItemPtr>> mediaFiles() const override { return files; }
    bool hasCompleteContentCatalog() const override { return complete; }
    void requestDownloadFile(
        const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> d) override
    {
        // Recorded before any answer is given, so a test can look at the request even when the end
        // is reported within this same call. With neither `write` nor `completeAtOnce` set, the
        // request stays open until the test uses the stored delegate.
        downloads.append({ file, options, d });
        // `write` takes precedence over `completeAtOnce`. Without an error it leaves a file of the
        // announced size, 10 bytes for a default `cameraFile`, under the requested name; the copy
        // is closed before the delegate hears of it.
        if (write) {
            // Plays the phone's copy into the destination; `write` decides each outcome.
            const std::optional<DeviceError> error = write(file, options);
            if (!error) {
                QFile copy(options.downloadsDirectory + u'/' + options.saveAsFilename);
                if (copy.open(QIODevice::WriteOnly))
                    copy.write(QByteArray(qsizetype(file->fileSize()), 'x'));
            }
            d->didDownloadFile(file, error, options);
        } else if (completeAtOnce) {
            d->didDownloadFile(file, std::nullopt, options);
        }
    }
    // Only counts. An open download is not ended by this, so a test that wants the camera's
    // closing report has to send it itself.
    void cancelDownload() override { ++cancelDownloads; }
    void requestDeleteFiles(const QList<CameraFilePtr> &files, std::function<void(const QList<CameraItemPtr> &)> failed,
        std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion) override
    {
        deleteRequests.append({ files, std::move(failed), std::move(completion) });
    }
    void cancelDelete() override { ++cancelDeletes; }
    // The requests a test never answered hold the scanner's completions,
    // which hold this camera: let go of them when the test ends.
    void forgetRequests()
    {
        sessionCompletion = {};
        deleteRequests.clear();
        thumbnailRequests.clear();
        downloads.clear();
    }
    void requestThumbnailData(const CameraFilePtr &file, int maxPixelSize, ThumbnailCompletion completion) override
    {
        thumbnailRequests.append({ file, maxPixelSize, std::move(completion) });
    }

    struct ThumbnailRequest
    {
        CameraFilePtr file;
        int maxPixelSize = 0;
        ThumbnailCompletion completion;
    };
    QList<ThumbnailRequest> thumbnailRequests;

    // One deletion waiting for its answer. The test plays the phone by calling `failed` for
    // refused files and then `completion` for the end.
    struct DeleteRequest
    {
        QList<CameraFilePtr> files;
        std::function<void(const QList<CameraItemPtr> &)> failed;
        std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion;
    };
    QList<DeleteRequest> deleteRequests;

    // Holds the delegate strongly, so a test can still deliver a report after the scanner has
    // given up on the download.
    struct Download
    {
        CameraFilePtr file;
        DownloadOptions options;
        std::shared_ptr<DownloadDelegate> delegate;
    };

    std::optional<QString> serial;
    bool restricted;
    int presentation = 0;
    std::weak_ptr<CameraDeviceDelegate> delegate;
    // Open from the start, so a test about opening a session has to set this to false first.
    bool sessionOpen = true;
    bool complete = false; // the catalogue was listed whole and told
    std::function<void(std::optional<DeviceError>)> sessionCompletion;
    // Empty optional and empty list are different answers. A camera from `adopt` always has a
    // list, even when no files are given.
    std::optional<QList<CameraItemPtr>> files;
    QList<Download> downloads;
    bool completeAtOnce = false;
    std::function<std::optional<DeviceError>(const CameraFilePtr &, const DownloadOptions &)> write;
    int cancelDownloads = 0;
    int cancelDeletes = 0;
};

class FakeBrowser final : public DeviceBrowser
{
public:
    void setBrowsedDeviceTypeMask(unsigned value) override { mask = value; }
    void setDelegate(std::weak_ptr<DeviceBrowserDelegate> value) override { delegate = value; }
    bool isBrowsing() const override { return browsing; }
    void start() override { browsing = true; }

    // The browser keeps no list of cameras: it only passes the event on. A camera added while no
    // delegate is set is never announced later.
    void add(const CameraDevicePtr &camera)
    {
        if (auto d = delegate.lock())
            d->didAddDevice(*this, camera, false);
    }
    void remove(const CameraDevicePtr &camera)
    {
        if (auto d = delegate.lock())
            d->didRemoveDevice(*this, camera, false);
    }

    unsigned mask = 0;
    bool browsing = false;
    std::weak_ptr<DeviceBrowserDelegate> delegate;
};

inline const QString udid = QStringLiteral("00008130-001A2B3C4D5E6F70");

// Builds a file under DCIM/100APPLE, so its name alone sets it apart: IMG_0001.JPG gets the id
// /DCIM/100APPLE/IMG_0001.JPG. The date is the same fixed one unless given, which keeps results
// independent of the day of the run. A group is also set as the originating asset, which is how
// the tests make a pair.
inline std::shared_ptr<CameraFile> cameraFile(const QString &name, qint64 size = 10, std::optional<QString> group = {},
    std::optional<QDateTime> date = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc()))
{
    // Made once and shared by all files of the process, so files from separate calls have the same
    // parent folder object.
    static const auto dcim = [] {
        auto top = std::make_shared<CameraFolder>();
        top->setName(QStringLiteral("DCIM"));
        auto folder = std::make_shared<CameraFolder>();
        folder->setName(QStringLiteral("100APPLE"));
        folder->setParentFolder(top);
        return folder;
    }();
    auto file = std::make_shared<CameraFile>();
    file->setName(name);
    file->setParentFolder(dcim);
    file->setFileSize(size);
    file->setCreationDate(date);
    file->setGroupUUID(group);
    file->setOriginatingAssetID(group);
    return file;
}

class MediaScannerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The scanner gets the browser through a function and works on the test's clock, so its
        // time moves only when a test advances it.
        scanner = std::make_unique<MediaScanner>(clock, [this] { return browser; });
        // No test of the process reads what another one stored.
        scanner->setThumbnailCache({});
    }

    void TearDown() override
    {
        // The scanner goes first, then the requests left on the cameras. The weak pointers do not
        // prolong a camera's life: the ones that still lock are held by something else, such as an
        // unanswered completion or a member of the test class.
        scanner.reset();
        for (const std::weak_ptr<FakeCamera> &each : adopted) {
            if (const auto camera = each.lock())
                camera->forgetRequests();
        }
    }

    // Several passes, because an event being handled can queue another one. It does not wait for
    // worker threads; a test that depends on those has to poll for the end.
    void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Files and expected serial are set before the camera is announced, since the scanner may act
    // on both as soon as it hears of it. Behaviour such as `write` can be set on the returned
    // camera before anything is requested.
    std::shared_ptr<FakeCamera> adopt(QList<CameraItemPtr> files = {})
    {
        auto camera = std::make_shared<FakeCamera>(udid);
        adopted.push_back(camera);
        camera->files = std::move(files);
        scanner->setExpectedUDID(udid);
        browser->add(camera);
        drain();
        EXPECT_EQ(scanner->cameraDevice(), camera);
        return camera;
    }

    // Sends the event with an empty list, so it carries no files itself; nothing happens when the
    // camera has no delegate.
    void tellAdded(const std::shared_ptr<FakeCamera> &camera)
    {
        if (auto d = camera->delegate.lock())
            d->didAddItems(camera, {});
    }

    // Declared before the scanner, as is the browser, so both are destroyed after it.
    ManualClock clock;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::unique_ptr<MediaScanner> scanner;
    std::vector<std::weak_ptr<FakeCamera>> adopted;
};

} // namespace ScannerRules
