// SPDX-License-Identifier: GPL-3.0-or-later
#include "../Library/MediaScannerFixture.h"
#include "FakeMediaModel.h"

#include "Media/Pages/MediaPageRules.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/Pages/MediaViewerItem.h"
#include "Platform/Time/ManualClock.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qivo;

namespace {

MediaItem photo(const QString &id, int w = 8000, int h = 6000)
{
    MediaItem item;
    item.id = id;
    item.name = id.section(u'/', -1);
    item.size = 1'000'000'000;
    item.type = MediaItem::MediaType::Photo;
    item.pixelWidth = w;
    item.pixelHeight = h;
    return item;
}

template <typename Predicate> void settleUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// A photo of the given full size, decoded as the real decoder would: capped
// at 4096 on the long side unless the full size is asked for.
struct Photos
{
    QHash<QString, QSize> sizes;
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
    DecodedPhotoCache::Decoder decoder()
    {
        return [sizes = sizes, decodes = decodes](const QString &path, bool full) -> std::optional<DecodedPhoto> {
            ++*decodes;
            const QSize size = sizes.value(path);
            if (size.isEmpty())
                return std::nullopt;
            const int longSide = std::max(size.width(), size.height());
            const QSize decoded = full || longSide <= 4096 ? size : size.scaled(4096, 4096, Qt::KeepAspectRatio);
            DecodedPhoto photo;
            photo.path = path;
            photo.image = QImage(decoded, QImage::Format_RGB32);
            photo.pixelSize = size;
            photo.isFullSize = full || longSide <= 4096;
            return photo;
        };
    }
};

struct ViewerFixture
{
    ViewerFixture()
    {
        photos.sizes = { { QStringLiteral("/prev/big.jpg"), { 8000, 6000 } },
            { QStringLiteral("/prev/small.jpg"), { 4032, 3024 } }, { QStringLiteral("/prev/anim.GIF"), { 400, 300 } } };
        cache = std::make_unique<DecodedPhotoCache>(photos.decoder());
        viewer.clock = &clock;
        viewer.photos = cache.get();
        viewer.hidePointer = [this](bool hidden) { pointerHidden = hidden; };
        viewer.revealFile = [this](const QString &path) { revealed = path; };
    }
    void show(const MediaItem &item, const QString &path, const QString &type = QStringLiteral("photo"))
    {
        viewer.setItem(item);
        viewer.setResourceValue(QVariantMap { { QStringLiteral("id"), item.id },
            { QStringLiteral("fileURL"), QUrl::fromLocalFile(path) }, { QStringLiteral("type"), type } });
    }
    void settle()
    {
        cache->waitForDecodes();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    Photos photos;
    std::unique_ptr<DecodedPhotoCache> cache;
    ManualClock clock;
    MediaPhotoViewerModel viewer;
    bool pointerHidden = false;
    QString revealed;
};

} // namespace

TEST(PhotoViewer, DecodesTheFullResolutionOnlyWhenTheZoomOutgrowsIt)
{
    ViewerFixture f;
    f.viewer.setProperty("backingScale", 2.0);
    f.show(photo(QStringLiteral("/a")), QStringLiteral("/prev/big.jpg"));
    f.settle();
    auto shown = f.viewer.shownOriginal();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->image.width(), 4096);
    EXPECT_FALSE(shown->isFullSize);
    EXPECT_TRUE(f.cache->contains(QStringLiteral("/prev/big.jpg")));
    EXPECT_EQ(f.viewer.infoLine(), u"8000 \u00D7 6000 \u00B7 1.0 GB");

    // A frame 1000 wide at magnification 2 on a 2x screen needs 4000 pixels.
    f.viewer.updateNeedsFullSize(2.0, 1000);
    EXPECT_FALSE(f.viewer.needsFullSize());
    f.viewer.updateNeedsFullSize(2.1, 1000);
    EXPECT_TRUE(f.viewer.needsFullSize());
    f.settle();
    shown = f.viewer.shownOriginal();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->image.width(), 8000);
    EXPECT_TRUE(shown->isFullSize);
    // The full resolution is never cached: the cache keeps the screen decode.
    EXPECT_EQ(f.cache->cached(QStringLiteral("/prev/big.jpg"))->image.width(), 4096);
    EXPECT_EQ(f.photos.decodes->load(), 2);

    // Away and back: the cached decode shows at once, the full size is not wanted.
    f.show(photo(QStringLiteral("/b"), 4032, 3024), QStringLiteral("/prev/small.jpg"));
    EXPECT_FALSE(f.viewer.needsFullSize());
    f.settle();
    f.show(photo(QStringLiteral("/a")), QStringLiteral("/prev/big.jpg"));
    EXPECT_EQ(f.viewer.shownOriginal()->image.width(), 4096);
    EXPECT_EQ(f.photos.decodes->load(), 3);
}

