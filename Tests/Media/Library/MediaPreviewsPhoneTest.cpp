// SPDX-License-Identifier: GPL-3.0-or-later
// Items copied into the media preview cache for viewing, through the camera
// layer against the virtual phone: the copy, its lease, the shared download,
// and every way a preview ends with none.
#include "Media/Library/MediaExportStore.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "ScannerFixture.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qivo;
using QivoTest::ScannerTest;

namespace {

const QByteArray madeThumbnail = QByteArrayLiteral("thumbnail of the copy");

class MediaPreviewsPhoneTest : public ScannerTest
{
public:
    void SetUp() override
    {
        ScannerTest::SetUp();
        cache = PreviewCache::create(folder.filePath(QStringLiteral("Media Previews")));
        scanner->previews().setCache(cache);
        items = scan();
        ASSERT_FALSE(items.isEmpty());
        // The catalogue's warm-up reads the newest items' thumbnails, from
        // the phone when the disk has none of them (an earlier test can
        // leave it so): done before the phone's requests are counted.
        ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
        phone().clearReceived();
    }

    FileThumbnailer fileThumbnailer() override
    {
        return { [](const QString &name) { return !name.endsWith(QLatin1String(".AAE")); },
            [this](const QUrl &url, const QString &id) {
                thumbnailsMade.append({ url.toLocalFile(), id });
                FileContentPreview preview;
                preview.thumbnailData = madeThumbnail;
                return QtFuture::makeReadyFuture(std::optional<FileContentPreview>(preview));
            } };
    }

    void TearDown() override
    {
        phone().clearFaults();
        ScannerTest::TearDown();
    }

    // The first photo (or the one after `skipped` others), so the thumbnail
    // step has something to do.
    MediaItem photo(int skipped = 0)
    {
        for (const MediaItem &item : items)
            if (item.type == MediaItem::MediaType::Photo && skipped-- == 0)
                return item;
        return items.first();
    }

    QString expectedPath(const MediaItem &item)
    {
        return cache->directory() + u'/' + stringSHA256Hex(udid()) + u'/' + item.sourceFingerprint() + u'/'
            + item.path().mid(1);
    }

