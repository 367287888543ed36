// SPDX-License-Identifier: GPL-3.0-or-later
// Thumbnails made by the camera layer from the phone's files with ranged
// reads, and the scanner's grid path over them: the disk cache, the four
// slots and the bound on a phone that does not answer.
#include "CraftedMedia.h"
#include "Media/PhotoLibrary/MediaThumbnailCache.h"
#include "MessageCatcher.h"
#include "PeakMemory.h"
#include "Platform/Imaging/JpegEncode.h"
#include "Platform/Workers/Workers.h"
#include "ScannerFixture.h"
#include "VirtualPhone/MediaEncoders.h"

#include <QBuffer>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

using namespace Qivo;
using namespace QivoTest;

namespace {

const QDateTime taken(QDate(2026, 5, 2), QTime(9, 30), Qt::UTC);

// Detail, so the files are as large as real photos are next to their
// embedded thumbnails, and a white band on the top rows.
QImage texture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 99;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27);
            image.setPixel(x, y, y < height / 8 ? 0xffffffff : qRgb(0x30 + noise, 0x60 + noise, 0xa0 + noise));
        }
    return image;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QString bigJpeg = QStringLiteral("DCIM/100APPLE/IMG_0901.JPG");
const QString turnedJpeg = QStringLiteral("DCIM/100APPLE/IMG_0902.JPG");
const QString heic = QStringLiteral("DCIM/100APPLE/IMG_0903.HEIC");
const QString screenshot = QStringLiteral("DCIM/100APPLE/IMG_0904.PNG");
const QString portraitMovie = QStringLiteral("DCIM/100APPLE/IMG_0905.MOV");
const QString corrupt = QStringLiteral("DCIM/100APPLE/IMG_0906.JPG");
// The four the slot tests have the phone hold.
const QString stalledPaths[] = { bigJpeg, turnedJpeg, heic, screenshot };

VirtualPhone::CameraRoll thumbnailRoll()
{
    using Kind = VirtualPhone::CameraRollFile::Kind;
    VirtualPhone::CameraRoll roll;
    const QImage picture = texture(1024, 768);
    VirtualPhone::MovieOptions movie;
    movie.size = { 160, 96 };
    movie.rotation = 90;
    movie.creation = taken;
    QByteArray garbage(8192, Qt::Uninitialized);
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    const struct
    {
        Kind kind;
        QString path;
        QByteArray bytes;
        int orientation;
    } files[] = {
        { Kind::Photo, bigJpeg, VirtualPhone::exifJpegOf(picture, taken, 120, 1), 1 },
        { Kind::Photo, turnedJpeg, VirtualPhone::exifJpegOf(picture, taken, 120, 6), 6 },
        { Kind::Photo, heic, VirtualPhone::heicPicture(picture, VirtualPhone::exifBlock(taken, 120, 1), 160), 1 },
        { Kind::Screenshot, screenshot, png(texture(120, 260)), 1 },
        { Kind::Video, portraitMovie, VirtualPhone::encodedMovie(movie), 1 },
        { Kind::Photo, corrupt, QByteArray("\xFF\xD8\xFF\xE0", 4) + garbage, 1 },
    };
    for (const auto &f : files)
        roll.files.append({ f.kind, f.path, f.bytes, taken, taken, taken, f.orientation });
    return roll;
}

// The first quantisation table of a JPEG (its 64 values), which the
// encoder's quality setting decides; empty when there is none.
QByteArray firstQuantisationTable(const QByteArray &jpeg)
{
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        if (uchar(jpeg[at]) != 0xFF)
            return {};
        const uchar marker = uchar(jpeg[at + 1]);
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (marker == 0xDB && at + 5 + 64 <= jpeg.size())
            return jpeg.mid(at + 5, 64); // after the length and the precision/table byte
        if (marker == 0xDA)
            return {};
        at += 2 + length;
    }
    return {};
}

QSize sizeOf(const QByteArray &jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    return reader.size();
}

