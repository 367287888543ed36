// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/CostCache.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace Qivo;

namespace {

// Exercises the in-memory side of thumbnails: the text of the cache key, a cache bounded by cost,
// and the decoding of image bytes, with its sharing, clearing and cancelling. The threaded tests
// pass in a decoder that waits on a shared future. They make their requests while it is held, then
// set the promise, and wait for the pool before they look at the final state. The images are made
// in memory by the helpers here, so no files are needed.
QByteArray encoded(int width, int height, const char *format = "png")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A JPEG whose EXIF says "rotate 90° clockwise to show" (orientation 6).
QByteArray rotatedJpeg(int width, int height)
{
    QByteArray jpeg = encoded(width, height, "jpeg");
    const QByteArray exif = QByteArray::fromHex("ffe10022"
                                                "457869660000" // "Exif\0\0"
                                                "49492a0008000000" // little-endian TIFF, first IFD at 8
                                                "0100" // one entry
                                                "120103000100000006000000" // Orientation, SHORT, 1, 6
                                                "00000000");
    // Offset 2 is right behind the two byte marker that starts every JPEG, so the EXIF segment
    // comes before all others.
    jpeg.insert(2, exif);
    return jpeg;
}

// A minimal stand for a library item: thumbnailCacheKey accepts this local type, so it needs no
// more than these three fields.
struct Item
{
    QString id;
    qint64 size = 0;
    std::optional<QDateTime> date;
};

// Dates in a key are seconds counted from this moment. It is in UTC so that the local time zone
// does not shift them.
const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

} // namespace

TEST(ThumbnailCacheKey, SizeDateAndId)
{
    struct Case
    {
        const char *name;
        Item item;
        const char *key;
    };
    // A key is size, seconds and id, joined by bars. 700000000250 ms become 700000000.25, one day
    // before the reference is -86400.0, and no date gives 0.0.
    const Case cases[] = {
        { "whole seconds keep a point", { QStringLiteral("X"), 1234, reference.addSecs(700000000) },
            "1234|700000000.0|X" },
        { "undated", { QStringLiteral("/DCIM/100APPLE/IMG_0001.HEIC"), 5, std::nullopt },
            "5|0.0|/DCIM/100APPLE/IMG_0001.HEIC" },
        { "fractions in their shortest form", { QStringLiteral("Y"), 7, reference.addMSecs(700000000250) },
            "7|700000000.25|Y" },
        { "before the reference date", { QStringLiteral("Z"), 0, reference.addSecs(-86400) }, "0|-86400.0|Z" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thumbnailCacheKey(c.item), QLatin1String(c.key));
    }
    Item item { QStringLiteral("X"), 1234, reference.addSecs(700000000) };
    const QString key = thumbnailCacheKey(item);
    // The size is put back before the date changes, so each of the two is shown to alter the key
    // alone.
    item.size = 1235;
    EXPECT_NE(thumbnailCacheKey(item), key);
    item.size = 1234;
    item.date = item.date->addSecs(1);
    EXPECT_NE(thumbnailCacheKey(item), key);
}

TEST(CostCache, EvictsTheLeastRecentlyUsedBeyondItsCost)
{
    CostCache<QString, int> cache(10);
    cache.insert(QStringLiteral("a"), 1, 4);
    cache.insert(QStringLiteral("b"), 2, 4);
    EXPECT_EQ(cache.object(QStringLiteral("a")), 1); // a is now the most recent
    // 4 + 4 + 4 = 12 is over 10. The read above made "b" the oldest, so it goes and 8 remain.
    cache.insert(QStringLiteral("c"), 3, 4);
    EXPECT_FALSE(cache.contains(QStringLiteral("b")));
    EXPECT_TRUE(cache.contains(QStringLiteral("a")));
    EXPECT_EQ(cache.totalCost(), 8);
    cache.insert(QStringLiteral("a"), 9, 2); // replacing counts the new cost only
    EXPECT_EQ(cache.totalCost(), 6);
    // Costs more than the whole cache may hold: it is not kept, and the others are not pushed out
    // for it.
    cache.insert(QStringLiteral("huge"), 0, 11);
    EXPECT_FALSE(cache.contains(QStringLiteral("huge")));
    EXPECT_EQ(cache.totalCost(), 6);
    cache.removeAll();
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_FALSE(cache.object(QStringLiteral("c")));
}

