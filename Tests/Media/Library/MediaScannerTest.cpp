// The scanner's own rules against a camera played by the test: adoption,
// waits, coalescing, the catalogue's merges and the download delegate's one
// outcome, each step under the test's control and its clock.
#include "Media/Library/MediaScanner.h"
#include "Eventually.h"
#include "Media/Library/CameraDownloadDelegate.h"
#include "Media/Library/MediaExportStore.h"
#include "Platform/Text/Localized.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::Camera;

namespace {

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
    void requestOpenSession(std::function<void(std::optional<DeviceError>)> completion) override
    {
        sessionCompletion = std::move(completion);
    }
    std::optional<QList<CameraItemPtr>> mediaFiles() const override { return files; }
    void requestDownloadFile(
        const CameraFilePtr &file, const DownloadOptions &options, std::shared_ptr<DownloadDelegate> d) override
    {
        downloads.append({ file, options, d });
        if (write) {
            // Plays the phone's copy into the destination; `write` decides each outcome.
            const std::optional<DeviceError> error = write(file, options);
            if (!error) {
                QFile copy(options.downloadsDirectory + u'/' + options.saveAsFilename);
                if (copy.open(QIODevice::WriteOnly))
                    copy.write(QByteArray(qsizetype(file->fileSize), 'x'));
            }
            d->didDownloadFile(file, error, options);
        } else if (completeAtOnce) {
            d->didDownloadFile(file, std::nullopt, options);
        }
    }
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

    struct DeleteRequest
    {
        QList<CameraFilePtr> files;
        std::function<void(const QList<CameraItemPtr> &)> failed;
        std::function<void(const DeleteResult &, const std::optional<DeviceError> &)> completion;
    };
    QList<DeleteRequest> deleteRequests;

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
    bool sessionOpen = true;
    std::function<void(std::optional<DeviceError>)> sessionCompletion;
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

const QString udid = QStringLiteral("00008130-001A2B3C4D5E6F70");

std::shared_ptr<CameraFile> cameraFile(const QString &name, qint64 size = 10, std::optional<QString> group = {},
    std::optional<QDateTime> date = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc()))
{
    static const auto dcim = [] {
        auto top = std::make_shared<CameraItem>();
        top->name = QStringLiteral("DCIM");
        auto folder = std::make_shared<CameraItem>();
        folder->name = QStringLiteral("100APPLE");
        folder->parentFolder = top;
        return folder;
    }();
    auto file = std::make_shared<CameraFile>();
    file->name = name;
    file->parentFolder = dcim;
    file->fileSize = size;
    file->creationDate = date;
    file->groupUUID = group;
    file->originatingAssetID = group;
    return file;
}

class MediaScannerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        scanner = std::make_unique<MediaScanner>(clock, [this] { return browser; });
    }

    void TearDown() override
    {
        scanner.reset();
        for (const std::weak_ptr<FakeCamera> &each : adopted) {
            if (const auto camera = each.lock())
                camera->forgetRequests();
        }
    }

    void drain()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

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

    void tellAdded(const std::shared_ptr<FakeCamera> &camera)
    {
        if (auto d = camera->delegate.lock())
            d->didAddItems(camera, {});
    }

    ManualClock clock;
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::unique_ptr<MediaScanner> scanner;
    std::vector<std::weak_ptr<FakeCamera>> adopted;
};

} // namespace

TEST_F(MediaScannerTest, AdoptsTheCameraOfTheExpectedPhoneOnce)
{
    EXPECT_EQ(browser->mask, 0x101u);
    const struct
    {
        const char *name;
        QString serial;
    } spellings[] = {
        { "as listed", udid },
        { "without dash", QStringLiteral("00008130001A2B3C4D5E6F70") },
        { "lower case", udid.toLower() },
    };
    for (const auto &s : spellings) {
        SCOPED_TRACE(s.name);
        scanner->reset();
        auto camera = std::make_shared<FakeCamera>(s.serial);
        browser->add(camera);
        drain();
        scanner->setExpectedUDID(udid);
        scanner->attach();
        EXPECT_EQ(scanner->cameraDevice(), camera);
        EXPECT_EQ(camera->presentation, originalMediaPresentation);
        EXPECT_FALSE(camera->delegate.expired());
        const QUuid generation = scanner->generation();
        const qint64 revision = scanner->catalogRevision();
        scanner->attach();
        EXPECT_EQ(scanner->generation(), generation);
        EXPECT_EQ(scanner->catalogRevision(), revision);
        browser->remove(camera);
        drain();
    }
}

TEST_F(MediaScannerTest, AnotherPhoneDropsTheCameraAndItsState)
{
    auto camera = std::make_shared<FakeCamera>(udid, true);
    camera->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
    scanner->setExpectedUDID(udid);
    browser->add(camera);
    browser->add(camera); // reported twice: held once
    drain();
    EXPECT_EQ(scanner->knownCameras().size(), 1);
    EXPECT_TRUE(scanner->isAccessRestricted());
    scanner->publishCatalog({ cameraFile(QStringLiteral("IMG_0001.JPG")) });
    const QUuid generation = scanner->generation();
    scanner->setExpectedUDID(QStringLiteral("other"));
    scanner->attach();
    EXPECT_FALSE(scanner->cameraDevice());
    EXPECT_TRUE(scanner->items().isEmpty());
    EXPECT_FALSE(scanner->isAccessRestricted());
    EXPECT_NE(scanner->generation(), generation);
}