struct Answer
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<QByteArray> data;
    std::optional<DeviceError> error;

    Camera::CameraDevice::ThumbnailCompletion completion()
    {
        return [this](const std::optional<QByteArray> &d, const std::optional<DeviceError> &e) {
            std::lock_guard lock(mutex);
            done = true;
            data = d;
            error = e;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; });
    }
};

class ThumbnailsPhoneTest : public ScannerTest
{
public:
    ThumbnailsPhoneTest()
        : ScannerTest(thumbnailRoll())
    {
    }

    void SetUp() override
    {
        ScannerTest::SetUp();
        ASSERT_TRUE(cacheFolder.isValid());
        scanner->setThumbnailCache({ cacheFolder.path(), thumbnailCacheBudget });
        ASSERT_FALSE(scan().isEmpty());
        // The complete catalogue fetches the newest items ahead: all six,
        // the corrupt one included. Waiting for the queue alone could end
        // before the warm-up has begun, and a late warm-up request would then
        // take a slot a test counts on.
        ASSERT_TRUE(eventually([&] { return scanner->phoneThumbnailCount() == 6 && !scanner->hasThumbnailWork(); }));
    }

    // From here on every thumbnail comes from the phone.
    void forgetThumbnails()
    {
        scanner->setThumbnailCache({});
        QStringList ids;
        for (const MediaItem &item : scanner->items())
            ids.append(item.id);
        scanner->catalog().dropThumbnailData(ids);
    }

    static QString idOf(const QString &path) { return u'/' + path; }

    Camera::CameraFilePtr fileOf(const QString &path) const
    {
        return scanner->catalog().cameraFilesByID().value(idOf(path));
    }

    // The bytes the phone was asked to read of one file.
    qint64 bytesAsked(const QString &path)
    {
        const QString phonePath = idOf(path);
        const qint64 size = roll.find(path)->bytes.size();
        qint64 asked = 0;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc))) {
            const QVariantMap note = request.message.toMap();
            if (request.command == QLatin1String("FileRead") && note.value(QStringLiteral("path")) == phonePath)
                asked += note.value(QStringLiteral("length")).toLongLong();
        }
        return std::min(asked, size);
    }

    int opens(const QString &path)
    {
        int count = 0;
        for (const VirtualPhone::Received &request : phone().received(QLatin1String(VirtualPhone::Services::afc)))
            if (request.command == QLatin1String("FileOpen")
                && request.message.toMap().value(QStringLiteral("path")) == idOf(path))
                ++count;
        return count;
    }

    std::optional<MediaItem> item(const QString &path) { return scanner->itemWithID(idOf(path)); }

    QTemporaryDir cacheFolder;
};

} // namespace