TEST(MediaThumbnailImages, DecodesToTheDisplaySizeAndCachesByCost)
{
    MediaThumbnailImages images;
    // The longer side is bounded to 640, so 1280x320 is halved to 640x160. The 64x48 image below
    // already fits and is not enlarged.
    const std::optional<QImage> wide = images.thumbnailImage(QStringLiteral("wide"), encoded(1280, 320)).result();
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->size(), QSize(640, 160));
    const std::optional<QImage> small
        = images.thumbnailImage(QStringLiteral("small"), encoded(64, 48, "jpeg")).result();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(64, 48));
    // An image costs its bytes in memory, not the length of its encoded form. The product is taken
    // in 64 bits.
    EXPECT_EQ(images.cache().totalCost(),
        qint64(wide->bytesPerLine()) * wide->height() + qint64(small->bytesPerLine()) * small->height());
    EXPECT_TRUE(images.peek(QStringLiteral("wide")));
    EXPECT_EQ(images.decodesInFlight(), 0);

    // Bytes that are no image give none, cache nothing, and decode again next time.
    EXPECT_FALSE(images.thumbnailImage(QStringLiteral("bad"), QByteArray("not an image")).result());
    EXPECT_FALSE(images.contains(QStringLiteral("bad")));
    EXPECT_TRUE(images.thumbnailImage(QStringLiteral("bad"), encoded(8, 8)).result());
}

TEST(MediaThumbnailImages, TheOrientationIsAppliedBeforeTheSizeIsBounded)
{
    struct Case
    {
        const char *name;
        QSize stored;
        QSize shown;
    };
    // 64x48 only swaps its sides. 1280x640 turns into 640x1280 and is then halved to 320x640.
    for (const Case c :
        { Case { "small", QSize(64, 48), QSize(48, 64) }, Case { "large", QSize(1280, 640), QSize(320, 640) } }) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> image
            = MediaThumbnailImages::decodeThumbnailBytes(rotatedJpeg(c.stored.width(), c.stored.height()));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.shown);
    }
}

TEST(MediaThumbnailImages, ConcurrentRequestsForOneKeyShareOneDecode)
{
    // Atomic because the decoder counts on a pool thread while the test reads. What the decoder
    // refers to, and the pool, are declared before the images so that they outlive them.
    std::atomic<int> decodes = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QThreadPool pool;
    MediaThumbnailImages images(
        [&](const QByteArray &bytes) {
            ++decodes;
            released.wait();
            return MediaThumbnailImages::decodeThumbnailBytes(bytes);
        },
        &pool);
    const QString key = QStringLiteral("k");
    auto first = images.thumbnailImage(key, encoded(10, 10));
    // The second caller's own bytes are not used: the running decode wins.
    auto second = images.thumbnailImage(key, QByteArray("other bytes"));
    // The decode cannot have finished, since the promise is not set yet, so the second request
    // surely met it running.
    EXPECT_EQ(images.decodesInFlight(), 1);
    release.set_value();
    ASSERT_TRUE(first.result());
    ASSERT_TRUE(second.result());
    // Equal cache keys mean that both callers hold the same image data, not two equal decodes.
    EXPECT_EQ(first.result()->cacheKey(), second.result()->cacheKey());
    EXPECT_EQ(decodes.load(), 1);
    pool.waitForDone();
    EXPECT_EQ(images.decodesInFlight(), 0);
    // Now served from the cache without a decode.
    EXPECT_TRUE(images.thumbnailImage(key, QByteArray()).result());
    // Empty bytes cannot be decoded, so the image above can only have come from the cache.
    EXPECT_EQ(decodes.load(), 1);
}