TEST_F(MediaScannerTest, AWaiterReplacedEndsAtOnceAndATimeoutResumesOnce)
{
    int firstCalls = 0;
    int secondCalls = 0;
    bool firstFound = true;
    scanner->waitForCameraDevice(8000, [&](bool found) {
        ++firstCalls;
        firstFound = found;
    });
    scanner->waitForCameraDevice(8000, [&](bool) { ++secondCalls; });
    EXPECT_EQ(firstCalls, 1);
    EXPECT_FALSE(firstFound);
    EXPECT_EQ(secondCalls, 0);
    clock.advance(8000);
    EXPECT_EQ(secondCalls, 1);
    clock.advance(8000);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_FALSE(scanner->hasCameraDeviceWaiter());
}

TEST_F(MediaScannerTest, ACameraRemovedDuringTheCatalogueWaitEndsTheScanEmpty)
{
    auto camera = adopt();
    camera->sessionOpen = false;
    auto scanning = scanner->startBrowsing();
    ASSERT_TRUE(camera->sessionCompletion);
    // A refused session is ignored: the scan waits for the catalogue.
    camera->sessionCompletion(deviceError(DeviceError::Kind::NoDevice, QStringLiteral("open")));
    drain();
    ASSERT_TRUE(scanner->hasReadyWaiter());
    browser->remove(camera);
    drain();
    EXPECT_FALSE(scanning.isFinished());
    clock.advance(MediaScanner::scanCatalogWaitMs);
    drain();
    ASSERT_TRUE(scanning.isFinished());
    EXPECT_TRUE(scanning.result().isEmpty());
    EXPECT_FALSE(scanner->isScanning());
}

