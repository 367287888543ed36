// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/DecodedPhoto.h"

#include <QCoreApplication>
#include <QImageWriter>
#include <QSemaphore>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace Qivo;

namespace {

// The image is stored `size` wide and high, and the transformation goes along for the reader to
// apply: 4032 × 3024 with a quarter turn reads back as 3024 × 4032. A failed write is reported
// here but the path is still returned.
QString writeJpeg(const QTemporaryDir &dir, const QString &name, QSize size,
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString path = dir.filePath(name);
    QImageWriter writer(path, "jpeg");
    writer.setQuality(40);
    writer.setTransformation(transformation);
    EXPECT_TRUE(writer.write(image)) << qPrintable(writer.errorString());
    return path;
}

// Runs the main thread's queued calls until `done` holds.
template <typename Predicate> void settleUntil(Predicate done)
{
    // `done` must come to hold through queued calls or another thread's work, as the loop has no
    // other way out.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// No file is touched and the pixels are left unset, since only sizes and cost matter. The height
// is half the width: 64 gives 64 × 32.
DecodedPhoto fakePhoto(const QString &path, int width, bool full = true)
{
    DecodedPhoto photo;
    photo.path = path;
    photo.image = QImage(width, width / 2, QImage::Format_RGB32);
    photo.pixelSize = photo.image.size();
    photo.isFullSize = full;
    return photo;
}

// A decoder that holds every decode until released, counting them.
struct GatedDecoder
{
    // Starts with no permits, so each release(1) lets exactly one held decode go on.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>();
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    DecodedPhotoCache::Decoder decoder()
    {
        // The shared pointers are captured by value, so copies of the decoder use the same gate
        // and counter. The call is counted before it blocks, which lets a test see that a decode
        // has started while it is still held.
        return [gate = gate, calls = calls](const QString &path, bool) -> std::optional<DecodedPhoto> {
            ++*calls;
            gate->acquire();
            // The failure comes after the gate, so an unreadable path needs a permit like any
            // other.
            if (path.endsWith(u"bad"))
                return std::nullopt;
            return fakePhoto(path, 64);
        };
    }
};

} // namespace

TEST(DecodedPhoto, DecodesUpToTheScreenLongSide)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QSize stored;
        QImageIOHandler::Transformations transformation;
        bool fullSize;
        QSize image;
        QSize pixelSize;
        bool isFullSize;
    };
    // One pixel past the cap, the long side shrinks to 4096 and the other follows: 3000 × 4096 /
    // 4097 is about 2999.3, so 2999. `pixelSize` keeps the unscaled size, turned upright for the
    // rotated photo.
    const Case cases[] = {
        { "at the cap", { 4096, 3000 }, QImageIOHandler::TransformationNone, false, { 4096, 3000 }, { 4096, 3000 },
            true },
        { "one past the cap", { 4097, 3000 }, QImageIOHandler::TransformationNone, false, { 4096, 2999 },
            { 4097, 3000 }, false },
        { "full size asked", { 4097, 3000 }, QImageIOHandler::TransformationNone, true, { 4097, 3000 }, { 4097, 3000 },
            true },
        { "on its side", { 4032, 3024 }, QImageIOHandler::TransformationRotate90, false, { 3024, 4032 }, { 3024, 4032 },
            true },
        { "upside down", { 4032, 3024 }, QImageIOHandler::TransformationRotate180, false, { 4032, 3024 },
            { 4032, 3024 }, true },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeJpeg(dir, QStringLiteral("p%1.jpg").arg(n++), c.stored, c.transformation);
        const auto photo = DecodedPhoto::decode(path, c.fullSize);
        // Stops the test on failure, because the lines below dereference the photo.
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo->path, path);
        // One pixel of slack covers the rounding of a scaled side; `pixelSize` below has to match
        // exactly.
        EXPECT_NEAR(photo->image.width(), c.image.width(), 1);
        EXPECT_NEAR(photo->image.height(), c.image.height(), 1);
        EXPECT_EQ(photo->pixelSize, c.pixelSize);
        EXPECT_EQ(photo->isFullSize, c.isFullSize);
        EXPECT_EQ(DecodedPhoto::cost(photo->image), qint64(photo->image.bytesPerLine()) * photo->image.height());
    }
}

TEST(DecodedPhoto, UnreadableFilesGiveNothing)
{
    QTemporaryDir dir;
    QFile corrupt(dir.filePath(QStringLiteral("corrupt.jpg")));
    ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
    corrupt.write(QByteArray("\xFF\xD8\xFF\xE0 not really", 16));
    // Closing flushes the bytes to disk before the decoder opens the file by name.
    corrupt.close();
    EXPECT_FALSE(DecodedPhoto::decode(corrupt.fileName(), false));
    EXPECT_FALSE(DecodedPhoto::decode(dir.filePath(QStringLiteral("missing.jpg")), false));
}