TEST(PhotoViewer, SmallPhotosAreFullSizeAtOnce)
{
    ViewerFixture f;
    f.show(photo(QStringLiteral("/b"), 4032, 3024), QStringLiteral("/prev/small.jpg"));
    f.settle();
    ASSERT_TRUE(f.viewer.shownOriginal());
    EXPECT_TRUE(f.viewer.shownOriginal()->isFullSize);
    f.viewer.updateNeedsFullSize(8.0, 1000);
    EXPECT_FALSE(f.viewer.needsFullSize());
    EXPECT_EQ(f.photos.decodes->load(), 1);
}

TEST(PhotoViewer, ShowsOnlyWhatBelongsToTheItem)
{
    ViewerFixture f;
    const MediaItem item = photo(QStringLiteral("/a"));
    f.viewer.setItem(item);
    // A resource prepared for another item is ignored.
    f.viewer.setResource(QStringLiteral("/other"), QStringLiteral("/prev/big.jpg"), QStringLiteral("photo"));
    f.settle();
    EXPECT_FALSE(f.viewer.shownOriginal());
    EXPECT_FALSE(f.viewer.showsReveal());
    EXPECT_EQ(f.photos.decodes->load(), 0);
    EXPECT_TRUE(f.viewer.imageSource().isEmpty()); // no thumbnail either: only the backdrop

    // A video shows its thumbnail until the file is ready, then plays; never decoded.
    MediaItem video = photo(QStringLiteral("/v"));
    video.type = MediaItem::MediaType::Video;
    f.viewer.setItem(video);
    EXPECT_FALSE(f.viewer.showsQuickLook());
    f.show(video, QStringLiteral("/prev/clip.mov"), QStringLiteral("video"));
    f.settle();
    EXPECT_TRUE(f.viewer.showsQuickLook());
    EXPECT_EQ(f.photos.decodes->load(), 0);

    // A GIF, in capitals too, plays.
    f.show(photo(QStringLiteral("/g")), QStringLiteral("/prev/anim.GIF"));
    EXPECT_TRUE(f.viewer.showsQuickLook());

    // A file that cannot be decoded leaves the thumbnail; nothing is cached.
    f.show(photo(QStringLiteral("/x")), QStringLiteral("/prev/broken.jpg"));
    f.settle();
    EXPECT_FALSE(f.viewer.shownOriginal());
    EXPECT_FALSE(f.cache->contains(QStringLiteral("/prev/broken.jpg")));

    f.viewer.reveal();
    EXPECT_EQ(f.revealed, u"/prev/broken.jpg");
}

TEST(PhotoViewer, ChromeHidesAfterAPauseUnlessThePreviewIsComing)
{
    ViewerFixture f;
    f.show(photo(QStringLiteral("/b"), 4032, 3024), QStringLiteral("/prev/small.jpg"));
    f.viewer.appear();
    EXPECT_TRUE(f.viewer.isShown());
    EXPECT_TRUE(f.viewer.chromeVisible());
    f.clock.advance(2499);
    EXPECT_TRUE(f.viewer.chromeVisible());
    f.clock.advance(1);
    EXPECT_FALSE(f.viewer.chromeVisible());
    EXPECT_TRUE(f.pointerHidden);

    // Movement shows it again and restarts the countdown.
    f.viewer.noteActivity();
    EXPECT_TRUE(f.viewer.chromeVisible());
    EXPECT_FALSE(f.pointerHidden);
    f.clock.advance(2000);
    f.viewer.noteActivity();
    f.clock.advance(2000);
    EXPECT_TRUE(f.viewer.chromeVisible());

    // While the preview is coming the chrome stays; afterwards it waits for a move.
    f.viewer.setPreviewRunning(true);
    f.clock.advance(5000);
    EXPECT_TRUE(f.viewer.chromeVisible());
    f.viewer.setPreviewRunning(false);
    f.clock.advance(5000);
    EXPECT_TRUE(f.viewer.chromeVisible());
    f.viewer.noteActivity();
    f.clock.advance(2500);
    EXPECT_FALSE(f.viewer.chromeVisible());
}

TEST(PhotoViewer, ClosingFadesThenReports)
{
    ViewerFixture f;
    f.show(photo(QStringLiteral("/b"), 4032, 3024), QStringLiteral("/prev/small.jpg"));
    f.viewer.appear();
    QSignalSpy closed(&f.viewer, &MediaPhotoViewerModel::closed);
    f.viewer.close();
    EXPECT_FALSE(f.viewer.isShown());
    f.clock.advance(249);
    EXPECT_EQ(closed.count(), 0);
    f.clock.advance(1);
    EXPECT_EQ(closed.count(), 1);
    f.viewer.close();
    f.clock.advance(1000);
    EXPECT_EQ(closed.count(), 1);

    ViewerFixture quick;
    quick.viewer.setProperty("reduceMotion", true);
    QSignalSpy quickClosed(&quick.viewer, &MediaPhotoViewerModel::closed);
    quick.viewer.close();
    EXPECT_EQ(quickClosed.count(), 1); // at once, without the fade's wait
}