// The phone's camera goes while the phone stays expected (plugged in again
// before the browser listed it gone, or met under a new handle): no scan
// waits for the camera that follows, so the scanner opens its session and
// its catalogue comes. A camera adopted for a phone asked anew, or for
// another phone, is left to the scan that asks for it.
TEST_F(MediaScannerTest, ACameraThatTakesARemovedOnesPlaceIsRead)
{
    const struct
    {
        const char *name;
        std::function<void()> between;
        bool opened;
    } cases[] = {
        { "the same phone stays expected", [] {}, true },
        { "the phone was asked for anew",
            [this] {
                scanner->reset();
                scanner->setExpectedUDID(udid);
            },
            false },
        { "another phone is expected", [this] { scanner->setExpectedUDID(QStringLiteral("other")); }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scanner->reset();
        const auto first = adopt({ cameraFile(QStringLiteral("IMG_0001.JPG")) });
        browser->remove(first);
        drain();
        c.between();
        auto next = std::make_shared<FakeCamera>(scanner->expectedUDID());
        next->sessionOpen = false;
        browser->add(next);
        drain();
        ASSERT_EQ(scanner->cameraDevice(), next);
        EXPECT_EQ(bool(next->sessionCompletion), c.opened);
        if (c.opened) {
            next->sessionOpen = true;
            next->sessionCompletion(std::nullopt);
            next->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
            next->delegate.lock()->deviceDidBecomeReadyWithCompleteContentCatalog(next);
            drain();
            EXPECT_TRUE(scanner->isCatalogComplete());
            EXPECT_EQ(scanner->items().size(), 1);
        }
        browser->remove(next);
        drain();
    }
}

TEST_F(MediaScannerTest, AdditionsArePublishedOnceAfterAQuietPeriod)
{
    auto camera = adopt();
    camera->files = QList<CameraItemPtr> { cameraFile(QStringLiteral("IMG_0001.JPG")) };
    const qint64 revision = scanner->catalogRevision();
    for (int i = 0; i < 10; ++i)
        tellAdded(camera);
    drain();
    EXPECT_TRUE(scanner->isPublishScheduled());
    clock.advance(MediaScanner::publishDelayMs - 1);
    EXPECT_EQ(scanner->catalogRevision(), revision);
    clock.advance(1);
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    EXPECT_EQ(scanner->items().size(), 1);
    EXPECT_FALSE(scanner->isPublishScheduled());
}

TEST_F(MediaScannerTest, RepublishingKeepsThumbnailsOfUnchangedSources)
{
    adopt();
    const auto still = cameraFile(QStringLiteral("IMG_0001.HEIC"), 10, QStringLiteral("g"));
    const auto movie = cameraFile(QStringLiteral("IMG_0001.MOV"), 20, QStringLiteral("g"));
    const auto other = cameraFile(QStringLiteral("IMG_0002.JPG"), 30);
    scanner->publishCatalog({ still, movie, other });
    ASSERT_EQ(scanner->items().size(), 2);
    EXPECT_TRUE(scanner->catalog().cameraFilesByID().contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.MOV")));
    QList<MediaItem> withThumbnails = scanner->items();
    for (MediaItem &item : withThumbnails) {
        item.thumbnailData = QByteArray("jpeg");
        item.pixelWidth = 7;
    }
    scanner->setItems(withThumbnails);
    const qint64 revision = scanner->catalogRevision();
    scanner->publishCatalog({ still, movie, cameraFile(QStringLiteral("IMG_0002.JPG"), 31) });
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    ASSERT_EQ(scanner->items().size(), 2);
    EXPECT_EQ(scanner->items()[0].thumbnailData, QByteArray("jpeg"));
    EXPECT_EQ(scanner->items()[0].pixelWidth, 7);
    EXPECT_FALSE(scanner->items()[1].thumbnailData);
    EXPECT_EQ(scanner->items()[1].pixelWidth, 0);
}

// The camera's completion and the scan's end both publish what the last
// burst already did: the same files again are no new revision, while any
// other list, or the same one after the items changed, is published anew.
TEST_F(MediaScannerTest, TheSameFilesPublishedAgainAreNoChange)
{
    adopt();
    const auto first = cameraFile(QStringLiteral("IMG_0001.JPG"), 10);
    const auto second = cameraFile(QStringLiteral("IMG_0002.JPG"), 20);
    scanner->publishCatalog({ first, second });
    qint64 revision = scanner->catalogRevision();
    QSignalSpy itemsChanged(scanner.get(), &MediaScanner::itemsChanged);
    scanner->publishCatalog({ first, second });
    EXPECT_EQ(scanner->catalogRevision(), revision);
    EXPECT_EQ(itemsChanged.count(), 0);
    ASSERT_EQ(scanner->items().size(), 2);

    scanner->publishCatalog({ second, first });
    EXPECT_EQ(scanner->catalogRevision(), ++revision) << "another order is another list";
    scanner->publishCatalog({ second, cameraFile(QStringLiteral("IMG_0001.JPG"), 10) });
    EXPECT_EQ(scanner->catalogRevision(), ++revision) << "an equal file made again is another file";
    scanner->setItems({});
    revision = scanner->catalogRevision();
    scanner->publishCatalog({ first, second });
    EXPECT_EQ(scanner->catalogRevision(), revision + 1) << "the items changed since";
    EXPECT_EQ(scanner->items().size(), 2);
}

TEST_F(MediaScannerTest, LookupsSeeTheFirstOfARepeatedIdAndRemovalsAreImmediate)
{
    adopt();
    scanner->publishCatalog({ cameraFile(QStringLiteral("IMG_0001.JPG"), 1),
        cameraFile(QStringLiteral("IMG_0001.JPG"), 2), cameraFile(QStringLiteral("IMG_0002.JPG"), 3) });
    EXPECT_EQ(scanner->items().size(), 3);
    EXPECT_EQ(scanner->itemWithID(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"))->size, 1);
    EXPECT_FALSE(scanner->itemWithID(QStringLiteral("/nope")));
    const qint64 revision = scanner->catalogRevision();
    scanner->removeItems({ QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"), QStringLiteral("/not/held") });
    EXPECT_EQ(scanner->items().size(), 1);
    EXPECT_EQ(scanner->catalogRevision(), revision + 1);
    EXPECT_FALSE(scanner->catalog().cameraFilesByID().contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")));
}

TEST_F(MediaScannerTest, WarmUpTakesTheNewestFirstAndUndatedLast)
{
    QList<MediaItem> items;
    for (int i = 0; i < 25; ++i) {
        MediaItem item;
        item.id = QString::number(i);
        if (i % 5 != 0)
            item.date = QDateTime::fromSecsSinceEpoch(1000 + i * 10, QTimeZone::utc());
        items.append(item);
    }
    const QStringList ids = ScannerCatalog::newestIDs(items, 40);
    ASSERT_EQ(ids.size(), 25);
    EXPECT_EQ(ids.first(), QStringLiteral("24"));
    EXPECT_EQ(ids.mid(20),
        (QStringList { QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"),
            QStringLiteral("20") }));
    EXPECT_EQ(ScannerCatalog::newestIDs(items, 3).size(), 3);
}

// ---- downloads ----

class DownloadTest : public MediaScannerTest
{
public:
    struct Call
    {
        bool done = false;
        bool ok = false;
        std::optional<DeviceError> error;
    };

    std::shared_ptr<Call> download(
        const std::shared_ptr<FakeCamera> &camera, bool preview = false, std::shared_ptr<Cancellation> token = {})
    {
        auto call = std::make_shared<Call>();
        scanner->downloads().download(cameraFile(QStringLiteral("IMG_0001.JPG")), camera,
            QStringLiteral("/tmp/somewhere/IMG_0001.JPG"), preview, token, [call](const std::optional<DeviceError> &e) {
                call->done = true;
                call->ok = !e;
                call->error = e;
            });
        return call;
    }

    static void progress(const FakeCamera::Download &d, qint64 bytes)
    {
        d.delegate->didReceiveDownloadProgress(d.file, bytes, 100);
    }
    static void complete(const FakeCamera::Download &d, bool ok = true)
    {
        d.delegate->didDownloadFile(d.file,
            ok ? std::nullopt : std::optional(deviceError(DeviceError::Kind::Failed, QStringLiteral("x"))), d.options);
    }
};

TEST_F(DownloadTest, TheRequestCarriesTheDestinationAndEndsOnce)
{
    auto camera = adopt();
    auto call = download(camera);
    ASSERT_EQ(camera->downloads.size(), 1);
    EXPECT_EQ(camera->downloads[0].options.downloadsDirectory, QStringLiteral("/tmp/somewhere"));
    EXPECT_EQ(camera->downloads[0].options.saveAsFilename, QStringLiteral("IMG_0001.JPG"));
    EXPECT_FALSE(camera->downloads[0].options.overwrite);
    EXPECT_FALSE(camera->downloads[0].options.downloadSidecarFiles);
    EXPECT_EQ(scanner->activeDownloads().size(), 1u);
    complete(camera->downloads[0]);
    complete(camera->downloads[0], false);
    drain();
    EXPECT_TRUE(call->done && call->ok);
    EXPECT_TRUE(scanner->activeDownloads().empty());
    EXPECT_EQ(camera->cancelDownloads, 0);
}

TEST_F(DownloadTest, ACompletionBeforeTheWaitIsNotLost)
{
    auto camera = adopt();
    camera->completeAtOnce = true;
    auto call = download(camera);
    drain();
    EXPECT_TRUE(call->done && call->ok);
}

TEST_F(DownloadTest, TheWatchdogFailsADownloadWithoutNewBytesFor120Seconds)
{
    auto camera = adopt();
    auto call = download(camera);
    progress(camera->downloads[0], 50);
    drain();
    clock.advance(10000);
    progress(camera->downloads[0], 50); // no new byte: no new activity
    drain();
    clock.advance(80000); // 90 s
    drain();
    EXPECT_FALSE(call->done);
    clock.advance(30000); // 120 s since the last new byte, at a check
    drain();
    ASSERT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    EXPECT_EQ(camera->cancelDownloads, 1);
    // The record stays until the camera reports the end.
    EXPECT_EQ(scanner->activeDownloads().size(), 1u);
    complete(camera->downloads[0]);
    drain();
    EXPECT_TRUE(scanner->activeDownloads().empty());
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, NewBytesPostponeTheWatchdog)
{
    auto camera = adopt();
    auto call = download(camera);
    clock.advance(100000);
    progress(camera->downloads[0], 10);
    drain();
    clock.advance(110000); // 210 s: 110 s idle
    drain();
    EXPECT_FALSE(call->done);
    clock.advance(30000); // 240 s: 140 s idle
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, ACancelledCallerEndsAtOnceWithoutTheCamera)
{
    auto camera = adopt();
    auto token = std::make_shared<Cancellation>();
    auto call = download(camera, false, token);
    token->cancel();
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    EXPECT_EQ(camera->cancelDownloads, 1);
    auto late = download(camera, false, token);
    EXPECT_TRUE(late->done);
    EXPECT_EQ(camera->downloads.size(), 1);
}

TEST_F(DownloadTest, AFileThatArrivesAfterTheCameraChangedDoesNotCount)
{
    auto camera = adopt();
    auto call = download(camera);
    scanner->setExpectedUDID(QStringLiteral("other"));
    scanner->attach();
    drain();
    EXPECT_TRUE(call->done);
    EXPECT_FALSE(call->ok);
    complete(camera->downloads[0]);
    drain();
    EXPECT_FALSE(call->ok);
}

TEST_F(DownloadTest, TheCauseOfAFailureReachesTheCaller)
{
    using Kind = DeviceError::Kind;
    struct Case
    {
        const char *name;
        std::function<void(DownloadTest &, const std::shared_ptr<FakeCamera> &, Cancellation &)> end;
        Kind expected;
    };
    const Case cases[] = {
        { "the camera's own error",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &camera, Cancellation &) {
                camera->downloads.last().delegate->didDownloadFile(camera->downloads.last().file,
                    deviceError(Kind::NoSpace, QStringLiteral("write x"), QStringLiteral("No space left on device")),
                    camera->downloads.last().options);
            },
            Kind::NoSpace },
        { "a file gone from the phone",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &camera, Cancellation &) {
                camera->downloads.last().delegate->didDownloadFile(camera->downloads.last().file,
                    deviceError(Kind::NotFound, QStringLiteral("afc_file_open")), camera->downloads.last().options);
            },
            Kind::NotFound },
        { "the watchdog",
            [](DownloadTest &t, const std::shared_ptr<FakeCamera> &, Cancellation &) {
                for (int check = 0; check < 4; ++check) {
                    t.clock.advance(CameraDownloadDelegate::watchdogIntervalMs);
                    t.drain();
                }
            },
            Kind::Timeout },
        { "the caller's cancellation",
            [](DownloadTest &, const std::shared_ptr<FakeCamera> &, Cancellation &token) { token.cancel(); },
            Kind::Cancelled },
    };
    auto camera = adopt();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto token = std::make_shared<Cancellation>();
        auto call = download(camera, false, token);
        c.end(*this, camera, *token);
        drain();
        ASSERT_TRUE(call->done);
        ASSERT_TRUE(call->error);
        EXPECT_EQ(call->error->kind, c.expected);
        complete(camera->downloads.last());
        drain();
    }
}

TEST_F(DownloadTest, PreviewsStopWithoutDisturbingARunningExport)
{
    auto camera = adopt();
    auto exporting = download(camera, false);
    auto preview = download(camera, true);
    EXPECT_TRUE(scanner->hasExportDownloads());
    scanner->cancelPreviewDownloads();
    drain();
    EXPECT_TRUE(preview->done);
    EXPECT_FALSE(preview->ok);
    EXPECT_FALSE(exporting->done);
    EXPECT_EQ(camera->cancelDownloads, 0); // a cancel would stop the export's file too
    complete(camera->downloads[0]);
    drain();
    EXPECT_TRUE(exporting->done && exporting->ok);
}

// ---- export ----

class ExportTest : public MediaScannerTest
{
public:
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        ASSERT_TRUE(parent.isValid());
    }

    // A roll of `count` files of 10 bytes; a pair shares a group (a Live Photo).
    std::shared_ptr<FakeCamera> adoptRoll(int count, bool livePhoto = false)
    {
        QList<CameraItemPtr> files;
        for (int i = 1; i <= count; ++i)
            files.append(cameraFile(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'))));
        if (livePhoto) {
            files.append(cameraFile(QStringLiteral("IMG_0100.HEIC"), 10, QStringLiteral("100APPLE/0100")));
            files.append(cameraFile(QStringLiteral("IMG_0100.MOV"), 10, QStringLiteral("100APPLE/0100")));
        }
        auto camera = adopt(files);
        QList<CameraFilePtr> list;
        for (const auto &file : std::as_const(files))
            list.append(asCameraFile(file));
        scanner->publishCatalog(list);
        return camera;
    }

    std::optional<MediaExportResult> exportAll(const QString &folder = {})
    {
        auto future = scanner->exportItems(scanner->items(), folder.isEmpty() ? parent.path() : folder, {}, {});
        // The digests run on worker threads: wait for the run's end, bounded.
        if (!QivoTest::eventually([&] { return future.isFinished(); }, 20000) || future.resultCount() == 0)
            return std::nullopt;
        return future.result();
    }

    QTemporaryDir parent;
};

TEST_F(ExportTest, AFullDiskStopsAtTheFirstFileThatDoesNotFit)
{
    auto camera = adoptRoll(6);
    const QString afterTwo = QStringLiteral("IMG_0003.JPG");
    bool full = false;
    camera->write = [&](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
        full = full || file->name == afterTwo;
        if (full)
            return deviceError(DeviceError::Kind::NoSpace, QStringLiteral("write /x/.qivo-1.part/IMG_0003.JPG"),
                QStringLiteral("No space left on device"));
        return std::nullopt;
    };
    const auto result = exportAll();
    ASSERT_TRUE(result);
    EXPECT_EQ(camera->downloads.size(), 3) << "nothing more is read from the phone once the disk is full";
    EXPECT_FALSE(result->cancelled);
    ASSERT_TRUE(result->failure);
    const QStorageInfo volume(parent.path());
    EXPECT_EQ(result->failure->reason, MediaExportFailure::Reason::DiskFull) << "not the generic failure";
    EXPECT_EQ(result->failure->volume, volume.name().isEmpty() ? volume.rootPath() : volume.name())
        << "on " << volume.rootPath().toStdString();
    EXPECT_EQ(result->verifiedIDs.size(), 2);

    // What the folder says on its next read is what was copied.
    const auto manifest = MediaExportStore::loadExportManifest(result->destination);
    ASSERT_TRUE(manifest);
    QSet<QString> recorded;
    for (const auto &entry : manifest->items) {
        if (!entry.verified)
            continue;
        recorded.insert(entry.id);
        EXPECT_TRUE(QFileInfo::exists(result->destination + u'/' + entry.exportedRelativePath.value_or(QString())))
            << entry.id.toStdString();
    }
    EXPECT_EQ(recorded, result->verifiedIDs);
}

TEST_F(ExportTest, TheCauseOfAFailedFileIsTheResultsReason)
{
    using Kind = DeviceError::Kind;
    using Reason = MediaExportFailure::Reason;
    struct Case
    {
        const char *name;
        Kind kind;
        MediaExportFailure expected;
        int downloads; // how many files were asked of the phone
    };
    const DeviceError locked = deviceError(Kind::Locked, QStringLiteral("afc_file_open"));
    const Case cases[] = {
        { "a locked phone stops the run, its answer kept", Kind::Locked, { Reason::PhoneLocked, locked, {}, 0, 0 }, 2 },
        { "a vanished file fails alone", Kind::NotFound, { Reason::Vanished, std::nullopt, {}, 0, 1 }, 4 },
        { "anything else fails alone", Kind::Failed, {}, 4 },
    };
    std::shared_ptr<FakeCamera> previous;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (previous)
            browser->remove(previous);
        drain();
        auto camera = adoptRoll(4);
        previous = camera;
        camera->write = [&](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
            if (file->name == QStringLiteral("IMG_0002.JPG"))
                return deviceError(c.kind, QStringLiteral("afc_file_open"));
            return std::nullopt;
        };
        QTemporaryDir folder;
        const auto result = exportAll(folder.path());
        ASSERT_TRUE(result);
        EXPECT_EQ(camera->downloads.size(), c.downloads);
        EXPECT_EQ(result->failure, c.expected);
    }
}

TEST_F(ExportTest, ALivePhotosMovieIsItsCompanionAndFailsAlone)
{
    auto camera = adoptRoll(1, true);
    camera->write = [](const CameraFilePtr &file, const DownloadOptions &) -> std::optional<DeviceError> {
        if (file->name.value_or(QString()).endsWith(QStringLiteral(".MOV")))
            return deviceError(DeviceError::Kind::ConnectionLost, QStringLiteral("afc_file_read"));
        return std::nullopt;
    };
    const auto result = exportAll();
    ASSERT_TRUE(result);
    // The copies count per file; the model counts the item only with both.
    EXPECT_TRUE(result->verifiedIDs.contains(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")));
    EXPECT_FALSE(result->verifiedIDs.contains(QStringLiteral("/DCIM/100APPLE/IMG_0100.MOV")));
    EXPECT_TRUE(result->failure);
    const auto companions = scanner->companionsByID(scanner->items());
    ASSERT_EQ(companions.value(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")).size(), 1);
    EXPECT_EQ(companions.value(QStringLiteral("/DCIM/100APPLE/IMG_0100.HEIC")).first().id,
        QStringLiteral("/DCIM/100APPLE/IMG_0100.MOV"));
    EXPECT_FALSE(companions.contains(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")));
}

// ---- deletion ----

class DeleteTest : public MediaScannerTest
{
public:
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        a = cameraFile(QStringLiteral("IMG_0001.JPG"), 1);
        b = cameraFile(QStringLiteral("IMG_0002.JPG"), 2);
        c = cameraFile(QStringLiteral("IMG_0003.JPG"), 3);
        sidecar = cameraFile(QStringLiteral("IMG_0003.AAE"), 4);
        c->sidecarFiles = { sidecar };
        camera = adopt({ a, b, c });
        scanner->publishCatalog({ a, b, c });
        items = scanner->items();
    }

    MediaDeleteResult awaitResult(QFuture<MediaDeleteResult> future)
    {
        drain();
        EXPECT_TRUE(future.isFinished());
        return future.isFinished() ? future.result() : MediaDeleteResult {};
    }

    std::shared_ptr<CameraFile> a, b, c, sidecar;
    std::shared_ptr<FakeCamera> camera;
    QList<MediaItem> items;
    QList<std::pair<int, int>> progress;
};

TEST_F(DeleteTest, TwoDeletedOneRefused)
{
    auto future = scanner->deleteFiles(items, [&](int done, int total) { progress.append({ done, total }); });
    ASSERT_EQ(camera->deleteRequests.size(), 1);
    EXPECT_EQ(camera->deleteRequests[0].files, (QList<CameraFilePtr> { a, b, c }));
    EXPECT_EQ(scanner->catalog().pendingDeleteIDsByItemKey().size(), 3);
    camera->deleteRequests[0].failed({ b });
    camera->deleteRequests[0].completion({ { a, c, sidecar }, { b } }, std::nullopt);
    const MediaDeleteResult result = awaitResult(future);
    EXPECT_EQ(result.deletedIDs, (QSet<QString> { items[0].id, items[2].id }));
    EXPECT_EQ(result.failedCount, 1);
    // The sidecar is no given item: neither deleted id nor handled.
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 3, 3 } }));
    EXPECT_FALSE(scanner->catalog().pendingDeleteIDsByItemKey().contains(items[1].id));
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().contains(items[0].id));
    // The phone's removal report clears the rest.
    scanner->removeItems({ items[0].id, items[2].id });
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().isEmpty());
    EXPECT_EQ(scanner->items().size(), 1);
}

TEST_F(DeleteTest, AChangedFileIsNeverSent)
{
    MediaItem seen = items[0];
    seen.size += 1; // the phone's file is no longer what the user saw
    auto future = scanner->deleteFiles({ seen });
    EXPECT_TRUE(camera->deleteRequests.isEmpty());
    EXPECT_TRUE(scanner->catalog().pendingDeleteIDsByItemKey().isEmpty());
    EXPECT_EQ(awaitResult(future), (MediaDeleteResult { {}, 1 }));

    auto mixed = scanner->deleteFiles({ seen, items[1] }, [&](int done, int total) {
        progress.append({ done, total });
    });
    ASSERT_EQ(camera->deleteRequests.size(), 1);
    EXPECT_EQ(camera->deleteRequests[0].files, (QList<CameraFilePtr> { b }));
    camera->deleteRequests[0].completion({ { b }, {} }, std::nullopt);
    EXPECT_EQ(awaitResult(mixed), (MediaDeleteResult { { items[1].id }, 1 }));
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 1, 2 } }));
}

