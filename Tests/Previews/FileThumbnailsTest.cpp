// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/FileThumbnails.h"
#include "CraftedMedia.h"
#include "MediaSamples.h"
#include "MessageCatcher.h"
#include "PeakMemory.h"
#include "Previews/PictureDecoder.h"
#include "Previews/VideoProbe.h"
#include "TestFiles.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace Qivo;
using Kind = FileContentPreview::Kind;
namespace Samples = QivoTest::MediaSamples;

namespace {

// Without a JPEG this is the default QSize, -1 by -1, the same as an empty `picture` in the table,
// so a missing thumbnail compares equal to an expected absence.
QSize pictureSize(const std::optional<QByteArray> &jpeg)
{
    return jpeg ? QImage::fromData(*jpeg, "JPEG").size() : QSize();
}

// Takes the position as fractions of the width and height, from 0 to just below 1, so that a check
// does not depend on the thumbnail's size: (0.5, 0.2) in 480 x 640 is the pixel (240, 128).
// Without a picture the colour is invalid and passes neither colour check.
QColor pixel(const std::optional<QByteArray> &jpeg, double x, double y)
{
    const QImage image = jpeg ? QImage::fromData(*jpeg, "JPEG") : QImage();
    return image.isNull() ? QColor() : image.pixelColor(int(x * image.width()), int(y * image.height()));
}

// The wide limits leave room for what JPEG compression, video coding and raw development do to a
// pure colour.
bool isReddish(QColor c)
{
    return c.red() > 150 && c.blue() < 110;
}

bool isBluish(QColor c)
{
    return c.blue() > 150 && c.red() < 110;
}

// Blocks until the record is ready, so the tests read like plain calls. An empty result means that
// the file gives no record; without an id the record uses the path as its id.
std::optional<FileContentPreview> preview(const QString &path, const std::optional<QString> &id = std::nullopt)
{
    auto future = makeFileThumbnail(QUrl::fromLocalFile(path), id);
    future.waitForFinished();
    return future.result();
}

} // namespace