    int readsOf(const QString &id)
    {
        int count = 0;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc)))
            if (request.command == QLatin1String("FileOpen")
                && request.message.toMap().value(QStringLiteral("path")).toString() == id)
                ++count;
        return count;
    }

    int chunksRead()
    {
        int count = 0;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc)))
            if (request.command == QLatin1String("FileRead"))
                ++count;
        return count;
    }

    // Every regular file under the cache folder, hidden ones included.
    QStringList cachedFiles() const
    {
        QStringList files;
        QDirIterator it(cache->directory(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    bool noLeases()
    {
        return eventually([&] { return cache->users().isEmpty(); });
    }

    QTemporaryDir folder;
    std::shared_ptr<PreviewCache> cache;
    QList<MediaItem> items;
    QList<std::pair<QString, QString>> thumbnailsMade;
};

TEST_F(MediaPreviewsPhoneTest, APreviewArrivesLeasedWithTheFilesOwnThumbnailAndIsReusedWithoutADownload)
{
    const MediaItem item = photo();
    auto prepared = await(scanner->previews().prepare(item));
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(*prepared);
    const MediaPreviewResource resource = **prepared;
    EXPECT_EQ(resource.id, item.id);
    EXPECT_EQ(resource.itemName, item.name);
    EXPECT_EQ(resource.itemPath, item.path());
    EXPECT_EQ(resource.size, item.size);
    EXPECT_EQ(resource.type, item.type);
    EXPECT_EQ(resource.fileURL, expectedPath(item));
    EXPECT_EQ(readLocal(resource.fileURL), phoneBytes(item.id));
    ASSERT_TRUE(resource.lease);
    EXPECT_EQ(resource.lease->path(), resource.fileURL);
    EXPECT_EQ(cache->users().value(resource.fileURL), 1);
    // Nobody else may look into the cache.
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(cache->directory()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The copy's thumbnail replaced the item's.
    ASSERT_EQ(thumbnailsMade.size(), 1);
    EXPECT_EQ(thumbnailsMade.first(), std::make_pair(resource.fileURL, item.id));
    EXPECT_EQ(scanner->itemWithID(item.id)->thumbnailData, madeThumbnail);
    EXPECT_EQ(readsOf(item.id), 1);
    EXPECT_EQ(cachedFiles(), QStringList { resource.fileURL });

    // The intact copy is found again: no second download, a second lease.
    auto again = await(scanner->previews().prepare(item));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->fileURL, resource.fileURL);
    EXPECT_EQ(readsOf(item.id), 1);
    EXPECT_EQ(cache->users().value(resource.fileURL), 2);
}

TEST_F(MediaPreviewsPhoneTest, ACopyOfAnotherSizeIsReplacedAndAChangedItemGetsNone)
{
    const MediaItem item = photo();
    const QString path = expectedPath(item);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("an interrupted earlier copy");
    }
    auto prepared = await(scanner->previews().prepare(item));
    ASSERT_TRUE(prepared && *prepared);
    EXPECT_EQ(readLocal(path), phoneBytes(item.id));
    EXPECT_EQ(readsOf(item.id), 1);

    // The item the page shows no longer describes the phone's file.
    MediaItem changed = item;
    changed.size += 1;
    auto none = await(scanner->previews().prepare(changed));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(readsOf(item.id), 1);
}

TEST_F(MediaPreviewsPhoneTest, TwoPreviewsOfOneItemShareOneDownload)
{
    const MediaItem item = photo();
    auto first = scanner->previews().prepare(item);
    auto second = scanner->previews().prepare(item);
    const auto one = await(first);
    const auto two = await(second);
    ASSERT_TRUE(one && *one);
    ASSERT_TRUE(two && *two);
    EXPECT_EQ((*one)->fileURL, (*two)->fileURL);
    EXPECT_EQ(readLocal((*one)->fileURL), phoneBytes(item.id));
    // One read of the file on the phone for both.
    EXPECT_EQ(readsOf(item.id), 1);
    EXPECT_EQ(cache->users().value((*one)->fileURL), 2);
    EXPECT_EQ(scanner->previews().downloadCount(), 0);
}

TEST_F(MediaPreviewsPhoneTest, ClosingOrUnpluggingMidDownloadEndsWithNoneAndLeavesNothingBehind)
{
    struct Case
    {
        const char *name;
        bool unplug;
    };
    for (const Case &c : { Case { "closing the preview", false }, Case { "unplugging the phone", true } }) {
        SCOPED_TRACE(c.name);
        if (c.unplug) {
            // A fresh phone state for the second case, and another photo:
            // the first case's read, released here, may still be waking when
            // the fault is set again, and one on the same file would hold it
            // once more.
            phone().clearFaults();
            phone().clearReceived();
        }
        const MediaItem item = photo(c.unplug ? 1 : 0);
        ASSERT_EQ(item.type, MediaItem::MediaType::Photo);
        // The phone holds the read after the first bytes.
        phone().failReadAfter(item.id.mid(1), 100, true);
        auto preparing = scanner->previews().prepare(item);
        ASSERT_TRUE(eventually([&] { return chunksRead() > 0 && scanner->previews().downloadCount() == 1; }));
        if (c.unplug)
            phone().detach();
        else
            scanner->cancelPreviewDownloads();
        const auto result = await(preparing);
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
        EXPECT_TRUE(noLeases());
        // Neither the final name nor a temporary of the held read is left.
        EXPECT_EQ(cachedFiles(), QStringList());
        EXPECT_EQ(scanner->previews().downloadCount(), 0);
        if (c.unplug) {
            EXPECT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
        }
    }
}

TEST_F(MediaPreviewsPhoneTest, APreviewStartedAfterClosingStillDownloadsAndWithoutACameraThereIsNone)
{
    const MediaItem item = photo();
    scanner->cancelPreviewDownloads();
    auto prepared = await(scanner->previews().prepare(item));
    ASSERT_TRUE(prepared && *prepared);

    // No camera at all: the wait of 3 s (on the test's clock) ends it.
    scanner->reset();
    auto none = scanner->previews().prepare(item);
    ASSERT_TRUE(eventually([&] {
        if (scanner->hasCameraDeviceWaiter())
            clock.advance(ScannerPreviews::previewCameraWaitMs);
        return none.isFinished();
    }));
    ASSERT_EQ(none.resultCount(), 1);
    EXPECT_FALSE(none.result());
}

// A browser that reports one camera made by the test as soon as it has a
// delegate, and never its removal: the scanner keeps a camera without a
// session whose phone may go.
class OneCameraBrowser final : public Camera::DeviceBrowser
{
public:
    explicit OneCameraBrowser(Camera::CameraDevicePtr camera)
        : m_camera(std::move(camera))
    {
    }
    void setBrowsedDeviceTypeMask(unsigned) override { }
    void setDelegate(std::weak_ptr<Camera::DeviceBrowserDelegate> delegate) override
    {
        if (const auto target = delegate.lock())
            target->didAddDevice(*this, m_camera, false);
    }
    bool isBrowsing() const override { return true; }
    void start() override { }

private:
    Camera::CameraDevicePtr m_camera;
};

TEST_F(MediaPreviewsPhoneTest, APreviewOnAVanishedPhoneAsksForASessionAndStillEnds)
{
    const MediaItem item = photo();
    const auto camera
        = Camera::PhoneCamera::create(udid(), Camera::PhoneCameraOptions { std::chrono::milliseconds(0) });
    MediaScanner stranded(clock, [camera] { return std::make_shared<OneCameraBrowser>(camera); });
    stranded.previews().setCache(cache);
    stranded.setExpectedUDID(udid());
    ASSERT_TRUE(eventually([&] { return stranded.cameraDevice() == camera; }));
    ASSERT_FALSE(camera->hasOpenSession());
    phone().detach();
    auto preparing = stranded.previews().prepare(item);
    ASSERT_TRUE(eventually([&] {
        if (stranded.hasReadyWaiter())
            clock.advance(ScannerPreviews::previewCatalogWaitMs);
        return preparing.isFinished();
    }));
    ASSERT_EQ(preparing.resultCount(), 1);
    EXPECT_FALSE(preparing.result());
    EXPECT_FALSE(camera->hasOpenSession());
}

} // namespace