TEST_F(DeleteTest, NoCameraRepeatsAndEmptyAnswers)
{
    auto twice = scanner->deleteFiles({ items[0], items[0] });
    camera->deleteRequests[0].completion({ { a }, {} }, std::nullopt);
    EXPECT_EQ(awaitResult(twice), (MediaDeleteResult { { items[0].id }, 1 }));

    auto empty = scanner->deleteFiles({ items[1] }, [&](int done, int total) { progress.append({ done, total }); });
    camera->deleteRequests[1].completion({}, deviceError(DeviceError::Kind::NoDevice, QStringLiteral("delete")));
    EXPECT_EQ(awaitResult(empty), (MediaDeleteResult { {}, 1 }));
    EXPECT_EQ(progress, (QList<std::pair<int, int>> { { 0, 1 } }));

    scanner->reset();
    EXPECT_EQ(camera->cancelDeletes, 1);
    progress.clear();
    auto none = scanner->deleteFiles(items, [&](int done, int total) { progress.append({ done, total }); });
    EXPECT_EQ(awaitResult(none), (MediaDeleteResult { {}, 3 }));
    EXPECT_TRUE(progress.isEmpty());
}

// ---- the duplicate scan's thumbnail stream ----

class ThumbnailStreamTest : public MediaScannerTest
{
public:
    void SetUp() override
    {
        MediaScannerTest::SetUp();
        camera = adopt();
        QList<CameraFilePtr> files;
        for (int i = 1; i <= 20; ++i) {
            const QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QChar(u'0'));
            files.append(cameraFile(name, i));
            ids.append(QStringLiteral("/DCIM/100APPLE/") + name);
        }
        scanner->publishCatalog(files);
    }

    std::shared_ptr<Cancellation> open(const QStringList &wanted, int concurrency)
    {
        auto token = scanner->thumbnailStream().start(
            { [this](const ScannerThumbnailStream::Element &e) { elements.append(e); }, [this] { ++finished; } },
            wanted, concurrency, scanner->generation());
        drain();
        return token;
    }

    // The phone answers request `index` (of every request so far).
    void answer(int index, std::optional<QByteArray> data)
    {
        const auto error = data ? std::nullopt : std::optional(deviceError(DeviceError::Kind::Failed, {}));
        camera->thumbnailRequests[index].completion(data, error);
        drain();
    }

    QString requested(int index) const { return MediaItem::cameraItemID(*camera->thumbnailRequests[index].file); }

    void restrict(bool on)
    {
        auto d = camera->delegate.lock();
        if (on)
            d->cameraDeviceDidEnableAccessRestriction(camera);
        else
            d->cameraDeviceDidRemoveAccessRestriction(camera);
        drain();
    }

    std::shared_ptr<FakeCamera> camera;
    QStringList ids;
    QList<ScannerThumbnailStream::Element> elements;
    int finished = 0;
};