// One table over small files made here; each row says what the record holds.
TEST(FileThumbnails, RecordsOfGeneratedFiles)
{
    QTemporaryDir folder;
    const auto path = [&](const char *name) { return folder.filePath(QString::fromLatin1(name)); };
    ASSERT_TRUE(Samples::writeJpeg(path("IMG_0001.JPG"), { 1280, 960 }, 6));
    ASSERT_TRUE(Samples::writeJpeg(path("small.jpeg"), { 64, 48 }));
    // Begins like a JPEG but has no picture behind it, so neither the extension nor the first
    // bytes are enough to get a record.
    QivoTest::writeFile(path("corrupt.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a picture", 26));
    QivoTest::writeFile(path("text.png"), "plain words");
    // The durations in the table follow from frames divided by rate: 3 / 30 is 0.1 s here, 300 / 1
    // is 300 s for long.mov and 6 / 30 is 0.2 s for portrait.mp4.
    ASSERT_TRUE(Samples::writeMovie(path("short.mp4"), { { 64, 48 }, 30, 3 }));
    ASSERT_TRUE(Samples::writeMovie(path("long.mov"), { { 32, 32 }, 1, 300 }));
    ASSERT_TRUE(Samples::writeMovie(path("portrait.mp4"), { { 64, 48 }, 30, 6, 90 }));
    ASSERT_TRUE(Samples::writeMovie(path("voice.mov"), { {}, 30, 0, 0, false, 1.0 }));
    ASSERT_TRUE(Samples::writeMovie(path("song.wav"), { {}, 30, 0, 0, false, 1.0 }));
    ASSERT_TRUE(Samples::writeMovie(path("novoice.m4a"), { { 32, 32 }, 10, 10, 0, true, 0, "mp4" }));
    ASSERT_TRUE(Samples::writePdf(path("report.pdf"), 2));
    QivoTest::writeFile(path("broken.pdf"), "%PDF-1.4 nothing after it");
    ASSERT_TRUE(Samples::writeDng(path("RAW_0001.DNG"), { 96, 64 }));

    const struct
    {
        const char *file;
        std::optional<Kind> kind; // none: no record
        // For a turned photo these are the stored sizes, 1280 x 960, although its thumbnail stands
        // upright. For a turned movie they are the shown sizes: portrait.mp4 is stored as 64 x 48
        // and recorded as 48 x 64.
        std::optional<int> width, height;
        QSize picture; // empty: none
        std::optional<double> duration;
        std::optional<QString> summary;
    } cases[] = {
        // Stored 1280 x 960, shown turned a quarter: the thumbnail is upright.
        { "IMG_0001.JPG", Kind::Image, 1280, 960, { 480, 640 }, {}, {} },
        { "small.jpeg", Kind::Image, 64, 48, { 64, 48 }, {}, {} },
        { "corrupt.jpg", {}, {}, {}, {}, {}, {} },
        { "text.png", {}, {}, {}, {}, {}, {} },
        { "short.mp4", Kind::Video, 64, 48, { 64, 48 }, 0.1, {} },
        { "long.mov", Kind::Video, 32, 32, { 32, 32 }, 300, {} },
        { "portrait.mp4", Kind::Video, 48, 64, { 48, 64 }, 0.2, {} },
        { "voice.mov", {}, {}, {}, {}, {}, {} }, // a sound with a movie's name
        { "song.wav", Kind::Audio, {}, {}, {}, 1.0, QStringLiteral("WAV") },
        { "novoice.m4a", {}, {}, {}, {}, {}, {} }, // a movie with a sound's name
        { "report.pdf", Kind::Document, {}, {}, { 340, 480 }, {}, QStringLiteral("report") },
        { "broken.pdf", {}, {}, {}, {}, {}, {} },
        { "RAW_0001.DNG", Kind::Image, 96, 64, { 96, 64 }, {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto record = preview(path(c.file));
        // A row without a kind expects no record at all, so there is nothing further to compare
        // for it.
        ASSERT_EQ(record.has_value(), c.kind.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->kind, *c.kind);
        // No id was passed, so the path has to stand in for it.
        EXPECT_EQ(record->id, path(c.file));
        EXPECT_EQ(record->fileName, QString::fromLatin1(c.file));
        EXPECT_EQ(record->pixelWidth, c.width);
        EXPECT_EQ(record->pixelHeight, c.height);
        const QSize picture = pictureSize(record->thumbnailData);
        // One pixel of slack allows for rounding when a picture is scaled to fit.
        EXPECT_NEAR(picture.width(), c.picture.width(), 1);
        EXPECT_NEAR(picture.height(), c.picture.height(), 1);
        EXPECT_EQ(record->duration.has_value(), c.duration.has_value());
        if (record->duration && c.duration) {
            // The tolerance is 0.05 s or one percent, whichever is larger: 0.05 s for the 0.1 s
            // movie, 3 s for the one of 300 s.
            EXPECT_NEAR(*record->duration, *c.duration, std::max(0.05, *c.duration / 100));
        }
        EXPECT_EQ(record->summaryText, c.summary);
    }

    // The turned photo: red was left, so it is on top once upright; the
    // portrait movie's red top half turns to its right side.
    const auto photo = preview(path("IMG_0001.JPG"));
    EXPECT_TRUE(isReddish(pixel(photo->thumbnailData, 0.5, 0.2)));
    EXPECT_TRUE(isBluish(pixel(photo->thumbnailData, 0.5, 0.8)));
    const auto movie = preview(path("portrait.mp4"));
    // The rotation is read from the file itself, which ties the colours checked next to a real
    // turn and not to a movie written upright.
    EXPECT_EQ(VideoProbe::probe(path("portrait.mp4"))->rotation, 90);
    EXPECT_TRUE(isReddish(pixel(movie->thumbnailData, 0.8, 0.5)));
    EXPECT_TRUE(isBluish(pixel(movie->thumbnailData, 0.2, 0.5)));
    // The raw file is not turned: red stays on the left and blue on the right, which also shows
    // that its colour channels are not swapped.
    const auto raw = preview(path("RAW_0001.DNG"));
    EXPECT_TRUE(isReddish(pixel(raw->thumbnailData, 0.2, 0.5)))
        << pixel(raw->thumbnailData, 0.2, 0.5).name().toStdString();
    EXPECT_TRUE(isBluish(pixel(raw->thumbnailData, 0.8, 0.5)))
        << pixel(raw->thumbnailData, 0.8, 0.5).name().toStdString();
}

TEST(FileThumbnails, TextSummariesInEveryEncoding)
{
    QTemporaryDir folder;
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QivoTest::writeFile(path, bytes);
        return path;
    };
    const QString text = QStringLiteral("Einkauf\n\n\tÄpfel\tund Birnen\n   \nMilch\nBrot\nKäse\n");
    const QString lines = QStringLiteral("Einkauf\nÄpfel und Birnen\nMilch\nBrot");
    // Little-endian and without a mark; the rows that need the mark put it in front, so the same
    // bytes serve both cases.
    QByteArray utf16;
    for (QChar c : text)
        utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    QByteArray utf16be("\xfe\xff", 2);
    for (QChar c : text)
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    // A UTF-8 file longer than the 8 KiB read, cut inside a two-byte letter.
    QByteArray long8 = QByteArray("alpha\nbeta\n") + QByteArray(8192 - 11 - 1, 'x') + QByteArray("ä and more");

    // In the long file the two opening lines take 11 bytes and the run of x takes 8180, which
    // makes 8191. The first byte of the two-byte letter is thus the last one read, and the summary
    // must end with the x before it.
    const struct
    {
        const char *name;
        QString path;
        std::optional<QString> summary;
    } cases[] = {
        { "UTF-8", write("list.txt", text.toUtf8()), lines },
        { "UTF-16 with its mark", write("list16.md", QByteArray("\xff\xfe", 2) + utf16), lines },
        { "UTF-16 big-endian with its mark", write("list16be.csv", utf16be), lines },
        { "UTF-16 without a mark", write("list16.json", utf16), lines },
        { "UTF-8 cut at 8 KiB", write("long.txt", long8),
            QStringLiteral("alpha\nbeta\n") + QString(8192 - 11 - 1, u'x') },
        { "only blank lines", write("blank.txt", "\n \n\t\n"), std::nullopt },
        { "an empty file", write("empty.txt", {}), std::nullopt },
        { "bytes that are no text", write("noise.txt", QByteArray("\xff\xfe\x00", 3)), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The id given here is unlike the path, so getting it back shows that the caller's id wins
        // over the default.
        const auto record = preview(c.path, QStringLiteral("item-7"));
        // Text that yields no line gives no record, not a record with an empty summary. The noise
        // file holds a UTF-16 mark and one stray byte, which cannot form a character.
        ASSERT_EQ(record.has_value(), c.summary.has_value());
        if (!record)
            continue;
        EXPECT_EQ(record->kind, Kind::Text);
        EXPECT_EQ(record->id, QStringLiteral("item-7"));
        EXPECT_EQ(record->summaryText, c.summary);
        EXPECT_FALSE(record->thumbnailData);
    }
}

TEST(FileThumbnails, LabelsAndNamesOfNoKind)
{
    const struct
    {
        const char *path;
        std::optional<Kind> kind;
        // The label is the extension in upper case. "gz" belongs to no kind, so the .tar.gz name
        // gets neither a label nor a record.
        std::optional<QString> summary;
    } cases[] = {
        { "/nowhere/letter.docx", Kind::Document, QStringLiteral("DOCX") },
        { "/nowhere/photos.zip", Kind::Archive, QStringLiteral("ZIP") },
        { "/nowhere/archive.tar.gz", {}, {} },
        { "/nowhere/README", {}, {} },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Labels read no file: these do not exist.
        const auto record = preview(QString::fromLatin1(c.path));
        ASSERT_EQ(record.has_value(), c.kind.has_value());
        if (record) {
            EXPECT_EQ(record->kind, *c.kind);
            EXPECT_EQ(record->summaryText, c.summary);
            EXPECT_FALSE(record->thumbnailData);
        }
    }
}

// The time is the duration held between 0 and 0.2: 300 gives 0.2, 0.1 stays as it is and -3 gives
// 0. An unknown length takes the first frame, while one that is not a number must still give a
// usable time and gets 0.2.
TEST(FileThumbnails, TheMovieFrameIsTakenAtMostAFifthOfASecondIn)
{
    const struct
    {
        const char *name;
        std::optional<double> duration;
        double seconds;
    } cases[] = {
        { "0.1 s long", 0.1, 0.1 },
        { "5 minutes", 300, 0.2 },
        { "length unknown", std::nullopt, 0 },
        { "length not a number", std::nan(""), 0.2 },
        { "a negative length", -3, 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(FileThumbnails::frameSeconds(c.duration), c.seconds);
    }
}

// A container that claims a length its file could never hold (4294967295
// seconds in a file of kilobytes showed as "1193046:28:15") gives no
// duration: it is unknown, and the frame is still drawn.
TEST(FileThumbnails, ABogusMovieDurationIsUnknown)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.mov"));
    // 15 frames at 30 per second make half a second, the true length that the last check expects.
    ASSERT_TRUE(Samples::writeMovie(plain, { { 64, 48 }, 30, 15 }));
    const QByteArray movie = QivoTest::readFile(plain);
    // The largest unsigned and signed 32-bit values, then 50 million seconds, about 579 days. The
    // last is far from any integer limit, so a check for overflow alone would let it through.
    for (const quint32 seconds : { 0xffffffffu, 0x7fffffffu, 50'000'000u }) {
        SCOPED_TRACE(seconds);
        const QString bogus = folder.filePath(QStringLiteral("bogus-%1.mov").arg(seconds));
        QivoTest::writeFile(bogus, QivoTest::claimingDuration(movie, seconds));
        const auto record = preview(bogus);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->kind, Kind::Video);
        // The message is only built when the check fails, which is exactly when there is a
        // duration to dereference.
        EXPECT_FALSE(record->duration.has_value()) << *record->duration;
        EXPECT_TRUE(record->thumbnailData.has_value());
    }
    // The counterpart: the same movie with its own length keeps its duration, so the rows above do
    // not pass merely because durations are never reported.
    const auto record = preview(plain);
    ASSERT_TRUE(record && record->duration);
    EXPECT_NEAR(*record->duration, 0.5, 0.05);
}

// A raw file is sized from its header: a sensor beyond the budget is
// refused before LibRaw allocates for it (once 300 megapixels of a file of
// kilobytes), with one line that says why; a thumbnail is developed at half
// size, which takes a fraction of the memory of the full development.
TEST(FileThumbnails, ARawPictureIsDevelopedWithinItsBudget)
{
    QTemporaryDir folder;
    const QString huge = folder.filePath(QStringLiteral("HUGE_0001.DNG"));
    // Holds the data of a 96 x 64 picture while its header claims 20000 x 15000, so the small file
    // asks for 300 megapixels.
    ASSERT_TRUE(Samples::writeDng(huge, { 96, 64 }, { 20000, 15000 }));
    QivoTest::MessageCatcher messages;
    PictureDecoder::Picture picture;
    const qint64 refused = QivoTest::peakMemoryGrowth([&] { picture = PictureDecoder::decode(huge, 256); });
    EXPECT_TRUE(picture.image.isNull());
    // A negative growth would pass the upper limit below without showing anything, so it is ruled
    // out first.
    ASSERT_GE(refused, 0);
    // Even one byte per pixel would take about 286 MiB for 300 megapixels, so staying below 32 MiB
    // shows that no buffer of the claimed size was filled.
    EXPECT_LT(refused, 32 * 1024 * 1024) << refused / (1024 * 1024) << " MiB";
    // Taken before preview decodes the same file again below, which could add lines of its own and
    // spoil the count of one.
    const QStringList lines = messages.warningsIn("qivo.previews");
    ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QLatin1String("20000"))) << lines.first().toStdString();
    EXPECT_FALSE(preview(huge).has_value());

    const QString large = folder.filePath(QStringLiteral("RAW_0002.DNG"));
    ASSERT_TRUE(Samples::writeDng(large, { 2400, 1600 }));
    PictureDecoder::Picture thumbnail;
    PictureDecoder::Picture full;
    // The full development first: memory the allocator keeps after it can
    // only make the thumbnail's peak smaller, never the full one's.
    const qint64 whole = QivoTest::peakMemoryGrowth([&] { full = PictureDecoder::decode(large, 0); });
    // The limit of 256 applies to the longer side, and 0 in the call above means no limit. Half of
    // 2400 x 1600 is 1200 x 800, still more than the thumbnail needs, so developing at half size
    // costs it no detail.
    const qint64 half = QivoTest::peakMemoryGrowth([&] { thumbnail = PictureDecoder::decode(large, 256); });
    ASSERT_FALSE(thumbnail.image.isNull());
    ASSERT_FALSE(full.image.isNull());
    EXPECT_EQ(std::max(thumbnail.image.width(), thumbnail.image.height()), 256);
    // The full size is reported even though the picture was developed smaller, so callers can show
    // the true dimensions.
    EXPECT_EQ(thumbnail.fullSize, QSize(2400, 1600));
    EXPECT_EQ(full.image.size(), QSize(2400, 1600));
    const auto colour
        = [](const QImage &image, double x) { return image.pixelColor(int(x * image.width()), image.height() / 2); };
    // The colours are checked on the thumbnail because developing at half size must still keep the
    // red and blue sides in place.
    EXPECT_TRUE(isReddish(colour(thumbnail.image, 0.2))) << colour(thumbnail.image, 0.2).name().toStdString();
    EXPECT_TRUE(isBluish(colour(thumbnail.image, 0.8))) << colour(thumbnail.image, 0.8).name().toStdString();
    std::cout << "raw development peak: thumbnail " << half / 1024 << " KiB, full size " << whole / 1024 << " KiB\n";
    // Half the width and half the height leave a quarter of the pixels. Asking only for less than
    // half of the peak leaves room for the memory that both ways of developing need.
    EXPECT_LT(half * 2, whole);
}
