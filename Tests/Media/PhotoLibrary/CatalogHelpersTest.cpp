// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/PhotoLibrary/CatalogHelpers.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <future>

using namespace Qivo;

namespace {

// The media item's fields these helpers read, as the scanner's record has them.
struct Item
{
    enum class MediaType { Photo, Video, Other };

    QString id;
    QString name;
    qint64 size = 0;
    // No value means undated; sorting puts such items after the dated ones.
    std::optional<QDateTime> date;
    MediaType type = MediaType::Photo;
    std::optional<QDateTime> modificationDate;
    std::optional<QString> assetIdentifier;
};

// A fixed moment in UTC, so that neither today's date nor the machine's time zone affects the
// results.
const QDateTime day(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);

// The name repeats the id and the size stays 0, so two items made here differ just in what the
// caller passes.
Item item(const char *id, std::optional<QDateTime> date = std::nullopt, Item::MediaType type = Item::MediaType::Photo)
{
    Item made;
    made.id = QLatin1String(id);
    made.name = made.id;
    made.date = date;
    made.type = type;
    return made;
}

// Reduces items to their ids, so that one comparison checks both which items are left and their
// order.
QStringList idsOf(const QList<Item> &items)
{
    QStringList ids;
    for (const Item &i : items)
        ids.append(i.id);
    return ids;
}

QStringList ids(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QLatin1String(text));
    return list;
}

// A camera file as the camera layer might hand it over.
struct CameraFile
{
    Item listed;
};

// The type is not compared. For the optional fields, two missing values are equal, but a missing
// one differs from a present one.
bool sameSource(const Item &a, const Item &b)
{
    return a.id == b.id && a.name == b.name && a.size == b.size && a.date == b.date
        && a.modificationDate == b.modificationDate && a.assetIdentifier == b.assetIdentifier;
}

} // namespace

// "2024" and "2024-again" have the same date and the undated items have none, so their order can
// come just from the input. A sort that is not stable could swap them.
TEST(CatalogHelpers, SortsNewestFirstUndatedLastAndStable)
{
    QList<Item> items { item("2024", day), item("undated-1"), item("2023", day.addYears(-1)), item("undated-2"),
        item("2024-again", day) };
    sortMediaItems(items);
    EXPECT_EQ(idsOf(items), ids({ "2024", "2024-again", "2023", "undated-1", "undated-2" }));
}

TEST(CatalogHelpers, FirstOfEachKeyWins)
{
    const QHash<QString, int> map = firstWinsMap<QString, int>(
        { { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 }, { QStringLiteral("a"), 3 } });
    EXPECT_EQ(map, (QHash<QString, int> { { QStringLiteral("a"), 1 }, { QStringLiteral("b"), 2 } }));
    const QHash<QString, qsizetype> index = itemIndexByID(QList<Item> { item("x"), item("y"), item("x") });
    // "x" stands at positions 0 and 2; the first is kept, as a later duplicate must not replace
    // it.
    EXPECT_EQ(index.value(QStringLiteral("x")), 0);
    EXPECT_EQ(index.value(QStringLiteral("y")), 1);
    const auto files = indexCameraFiles(
        QList<CameraFile> { { item("f") }, { item("f", day) } }, [](const CameraFile &file) { return file.listed.id; });
    // The two files share the id "f" and differ in the date, so a missing date shows that the
    // first one was kept.
    EXPECT_FALSE(files.value(QStringLiteral("f")).listed.date);
    EXPECT_EQ(cameraItemKeys(QList<CameraFile> { { item("p") }, { item("q") } },
                  [](const CameraFile &file) { return file.listed.id; }),
        ids({ "p", "q" }));
}