TEST_F(ThumbnailStreamTest, StartsAsManyFetchesAsAllowedAndEachEndedOneStartsTheNext)
{
    const struct
    {
        const char *name;
        int count;
        int concurrency;
        int atOnce;
    } cases[] = {
        { "no ids", 0, 8, 0 },
        { "fewer ids than allowed", 3, 8, 3 },
        { "more ids than allowed", 20, 8, 8 },
        { "a concurrency below one", 3, 0, 1 },
        { "a negative concurrency", 3, -4, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        camera->thumbnailRequests.clear();
        elements.clear();
        finished = 0;
        const int waitsBefore = clock.pendingWaits();
        open(ids.mid(0, c.count), c.concurrency);
        EXPECT_EQ(camera->thumbnailRequests.size(), c.atOnce);
        // One timeout a request under way, ended by its answer.
        EXPECT_EQ(clock.pendingWaits(), waitsBefore + c.atOnce);
        for (int i = 0; i < c.atOnce; ++i)
            EXPECT_EQ(requested(i), ids[i]);
        // The phone's own size: no pixel limit.
        for (const auto &request : std::as_const(camera->thumbnailRequests))
            EXPECT_EQ(request.maxPixelSize, 0);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(finished, 0);
            answer(i, QByteArray::number(i));
            EXPECT_EQ(camera->thumbnailRequests.size(), std::min(c.count, c.atOnce + i + 1));
            if (camera->thumbnailRequests.size() > c.atOnce + i) {
                EXPECT_EQ(requested(c.atOnce + i), ids[c.atOnce + i]); // the next in list order
            }
        }
        EXPECT_EQ(elements.size(), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(elements[i].id, ids[i]);
            EXPECT_EQ(elements[i].data, QByteArray::number(i));
        }
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(clock.pendingWaits(), waitsBefore);
    }
}