TEST(PhotoViewer, ItemAndNeighbours)
{
    FakeScanner scanner;
    const QList<MediaItem> all
        = { photo(QStringLiteral("/1")), photo(QStringLiteral("/2")), photo(QStringLiteral("/3")) };
    scanner.setItems(all);
    MediaViewerItem item;
    item.setCatalog(&scanner);
    item.setFilteredItems(all);
    item.setViewerItemID(QStringLiteral("/1"));
    EXPECT_TRUE(item.exists());
    EXPECT_FALSE(item.hasPrevious()); // the first item
    EXPECT_TRUE(item.hasNext());
    item.setViewerItemID(QStringLiteral("/3"));
    EXPECT_TRUE(item.hasPrevious());
    EXPECT_FALSE(item.hasNext());
    // Filtered out: no neighbours; left the catalogue: gone.
    item.setFilteredItems({ all[0] });
    EXPECT_FALSE(item.hasPrevious());
    scanner.setItems({ all[0] });
    EXPECT_TRUE(item.isSet());
    EXPECT_FALSE(item.exists());
    EXPECT_TRUE(item.missing());
    // Back with a new listing: shown again.
    scanner.setItems(all);
    EXPECT_TRUE(item.exists());
    EXPECT_EQ(item.item().id, QStringLiteral("/3"));
}

TEST(PhotoViewer, TheShownItemTakesAThumbnailThatArrivesInPlace)
{
    // The catalogue's thumbnails change its items in place, without a new
    // list: the viewer reads the catalogue again while it shows an item,
    // and, for those that came while it showed none, when it next does.
    FakeScanner scanner;
    const QList<MediaItem> all
        = { photo(QStringLiteral("/1")), photo(QStringLiteral("/2")), photo(QStringLiteral("/3")) };
    scanner.setItems(all);
    MediaViewerItem item;
    item.setCatalog(&scanner);
    item.setFilteredItems(all);
    item.setViewerItemID(QStringLiteral("/2"));
    QSignalSpy changed(&item, &MediaViewerItem::changed);
    scanner.setThumbnail(QStringLiteral("/2"), QByteArray("jpeg"));
    EXPECT_EQ(item.item().thumbnailData, QByteArray("jpeg"));
    EXPECT_GE(changed.count(), 1);

    item.setViewerItemID(QString());
    scanner.setThumbnail(QStringLiteral("/3"), QByteArray("later"));
    item.setViewerItemID(QStringLiteral("/3"));
    EXPECT_EQ(item.item().thumbnailData, QByteArray("later"));
    EXPECT_EQ(item.item().id, QStringLiteral("/3"));
}

namespace {

// The viewer over the media scanner itself, whose catalogue keeps the
// thumbnails (and the sizes they are shown at) beside its items.
class PhotoViewerOverScanner : public ScannerRules::MediaScannerTest
{
};

} // namespace

TEST_F(PhotoViewerOverScanner, AHeldThumbnailLeavesTheInfoLineAndSizeThePhotos)
{
    adopt();
    auto listed = ScannerRules::cameraFile(QStringLiteral("IMG_4001.JPG"), 1'000'000'000);
    listed->setPixelSize(8000, 6000);
    auto unlisted = ScannerRules::cameraFile(QStringLiteral("IMG_4002.JPG"), 1'000'000'000);
    scanner->catalog().publish({ listed, unlisted });
    const QString listedID = QStringLiteral("/DCIM/100APPLE/IMG_4001.JPG");
    const QString unlistedID = QStringLiteral("/DCIM/100APPLE/IMG_4002.JPG");
    ASSERT_TRUE(scanner->catalog().setThumbnail(listedID, QByteArray("jpeg"), QSize(640, 480)));
    ASSERT_TRUE(scanner->catalog().setThumbnail(unlistedID, QByteArray("jpeg"), QSize(480, 640)));

    MediaViewerItem item;
    item.setCatalog(scanner.get());
    item.setFilteredItems(scanner->items());
    ViewerFixture f;
    item.setViewerItemID(listedID);
    ASSERT_EQ(item.item().thumbnailData, QByteArray("jpeg"));
    f.viewer.setItem(item.item());
    f.settle();
    EXPECT_EQ(f.viewer.infoLine(), MediaPages::viewerInfoLine(item.item().date, 8000, 6000, 1'000'000'000));
    EXPECT_TRUE(f.viewer.infoLine().contains(u"8000 \u00D7 6000")) << qPrintable(f.viewer.infoLine());
    EXPECT_EQ(f.viewer.pixelSize(), QSizeF(8000, 6000));

    // Listed without a size: the line says none rather than the thumbnail's.
    item.setViewerItemID(unlistedID);
    f.viewer.setItem(item.item());
    f.settle();
    EXPECT_EQ(f.viewer.infoLine(), MediaPages::viewerInfoLine(item.item().date, 0, 0, 1'000'000'000));
    EXPECT_FALSE(f.viewer.infoLine().contains(u'\u00D7')) << qPrintable(f.viewer.infoLine());
}