TEST(MediaThumbnailImages, ClearingKeepsADecodeThatIsRunning)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QThreadPool pool;
    MediaThumbnailImages images(
        [&](const QByteArray &bytes) {
            released.wait();
            return MediaThumbnailImages::decodeThumbnailBytes(bytes);
        },
        &pool);
    // Put straight into the cache, without a decode: 2 x 2 pixels of 4 bytes cost 16.
    images.cache().insert(QStringLiteral("old"), QImage(2, 2, QImage::Format_RGB32), 16);
    auto running = images.thumbnailImage(QStringLiteral("k"), encoded(4, 4));
    images.clear();
    EXPECT_FALSE(images.contains(QStringLiteral("old")));
    // Clearing also forgets the running decode in the count, yet its caller still gets the image
    // and it is cached afterwards.
    EXPECT_EQ(images.decodesInFlight(), 0);
    release.set_value();
    EXPECT_TRUE(running.result());
    pool.waitForDone();
    EXPECT_TRUE(images.contains(QStringLiteral("k")));
}

// A long scroll asks for a decode for every cell it passes and lets go of
// most before the pool reaches them: a decode that nobody waits for any more
// is not done, one that a cell still waits for is, and a cell that asks
// after the abandoned one left gets a decode of its own.
TEST(MediaThumbnailImages, ADecodeEveryWaiterCancelledBeforeItBeganIsNotDone)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Guards the list below, which the decoder fills on a pool thread. The test reads it only
    // after waitForDone.
    std::mutex lock;
    QStringList decoded;
    QThreadPool pool;
    // A single thread makes the order certain: while the first decode is held, no other can begin.
    pool.setMaxThreadCount(1);
    MediaThumbnailImages images(
        [&](const QByteArray &bytes) {
            released.wait();
            std::lock_guard guard(lock);
            // The bytes' length is enough here, as only the number of decodes is checked.
            decoded.append(QString::number(bytes.size()));
            return MediaThumbnailImages::decodeThumbnailBytes(bytes);
        },
        &pool);
    // The first holds the pool's one thread; the others queue behind it.
    auto holding = images.thumbnailImage(QStringLiteral("holding"), encoded(4, 4));
    auto passed = images.thumbnailImage(QStringLiteral("passed"), encoded(5, 5));
    auto sharedOne = images.thumbnailImage(QStringLiteral("shared"), encoded(6, 6));
    // Joins the request above. Its own empty bytes could give no image, so its result shows that
    // the first caller's bytes were used.
    auto stillWaiting = images.thumbnailImage(QStringLiteral("shared"), QByteArray());
    // Both cancels come before the release, while the decodes still wait in the pool's queue.
    passed.cancel();
    sharedOne.cancel(); // another cell still waits for this one
    release.set_value();
    pool.waitForDone();
    EXPECT_TRUE(holding.result());
    // Asserted first, because result() on a future that never finishes would hang the test.
    ASSERT_TRUE(stillWaiting.isFinished());
    EXPECT_TRUE(stillWaiting.result());
    EXPECT_TRUE(passed.isCanceled());
    // The two are "holding" and "shared".
    EXPECT_EQ(decoded.size(), 2) << "the passed cell's decode was done";
    EXPECT_FALSE(images.contains(QStringLiteral("passed")));
    EXPECT_EQ(images.decodesInFlight(), 0);

    // Asked again once it is back on screen: decoded now.
    auto again = images.thumbnailImage(QStringLiteral("passed"), encoded(5, 5));
    // The promise is already set, so the decoder no longer waits and this ends at once.
    pool.waitForDone();
    ASSERT_TRUE(again.isFinished());
    EXPECT_TRUE(again.result());
    EXPECT_EQ(decoded.size(), 3);
}