TEST(DecodedPhotoCache, CostBoundsTheCache)
{
    // The photos come in through insert(), so the decoder has nothing to supply.
    DecodedPhotoCache cache([](const QString &, bool) { return std::nullopt; });
    // 4096 × 2048 RGB32 is 32 MiB: six fit in 200 MiB, the seventh evicts the oldest.
    for (int i = 0; i < 7; ++i)
        cache.insert(fakePhoto(QStringLiteral("/p/%1").arg(i), 4096));
    EXPECT_LE(cache.totalCost(), DecodedPhoto::cacheCostLimit);
    EXPECT_FALSE(cache.contains(QStringLiteral("/p/0")));
    EXPECT_TRUE(cache.contains(QStringLiteral("/p/6")));
    cache.clear();
    EXPECT_EQ(cache.totalCost(), 0);
}

TEST(DecodedPhotoCache, PrefetchDecodesOncePerPath)
{
    GatedDecoder gated;
    DecodedPhotoCache cache(gated.decoder());
    const QString path = QStringLiteral("/previews/a.jpg");

    cache.prefetch(QStringLiteral("/previews/v.mov"), false); // not a photo
    // The gate has no permits yet, so this decode cannot finish before the next call, which is
    // sure to find the path pending.
    cache.prefetch(path, true);
    cache.prefetch(path, true); // pending: no second decode
    EXPECT_TRUE(cache.isPending(path));
    // Cleared while in flight: the decode still stores its photo.
    cache.clear();
    // One permit for the one decode expected: a second would stay blocked at the gate.
    gated.gate->release();
    cache.waitForDecodes();
    // The worker being done is not enough: the path leaves the pending set through a call queued
    // to the main thread, which has to run first.
    settleUntil([&] { return !cache.isPending(path); });
    EXPECT_EQ(gated.calls->load(), 1);
    EXPECT_TRUE(cache.contains(path));

    // A cached path, full size or not, is not decoded again.
    cache.prefetch(path, true);
    // No permit was released for this call, so a decode started by mistake would still be pending
    // here.
    EXPECT_FALSE(cache.isPending(path));
    EXPECT_EQ(gated.calls->load(), 1);

    // An unreadable file stores nothing and leaves the pending set.
    const QString bad = QStringLiteral("/previews/bad");
    cache.prefetch(bad, true);
    gated.gate->release();
    cache.waitForDecodes();
    settleUntil([&] { return !cache.isPending(bad); });
    EXPECT_FALSE(cache.contains(bad));
    EXPECT_EQ(cache.guiThreadDecodes(), 0);
}

TEST(DecodedPhotoCache, ViewerDecodesSkipRequestsThatMovedOn)
{
    GatedDecoder gated;
    DecodedPhotoCache cache(gated.decoder());
    QObject receiver;
    QStringList answers;
    auto answer = [&](const QString &name) {
        return [&answers, name](std::optional<DecodedPhoto> photo) {
            answers.append(name + (photo ? QStringLiteral(":photo") : QStringLiteral(":none")));
        };
    };
    // Both decode threads are busy with neighbours while the user steps
    // three times: of the viewer's three decodes only the last one runs.
    cache.prefetch(QStringLiteral("/n/1"), true);
    cache.prefetch(QStringLiteral("/n/2"), true);
    // Without this wait a viewer request could reach a free thread before the neighbours do and
    // run instead of being overtaken.
    settleUntil([&] { return gated.calls->load() == 2; });
    cache.requestDecode(QStringLiteral("/p/1"), false, &receiver, answer(QStringLiteral("1")));
    cache.requestDecode(QStringLiteral("/p/2"), false, &receiver, answer(QStringLiteral("2")));
    cache.requestDecode(QStringLiteral("/p/3"), false, &receiver, answer(QStringLiteral("3")));
    // Two permits free the neighbours and the third serves the last viewer request. The skipped
    // ones never reach the gate, so the call count ends at 3.
    gated.gate->release(3);
    cache.waitForDecodes();
    settleUntil([&] { return answers.size() == 3; });
    // The order in which the answers arrive is not part of the check.
    answers.sort();
    // A skipped request is still answered, with no photo, so each caller hears back once.
    EXPECT_EQ(answers, (QStringList { QStringLiteral("1:none"), QStringLiteral("2:none"), QStringLiteral("3:photo") }));
    EXPECT_EQ(cache.decodesSkipped(), 2);
    EXPECT_EQ(gated.calls->load(), 3);
    EXPECT_EQ(cache.guiThreadDecodes(), 0);
}