// A fetch whose file is not in the catalogue (gone with its camera, or
// never there) ends inside its own start: the stream walks on, never past
// the last id, and does not nest a call per id.
TEST_F(ThumbnailStreamTest, FetchesThatEndAtOnceStillAnswerEveryIdOnce)
{
    const auto gone = [](int i) { return QStringLiteral("/DCIM/100APPLE/GONE_%1.JPG").arg(i); };
    QStringList mixed;
    for (int i = 0; i < 6; ++i)
        mixed << gone(i) << ids[i];
    QStringList many;
    for (int i = 0; i < 50000; ++i)
        many << gone(i);
    const struct
    {
        const char *name;
        QStringList wanted;
        int concurrency;
    } cases[] = {
        { "every file gone", many.mid(0, 20), 8 },
        { "gone files among present ones", mixed, 3 },
        { "a long roll whose camera went", many, 8 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        camera->thumbnailRequests.clear();
        elements.clear();
        finished = 0;
        open(c.wanted, c.concurrency);
        // The present files wait at the phone; answered, they let the rest start.
        for (int i = 0; i < camera->thumbnailRequests.size(); ++i)
            answer(i, QByteArray::number(i));
        QStringList answered;
        for (const auto &element : std::as_const(elements))
            answered.append(element.id);
        QStringList wanted = c.wanted;
        answered.sort();
        wanted.sort();
        EXPECT_TRUE(answered == wanted) << "each id answered once";
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(ThumbnailStreamTest, APhoneThatAnswersAfterTwentySecondsGivesNoData)
{
    open(ids.mid(0, 2), 8);
    answer(0, QByteArrayLiteral("first"));
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs - 1);
    drain();
    EXPECT_EQ(elements.size(), 1);
    clock.advance(1);
    drain();
    ASSERT_EQ(elements.size(), 2);
    EXPECT_EQ(elements[1].id, ids[1]);
    EXPECT_FALSE(elements[1].data);
    EXPECT_EQ(finished, 1);
    // The late answer changes nothing.
    answer(1, QByteArrayLiteral("late"));
    EXPECT_EQ(elements.size(), 2);
    EXPECT_FALSE(elements[1].data);
    EXPECT_EQ(finished, 1);
}

TEST_F(ThumbnailStreamTest, AFetchThatFailsWhileThePhoneIsLockedIsAskedAgainOnceUnlocked)
{
    open(ids.mid(0, 1), 8);
    restrict(true);
    answer(0, std::nullopt);
    EXPECT_TRUE(elements.isEmpty());
    // While locked, no request goes out; each wait polls every half second.
    clock.advance(ScannerThumbnailStream::restrictedRetryMs * 4);
    drain();
    EXPECT_EQ(camera->thumbnailRequests.size(), 1);
    restrict(false);
    clock.advance(ScannerThumbnailStream::restrictedRetryMs);
    drain();
    ASSERT_EQ(camera->thumbnailRequests.size(), 2);
    answer(1, QByteArrayLiteral("second"));
    ASSERT_EQ(elements.size(), 1);
    EXPECT_EQ(elements[0].data, QByteArrayLiteral("second"));
    EXPECT_EQ(finished, 1);
}

TEST_F(ThumbnailStreamTest, AGenerationChangeWritesNothingMoreAndFinishesOnceTheRunningFetchesEnd)
{
    open(ids.mid(0, 5), 2);
    answer(0, QByteArrayLiteral("kept"));
    ASSERT_EQ(elements.size(), 1);
    scanner->reset();
    drain();
    answer(1, QByteArrayLiteral("dropped"));
    EXPECT_EQ(elements.size(), 1);
    EXPECT_EQ(finished, 0); // the fetch started after the first answer still runs
    answer(2, QByteArrayLiteral("dropped too"));
    EXPECT_EQ(elements.size(), 1);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(camera->thumbnailRequests.size(), 3);
}

TEST_F(ThumbnailStreamTest, AReaderThatStopsEndsTheWorkAfterTheRequestsUnderWay)
{
    const auto token = open(ids.mid(0, 6), 3);
    restrict(true);
    answer(0, std::nullopt); // now waiting for access
    token->cancel();
    drain();
    // The waiting fetch ends at once; those at the phone end at their answer
    // or their twenty seconds; nothing new is sent.
    EXPECT_EQ(finished, 0);
    answer(1, QByteArrayLiteral("after the stop"));
    EXPECT_EQ(finished, 0);
    clock.advance(ScannerThumbnailStream::streamRequestTimeoutMs);
    drain();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(elements.isEmpty());
    EXPECT_EQ(camera->thumbnailRequests.size(), 3);
}