// Each case changes one fact about the item and asks whether the file still serves the item as
// first listed. Finding the id is not enough: sameSource must agree as well.
TEST(CatalogHelpers, ACameraFileServesOnlyTheItemItWasListedAs)
{
    Item listed = item("/DCIM/100APPLE/IMG_0001.HEIC", day);
    listed.modificationDate = day;
    listed.assetIdentifier = QStringLiteral("asset-1");
    struct Case
    {
        const char *name;
        std::function<void(Item &)> change;
        bool found;
    };
    const Case cases[] = {
        { "unchanged", [](Item &) {}, true },
        { "another modification date", [](Item &i) { i.modificationDate = i.modificationDate->addSecs(1); }, false },
        { "the asset identifier gone", [](Item &i) { i.assetIdentifier.reset(); }, false },
        { "another size", [](Item &i) { i.size += 1; }, false },
        { "an id the map lacks", [](Item &i) { i.id = QStringLiteral("/DCIM/other"); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so that one case's change does not carry over into the next.
        Item now = listed;
        c.change(now);
        // The file is stored under the changed item's id. The first four cases therefore find an
        // entry and depend on sameSource, while the last fails at the lookup because listed.id is
        // not a key.
        const QHash<QString, CameraFile> files { { now.id, { now } } };
        const auto make = [](const CameraFile &file) { return file.listed; };
        EXPECT_EQ(matchingCameraFile(listed, files, make, sameSource).has_value(), c.found);
    }
}

// In G1 the video live.mov goes because the group also has a photo, while sidecar.aae stays
// because it is not a video. G2 has two videos and no photo, so hiding either would lose something
// that nothing else stands for; both stay.
TEST(CatalogHelpers, HidesTheVideoHalfOfAPhotosGroupOnly)
{
    using T = Item::MediaType;
    const QList<std::pair<Item, std::optional<QString>>> pairs {
        { item("live.heic", day, T::Photo), QStringLiteral("G1") },
        { item("live.mov", day, T::Video), QStringLiteral("G1") },
        { item("clip.mov", day, T::Video), QString() },
        { item("empty-photo.jpg", day, T::Photo), QString() },
        { item("pair-a.mov", day, T::Video), QStringLiteral("G2") },
        { item("pair-b.mov", day, T::Video), QStringLiteral("G2") },
        { item("plain.mov", day, T::Video), std::nullopt },
        { item("sidecar.aae", day, T::Other), QStringLiteral("G1") },
    };
    EXPECT_EQ(idsOf(hideGroupedVideos(pairs)),
        ids({ "live.heic", "clip.mov", "empty-photo.jpg", "pair-a.mov", "pair-b.mov", "plain.mov", "sidecar.aae" }));
}

// Dashes are dropped and letters lowered. When the first piece is 8 hexadecimal digits, a short
// second piece is also filled with zeros to 16 digits: 1A2B becomes 0000000000001a2b, 24 digits in
// all. With a first piece of 9 digits, or one containing g, nothing is filled in.
TEST(CatalogHelpers, NormalizesUDIDsAndFindsThePhone)
{
    struct Case
    {
        std::optional<QString> text;
        std::optional<QString> normalized;
    };
    const Case cases[] = {
        { QStringLiteral("00008030-001A2B3C4D5E6F7A"), QStringLiteral("00008030001a2b3c4d5e6f7a") },
        { QStringLiteral("00008030-001a2b3c4d5e6f7a"), QStringLiteral("00008030001a2b3c4d5e6f7a") },
        { QStringLiteral("00008030-1A2B"), QStringLiteral("000080300000000000001a2b") },
        { QStringLiteral("000080301-1A2B"), QStringLiteral("0000803011a2b") }, // first piece of 9
        { QStringLiteral("0000803g-1A2B"), QStringLiteral("0000803g1a2b") }, // not hexadecimal
        { QStringLiteral("A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6E7F8A9B0"),
            QStringLiteral("a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0") },
        { QStringLiteral("---"), std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        // A missing text has no string to print, so it gets a label of its own in the failure
        // message.
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(normalizedUDID(c.text), c.normalized);
    }

    const std::optional<QString> expected = QStringLiteral("00008030-001A2B3C4D5E6F7A");
    // The entries at 2 and 3 both normalize to the expected value; the first match wins, so the
    // answer is 2. The missing entry and "other" are passed over.
    EXPECT_EQ(matchingCameraIndex({ std::nullopt, QStringLiteral("other"), QStringLiteral("00008030001a2b3c4d5e6f7a"),
                                      QStringLiteral("00008030-001a2b3c4d5e6f7a") },
                  expected),
        2);
    EXPECT_FALSE(matchingCameraIndex({ QStringLiteral("other") }, expected));
    // Both sides normalize to no value. Two empty optionals compare equal, so a bare comparison
    // would wrongly report a match here.
    EXPECT_FALSE(matchingCameraIndex({ QStringLiteral("---") }, QStringLiteral("---")));
}

TEST(CatalogHelpers, EncodesJpegAndPrewarmsOnce)
{
    QImage image(32, 16, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    const std::optional<QByteArray> jpeg = jpegThumbnailData(image);
    ASSERT_TRUE(jpeg);
    // A JPEG stream begins with the bytes FF D8, so this checks the format and not just that some
    // data came back.
    EXPECT_TRUE(jpeg->startsWith("\xff\xd8"));
    EXPECT_FALSE(jpegThumbnailData(QImage()));

    // Declared before the images that hold a pointer to it, so it is destroyed after them.
    QThreadPool pool;
    // A plain int is enough because the pool is waited for after each prewarm, before the count is
    // used again.
    int decodes = 0;
    MediaThumbnailImages images(
        [&](const QByteArray &bytes) {
            ++decodes;
            return MediaThumbnailImages::decodeThumbnailBytes(bytes);
        },
        &pool);
    const Item shown = item("shown", day);
    prewarmThumbnailImage(*jpeg, shown, images);
    // The decode is given this pool to run on, so the cache is asked only after the pool has
    // finished.
    pool.waitForDone();
    EXPECT_TRUE(images.contains(thumbnailCacheKey(shown)));
    // The same item gives the same cache key, and its image is already held, so the decoder must
    // not run again.
    prewarmThumbnailImage(*jpeg, shown, images);
    pool.waitForDone();
    EXPECT_EQ(decodes, 1);
}

TEST(CatalogHelpers, ExportedFileFacts)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copy.bin"));
    // The size is 3145745 bytes: large enough to be read in several pieces, and not a whole number
    // of MiB.
    const QByteArray bytes = QivoTest::patternBytes(3 * 1048576 + 17);
    QivoTest::writeFile(path, bytes);
    EXPECT_EQ(exportedFileSize(path), bytes.size());
    // A missing file gives -1, which cannot be confused with the size 0 of an empty file.
    EXPECT_EQ(exportedFileSize(folder.filePath(QStringLiteral("missing"))), -1);

    const QString expected = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // result() waits until the digest is finished, so no other wait is needed.
    EXPECT_EQ(exportedFileDigest(path).result(), expected);
    // A file that cannot be read still finishes its future, with a result that holds no value.
    EXPECT_EQ(exportedFileDigest(folder.filePath(QStringLiteral("missing"))).result(), std::nullopt);

    // Cancelled between two pieces: no digest.
    int asked = 0;
    EXPECT_FALSE(fileContentDigest(path, [&] { return ++asked == 2; }));
    // The second question is answered with a stop; a count of exactly 2 shows that reading did not
    // go on to ask again.
    EXPECT_EQ(asked, 2);
}

// The order matters: block the pool, queue the digest, cancel it, then release the pool. Released
// earlier, the digest could finish before the cancel reached it.
TEST(CatalogHelpers, CancellingTheWaiterStopsTheDigest)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("copy.bin"));
    QivoTest::writeFile(path, QivoTest::patternBytes(4 * 1048576));
    // A one-thread pool held busy, so the digest is still queued when cancelled.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    std::promise<void> release;
    // The future is shared because the pool stores the task in a copyable function, and a plain
    // std::future cannot be copied.
    pool.start([gate = release.get_future().share()] { gate.wait(); });
    QFuture<std::optional<QString>> digest = exportedFileDigest(path, &pool);
    digest.cancel();
    // Must come before waitForDone, which would otherwise wait forever for the blocked task.
    release.set_value();
    pool.waitForDone();
    EXPECT_TRUE(digest.isCanceled());
    // Either outcome is accepted: no result at all, or one without a digest. The emptiness check
    // comes first because constFirst needs an element.
    EXPECT_TRUE(digest.results().isEmpty() || !digest.results().constFirst());
}

// The falls to 60 and the repeat of 100 leave both fields alone, so the time stays at 5.0. The
// rise to 160 passes the highest count so far and moves the time to 12.0. Counting repeats as
// activity would make a stalled download look alive.
TEST(CatalogHelpers, OnlyGrowthCountsAsDownloadActivity)
{
    DownloadActivity activity;
    activity.recordProgress(100, 5.0);
    activity.recordProgress(60, 9.0);
    EXPECT_EQ(activity.receivedBytes, 100);
    EXPECT_EQ(activity.lastActivity, 5.0);
    activity.recordProgress(100, 10.0);
    EXPECT_EQ(activity.lastActivity, 5.0);
    activity.recordProgress(160, 12.0);
    EXPECT_EQ(activity.receivedBytes, 160);
    EXPECT_EQ(activity.lastActivity, 12.0);
}