TEST_F(ThumbnailsPhoneTest, EachKindGivesAnUprightThumbnailOfTheAskedSize)
{
    const struct
    {
        const char *name;
        QString path;
        int maxPixelSize;
        QSize expected;
    } cases[] = {
        { "jpeg", bigJpeg, 320, { 320, 240 } },
        { "jpeg turned by orientation 6", turnedJpeg, 320, { 240, 320 } },
        { "jpeg's embedded thumbnail, turned", turnedJpeg, 160, { 120, 160 } },
        { "heic", heic, 320, { 320, 240 } },
        { "heic's thumbnail item", heic, 160, { 160, 120 } },
        { "png screenshot", screenshot, 130, { 60, 130 } },
        { "portrait movie's first frame", portraitMovie, 80, { 48, 80 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Camera::CameraFilePtr file = fileOf(c.path);
        ASSERT_TRUE(file);
        Answer answer;
        scanner->cameraDevice()->requestThumbnailData(file, c.maxPixelSize, answer.completion());
        ASSERT_TRUE(answer.wait());
        ASSERT_TRUE(answer.data) << (answer.error ? describe(*answer.error).toStdString() : std::string());
        EXPECT_EQ(sizeOf(*answer.data), c.expected);
        // Every thumbnail is encoded as the catalogue helpers encode one, at
        // quality 96, whatever the source.
        QImage sample(16, 16, QImage::Format_RGB32);
        sample.fill(Qt::gray);
        const QByteArray expectedTable = firstQuantisationTable(jpegThumbnailData(sample).value_or(QByteArray()));
        ASSERT_EQ(expectedTable.size(), 64);
        EXPECT_EQ(firstQuantisationTable(*answer.data), expectedTable) << "not the shared encoding's quality";
    }
}

TEST_F(ThumbnailsPhoneTest, AnEmbeddedThumbnailCostsAFewKilobytesOfTheFile)
{
    for (const QString &path : { turnedJpeg, heic }) {
        SCOPED_TRACE(path.toStdString());
        phone().clearReceived();
        Answer answer;
        scanner->cameraDevice()->requestThumbnailData(fileOf(path), 160, answer.completion());
        ASSERT_TRUE(answer.wait());
        ASSERT_TRUE(answer.data);
        const qint64 size = roll.find(path)->bytes.size();
        EXPECT_LT(bytesAsked(path), size / 4) << bytesAsked(path) << " of " << size;
    }
}

TEST_F(ThumbnailsPhoneTest, ACorruptFileGivesNone)
{
    Answer answer;
    scanner->cameraDevice()->requestThumbnailData(fileOf(corrupt), 160, answer.completion());
    ASSERT_TRUE(answer.wait());
    EXPECT_FALSE(answer.data);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->kind, DeviceError::Kind::Failed);

    // Through the grid path: no data, the slot is freed, the item stays bare.
    forgetThumbnails();
    const int before = scanner->phoneThumbnailCount();
    scanner->requestThumbnail(idOf(corrupt));
    ASSERT_TRUE(eventually([&] { return scanner->phoneThumbnailCount() == before + 1; }));
    EXPECT_TRUE(scanner->thumbnails().queue().active.isEmpty());
    EXPECT_FALSE(item(corrupt)->thumbnailData);
}

TEST_F(ThumbnailsPhoneTest, AThumbnailFromThePhoneIsKeptOnDiskAndReadFromThereNextTime)
{
    // The catalogue's warm-up fetched every item from the phone: five
    // pictures and movies (the corrupt file gives none) were written.
    EXPECT_EQ(scanner->phoneThumbnailCount(), 6);
    EXPECT_EQ(scanner->thumbnails().diskHits(), 0);
    ASSERT_TRUE(item(turnedJpeg)->thumbnailData);
    // The thumbnail is shown upright, portrait; the item's pixel size stays
    // the one the camera listed.
    EXPECT_EQ(scanner->shownSizeOf(idOf(turnedJpeg)), QSize(480, 640));
    const MediaItem &listed = scanner->items().at(scanner->indexOfID(idOf(turnedJpeg)));
    EXPECT_EQ(QSize(item(turnedJpeg)->pixelWidth, item(turnedJpeg)->pixelHeight),
        QSize(listed.pixelWidth, listed.pixelHeight));
    EXPECT_EQ(scanner->thumbnails().diskMisses(), QSet<QString> { idOf(corrupt) });
    EXPECT_EQ(scanner->thumbnails().cacheWrites(), 5);
    const QByteArray fromPhone = *item(turnedJpeg)->thumbnailData;
    const MediaThumbnailCache cache { cacheFolder.path(), thumbnailCacheBudget };
    const QString fingerprint = item(turnedJpeg)->sourceFingerprint();
    ASSERT_TRUE(eventually([&] { return cache.readThumbnailFile(udid(), fingerprint) == fromPhone; }));

    // Once the item has let its data go, the disk serves it: the phone's
    // file is not opened again.
    scanner->catalog().dropThumbnailData({ idOf(turnedJpeg) });
    ASSERT_FALSE(item(turnedJpeg)->thumbnailData);
    const int opened = opens(turnedJpeg);
    scanner->requestThumbnail(idOf(turnedJpeg));
    ASSERT_TRUE(eventually([&] { return item(turnedJpeg)->thumbnailData.has_value(); }));
    EXPECT_EQ(*item(turnedJpeg)->thumbnailData, fromPhone);
    EXPECT_EQ(scanner->thumbnails().diskHits(), 1);
    EXPECT_EQ(scanner->phoneThumbnailCount(), 6);
    EXPECT_EQ(opens(turnedJpeg), opened);
}

// A long scroll asks for every cell it passes; the disk lookups queue
// behind each other. A cell that left the screen before its lookup ran gets
// nothing read and nothing landed (a thumbnail off screen lays rows out and
// draws frames for nothing), and is not taken for missing from the disk; a
// cell back on screen meanwhile gets its thumbnail.
TEST_F(ThumbnailsPhoneTest, ALookupWhoseCellLeftTheScreenBeforeItRanLandsNothing)
{
    const MediaThumbnailCache cache { cacheFolder.path(), thumbnailCacheBudget };
    for (const QString &path : { bigJpeg, turnedJpeg })
        ASSERT_TRUE(
            eventually([&] { return cache.readThumbnailFile(udid(), item(path)->sourceFingerprint()).has_value(); }));
    // The rows fetched ahead moved on with the scroll, past these two.
    scanner->thumbnails().loadAhead({});
    scanner->catalog().dropThumbnailData({ idOf(bigJpeg), idOf(turnedJpeg) });
    // The short jobs' threads held, so the lookups wait for their turn.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    QThreadPool &shortJobs = WorkerPools::shared().shortJobs();
    for (int i = 0; i < shortJobs.maxThreadCount(); ++i)
        shortJobs.start([released] { released.wait(); });
    const int hits = scanner->thumbnails().diskHits();
    scanner->requestThumbnail(idOf(bigJpeg));
    scanner->requestThumbnail(idOf(turnedJpeg));
    scanner->releaseThumbnail(idOf(bigJpeg));
    scanner->releaseThumbnail(idOf(turnedJpeg));
    scanner->requestThumbnail(idOf(turnedJpeg)); // scrolled back
    release.set_value();
    ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
    EXPECT_FALSE(item(bigJpeg)->thumbnailData);
    EXPECT_TRUE(item(turnedJpeg)->thumbnailData);
    EXPECT_EQ(scanner->thumbnails().diskHits(), hits + 1);
    EXPECT_FALSE(scanner->thumbnails().diskMisses().contains(idOf(bigJpeg)));

    // On screen again later: read from the disk then.
    scanner->requestThumbnail(idOf(bigJpeg));
    ASSERT_TRUE(eventually([&] { return item(bigJpeg)->thumbnailData.has_value(); }));
    EXPECT_EQ(scanner->thumbnails().diskHits(), hits + 2);
    EXPECT_EQ(scanner->phoneThumbnailCount(), 6);
}

TEST_F(ThumbnailsPhoneTest, AStalledRequestGivesUpItsSlotAfterTwentySeconds)
{
    forgetThumbnails();
    const int before = scanner->phoneThumbnailCount();
    phone().clearReceived();
    phone().failReadAfter(bigJpeg, 0, true);
    const QString stalled = idOf(bigJpeg);
    scanner->requestThumbnail(stalled);
    // The request reaches the phone once the disk has missed.
    ASSERT_TRUE(eventually([&] {
        return operations(VirtualPhone::Services::afc).contains(QStringLiteral("FileRead"))
            && scanner->thumbnails().queue().active.contains(stalled);
    }));

    clock.advance(ScannerThumbnails::thumbnailRequestTimeoutMs - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(scanner->thumbnails().queue().active.contains(stalled));
    clock.advance(1);
    EXPECT_FALSE(scanner->thumbnails().queue().active.contains(stalled));
    EXPECT_EQ(scanner->phoneThumbnailCount(), before + 1);
    EXPECT_FALSE(item(bigJpeg)->thumbnailData);

    // The freed slot serves the next item; the stalled one's late answer
    // changes nothing.
    scanner->requestThumbnail(idOf(screenshot));
    ASSERT_TRUE(eventually([&] { return item(screenshot)->thumbnailData.has_value(); }));
    phone().clearFaults();
    ASSERT_TRUE(eventually([&] { return scanner->thumbnails().queue().active.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(item(bigJpeg)->thumbnailData);
    EXPECT_EQ(scanner->phoneThumbnailCount(), before + 2);
}

TEST_F(ThumbnailsPhoneTest, AtMostFourRequestsRunAndTheFifthWaitsForASlot)
{
    forgetThumbnails();
    for (const QString &path : stalledPaths) {
        phone().failReadAfter(path, 0, true);
        scanner->requestThumbnail(idOf(path));
    }
    // Each misses the disk first, and the misses come back in any order:
    // the fifth is asked for once the four hold the slots.
    ASSERT_TRUE(eventually([&] { return scanner->thumbnails().queue().active.size() == 4; }));
    scanner->requestThumbnail(idOf(portraitMovie));
    ASSERT_TRUE(eventually([&] { return !scanner->thumbnails().queue().pending.isEmpty(); }));
    EXPECT_EQ(scanner->thumbnails().queue().pending, QStringList { idOf(portraitMovie) });
    EXPECT_EQ(scanner->thumbnails().queue().active.size(), 4);
    // One slot freed by the bound: the fifth starts.
    clock.advance(ScannerThumbnails::thumbnailRequestTimeoutMs);
    EXPECT_TRUE(scanner->thumbnails().queue().pending.isEmpty());
    // A fifth worker with a connection of its own serves it while the
    // other four are held (bounded generously: a loaded machine is slow to
    // open a connection).
    ASSERT_TRUE(eventually([&] { return item(portraitMovie)->thumbnailData.has_value(); }, 90000));
    phone().clearFaults();
}

// Two cells hold one item at once, as a row going to the pool and the row
// made in its place do, and one lets go while the item waits for a slot:
// the one left still gets its picture. Once the last lets go the item
// leaves the queue.
TEST_F(ThumbnailsPhoneTest, AWaitingItemStaysQueuedWhileAnotherCellStillShowsIt)
{
    forgetThumbnails();
    for (const QString &path : stalledPaths) {
        phone().failReadAfter(path, 0, true);
        scanner->requestThumbnail(idOf(path));
    }
    ASSERT_TRUE(eventually([&] { return scanner->thumbnails().queue().active.size() == 4; }));
    const QString waiting = idOf(portraitMovie);
    scanner->requestThumbnail(waiting);
    scanner->requestThumbnail(waiting);
    ASSERT_TRUE(eventually([&] { return !scanner->thumbnails().queue().pending.isEmpty(); }));
    scanner->releaseThumbnail(waiting);
    EXPECT_EQ(scanner->thumbnails().queue().pending, QStringList { waiting }) << "the other cell still shows it";
    scanner->releaseThumbnail(waiting);
    EXPECT_TRUE(scanner->thumbnails().queue().pending.isEmpty()) << "no cell shows it";

    scanner->requestThumbnail(waiting);
    scanner->requestThumbnail(waiting);
    scanner->releaseThumbnail(waiting);
    clock.advance(ScannerThumbnails::thumbnailRequestTimeoutMs);
    ASSERT_TRUE(eventually([&] { return item(portraitMovie)->thumbnailData.has_value(); }, 90000));
    phone().clearFaults();
}

TEST_F(ThumbnailsPhoneTest, RequestsMadeTogetherDoNotWaitBehindAStalledOne)
{
    // The warm-up left workers idle. Requests made back to back, before any
    // of them has woken, each find a worker of their own (up to the limit):
    // none waits behind one that the phone holds.
    for (const QString &path : stalledPaths)
        phone().failReadAfter(path, 0, true);
    Answer stalled[4];
    Answer movie;
    for (int i = 0; i < 4; ++i)
        scanner->cameraDevice()->requestThumbnailData(fileOf(stalledPaths[i]), 160, stalled[i].completion());
    scanner->cameraDevice()->requestThumbnailData(fileOf(portraitMovie), 80, movie.completion());
    ASSERT_TRUE(movie.wait());
    EXPECT_TRUE(movie.data);
    phone().clearFaults();
    for (Answer &answer : stalled)
        EXPECT_TRUE(answer.wait());
}

// The phone holds a thumbnail's read while the camera goes (the phone
// removed; the owner letting it go at a teardown or at exit ends it the same
// way): once the read returns, the worker reads and decodes no more and
// answers that the camera is gone, so no worker runs the decoders on past
// the camera it served.
TEST_F(ThumbnailsPhoneTest, AReadHeldWhileTheCameraGoesEndsWithoutADecode)
{
    phone().clearReceived();
    phone().failReadAfter(heic, 0, true);
    Answer answer;
    scanner->cameraDevice()->requestThumbnailData(fileOf(heic), 320, answer.completion());
    ASSERT_TRUE(
        eventually([&] { return operations(VirtualPhone::Services::afc).contains(QStringLiteral("FileRead")); }));
    camera()->shutDown();
    phone().clearFaults();
    ASSERT_TRUE(answer.wait());
    EXPECT_FALSE(answer.data);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->kind, DeviceError::Kind::NoDevice);
}

// A read the phone refuses, at the file's start or partway into the bytes
// the decoder asks for, ends the request with the read's own cause (not as
// a gone phone), and the next request reads on a connection of its own.
TEST_F(ThumbnailsPhoneTest, AReadThePhoneRefusesEndsWithItsCause)
{
    for (const qint64 after : { qint64(0), qint64(1000) }) {
        SCOPED_TRACE(after);
        phone().failReadAfter(bigJpeg, after, false);
        Answer refused;
        scanner->cameraDevice()->requestThumbnailData(fileOf(bigJpeg), 320, refused.completion());
        ASSERT_TRUE(refused.wait());
        EXPECT_FALSE(refused.data);
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(refused.error->operation, QStringLiteral("afc_file_read"));
        EXPECT_NE(refused.error->kind, DeviceError::Kind::NoDevice);
        EXPECT_NE(refused.error->kind, DeviceError::Kind::Cancelled);
        phone().clearFaults();
        Answer next;
        scanner->cameraDevice()->requestThumbnailData(fileOf(bigJpeg), 320, next.completion());
        ASSERT_TRUE(next.wait());
        EXPECT_TRUE(next.data) << (next.error ? describe(*next.error).toStdString() : std::string());
    }
}

// A cell on screen asks once. When its item leaves the catalogue while the
// cell stays (the camera read again after the phone's daemon restarted) and
// comes back with no picture, the thumbnail is asked for again without the
// cell asking; a cell that left the screen meanwhile is not.
TEST_F(ThumbnailsPhoneTest, AnItemOnScreenThatLeavesTheCatalogueAndComesBackIsAskedAgain)
{
    forgetThumbnails();
    scanner->requestThumbnail(idOf(turnedJpeg));
    scanner->requestThumbnail(idOf(screenshot));
    ASSERT_TRUE(eventually([&] { return item(turnedJpeg)->thumbnailData && item(screenshot)->thumbnailData; }));

    const QString turnedOnPhone = phone().mediaFolder() + idOf(turnedJpeg);
    const QString shotOnPhone = phone().mediaFolder() + idOf(screenshot);
    const QByteArray turnedBytes = readLocal(turnedOnPhone);
    const QByteArray shotBytes = readLocal(shotOnPhone);
    ASSERT_TRUE(QFile::remove(turnedOnPhone));
    ASSERT_TRUE(QFile::remove(shotOnPhone));
    pollChanges([&] { return !item(turnedJpeg) && !item(screenshot); });
    scanner->releaseThumbnail(idOf(screenshot));

    const int fetched = scanner->phoneThumbnailCount();
    for (const auto &[path, bytes] :
        { std::pair { turnedOnPhone, turnedBytes }, std::pair { shotOnPhone, shotBytes } }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    pollChanges([&] { return item(turnedJpeg) && item(screenshot); });
    ASSERT_TRUE(eventually([&] { return item(turnedJpeg)->thumbnailData.has_value(); }));
    EXPECT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
    EXPECT_FALSE(item(screenshot)->thumbnailData);
    EXPECT_EQ(scanner->phoneThumbnailCount(), fetched + 1);
}

// A cell on screen whose thumbnail was being read from the phone when the
// phone's daemon restarted, the restart seen by the camera layer or not:
// its picture comes once the phone is back, without the cell asking again.
TEST_F(ThumbnailsPhoneTest, AnItemOnScreenWhoseReadTheRestartCutIsAskedAgain)
{
    const struct
    {
        const char *name;
        bool seenGone;
    } cases[] = { { "a slow restart", true }, { "a quick restart", false } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        forgetThumbnails();
        const QString shown = idOf(bigJpeg);
        phone().clearReceived();
        phone().failReadAfter(bigJpeg, 0, true);
        scanner->requestThumbnail(shown);
        ASSERT_TRUE(eventually([&] {
            return operations(VirtualPhone::Services::afc).contains(QStringLiteral("FileRead"))
                && scanner->thumbnails().queue().active.contains(shown);
        }));
        const Camera::CameraDevicePtr before = scanner->cameraDevice();
        ASSERT_TRUE(harness.daemon().restart([&] {
            if (c.seenGone) {
                EXPECT_TRUE(eventually([&] { return !scanner->cameraDevice(); }));
            }
            phone().clearFaults();
        }));
        ASSERT_TRUE(eventually([&] {
            return scanner->cameraDevice() && scanner->cameraDevice() != before && scanner->isCatalogComplete()
                && item(bigJpeg);
        }));
        EXPECT_TRUE(eventually([&] { return item(bigJpeg) && item(bigJpeg)->thumbnailData.has_value(); }, 90000));
        scanner->releaseThumbnail(shown);
    }
}

// Pictures on the phone whose headers claim 14000 x 14000 (a HEIC of a few
// kilobytes once took 876 MB for a thumbnail). The HEIC is refused from its
// header with one line naming its size, and the grid gets no thumbnail and
// its slot back. A baseline JPEG's decoder can scale by an eighth, which
// fits the budget, so it gets a thumbnail decoded at that scale. Either way
// the process's peak stays within the bound.
TEST_F(ThumbnailsPhoneTest, AHugePictureIsRefusedOrDecodedScaledWithinTheMemoryBound)
{
    const QSize claimed(14000, 14000);
    const struct
    {
        QString path;
        QByteArray bytes;
        bool refused;
    } huge[] = {
        { QStringLiteral("DCIM/100APPLE/IMG_0907.HEIC"),
            heifClaimingSize(VirtualPhone::heicPicture(texture(640, 480), {}, 0), 640, claimed), true },
        { QStringLiteral("DCIM/100APPLE/IMG_0908.JPG"),
            jpegClaimingSize(VirtualPhone::exifJpegOf(texture(320, 240), taken, 120, 1, false), claimed), false },
    };
    for (const auto &file : huge) {
        QFile out(phone().mediaFolder() + u'/' + file.path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
    }
    pollChanges([&] { return item(huge[0].path) && item(huge[1].path); });
    ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); })); // the new items' warm-up
    forgetThumbnails();
    for (const auto &file : huge) {
        SCOPED_TRACE(file.path.toStdString());
        MessageCatcher messages;
        Answer answer;
        const qint64 growth = peakMemoryGrowth([&] {
            scanner->cameraDevice()->requestThumbnailData(fileOf(file.path), 256, answer.completion());
            ASSERT_TRUE(answer.wait());
        });
        ASSERT_GE(growth, 0);
        EXPECT_LT(growth, 64 * 1024 * 1024) << growth / (1024 * 1024) << " MiB";
        EXPECT_EQ(bool(answer.data), !file.refused);
        EXPECT_EQ(bool(answer.error), file.refused);
        const QStringList lines = messages.warningsIn("qivo.imaging");
        if (file.refused) {
            ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
            EXPECT_TRUE(lines.first().contains(QLatin1String("14000x14000"))) << lines.first().toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        }

        // The grid: the slot is freed, with a thumbnail only for the picture
        // that could be decoded scaled.
        const int before = scanner->phoneThumbnailCount();
        scanner->requestThumbnail(idOf(file.path));
        ASSERT_TRUE(eventually([&] { return scanner->phoneThumbnailCount() == before + 1; }));
        ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
        EXPECT_EQ(item(file.path)->thumbnailData.has_value(), !file.refused);
    }
}

// The phone cuts the AFC connection of a cell's read partway through while
// the camera stays (no restart the camera layer sees, so the catalogue is
// not read again): the cell, still on screen, gets its picture without
// asking again, once the retry's wait passes or as soon as another read is
// answered.
TEST_F(ThumbnailsPhoneTest, AReadWhoseConnectionWasCutIsAskedAgainWhileItsCellStays)
{
    const struct
    {
        const char *name;
        bool anotherReadAnswers;
    } cases[] = { { "the retry's wait passes", false }, { "another read is answered", true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        forgetThumbnails();
        const Camera::CameraDevicePtr camera = scanner->cameraDevice();
        const QString shown = idOf(bigJpeg);
        const int fetched = scanner->phoneThumbnailCount();
        phone().failNextOpenerAfterBytes(QLatin1String(VirtualPhone::Services::afc), 4096);
        scanner->requestThumbnail(shown);
        ASSERT_TRUE(eventually([&] { return scanner->phoneThumbnailCount() == fetched + 1; }));
        EXPECT_FALSE(item(bigJpeg)->thumbnailData);
        EXPECT_EQ(scanner->thumbnails().waitingRetryCount(), 1);
        if (c.anotherReadAnswers) {
            scanner->requestThumbnail(idOf(screenshot));
        } else {
            clock.advance(ScannerThumbnails::firstRetryDelayMs - 1);
            QCoreApplication::processEvents();
            EXPECT_TRUE(scanner->thumbnails().queue().active.isEmpty()) << "asked again before its wait";
            clock.advance(1);
        }
        EXPECT_TRUE(eventually([&] { return item(bigJpeg)->thumbnailData.has_value(); }));
        EXPECT_EQ(scanner->cameraDevice(), camera) << "the camera was replaced: not the fault meant";
        EXPECT_EQ(scanner->thumbnails().waitingRetryCount(), 0);
        scanner->releaseThumbnail(shown);
        if (c.anotherReadAnswers)
            scanner->releaseThumbnail(idOf(screenshot));
    }
}

// Reads that keep failing are asked again a few times, each after a longer
// wait, then left until the cell is shown again; a file that does not
// decode is never asked again while its cell stays.
TEST_F(ThumbnailsPhoneTest, AReadThatKeepsFailingIsAskedAgainOnlyAFewTimes)
{
    forgetThumbnails();
    const QLatin1String afc(VirtualPhone::Services::afc);
    const struct
    {
        const char *name;
        QString path;
        bool cut;
        int requests;
    } cases[] = {
        { "every connection cut", bigJpeg, true, 1 + ScannerThumbnails::retryLimit },
        { "undecodable", corrupt, false, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each read the phone serves is cut partway, on whichever
        // connection the camera's workers read it.
        const auto cutNextRead = [&] {
            if (c.cut)
                phone().failNextOpenerAfterBytes(afc, 4096);
        };
        cutNextRead();
        const int fetched = scanner->phoneThumbnailCount();
        scanner->requestThumbnail(idOf(c.path));
        // Far more waits than the retries take, each let run to its end.
        for (int step = 0; step < 12; ++step) {
            ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
            cutNextRead();
            clock.advance(ScannerThumbnails::firstRetryDelayMs << step);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
        EXPECT_EQ(scanner->phoneThumbnailCount(), fetched + c.requests);
        EXPECT_EQ(scanner->thumbnails().waitingRetryCount(), 0);
        EXPECT_FALSE(item(c.path)->thumbnailData);
        phone().clearFaults();

        // Shown again: asked afresh.
        scanner->releaseThumbnail(idOf(c.path));
        scanner->requestThumbnail(idOf(c.path));
        ASSERT_TRUE(eventually([&] { return scanner->phoneThumbnailCount() == fetched + c.requests + 1; }));
        ASSERT_TRUE(eventually([&] { return !scanner->hasThumbnailWork(); }));
        EXPECT_EQ(item(c.path)->thumbnailData.has_value(), c.cut);
        scanner->releaseThumbnail(idOf(c.path));
    }
}
