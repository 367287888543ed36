// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImagingSamples.h"

#include "Platform/Imaging/PictureReader.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace Qivo::Imaging;
using namespace Qivo::Imaging::Samples;

namespace {

// Compares PictureReader, shownSize and jpegData with Qt's own reader and writer on the same
// input. readByQt and readHere take the same steps with the two readers, so a difference in the
// result comes from the reader. Undamaged JPEGs must match pixel for pixel and written ones byte
// for byte, while damaged ones only have to stay within the size their header states.
const QDateTime taken(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

// What Qt's own reader makes of the bytes: the reference the direct
// handler must match pixel for pixel (the same decoder underneath).
QImage readByQt(const QByteArray &bytes, QSize scaled, bool upright)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(upright);
    // An invalid QSize stands for no scaling, so the scaled size is left unset.
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

QImage readHere(const QByteArray &bytes, QSize scaled, bool upright, QSize *size = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    PictureReader reader(&buffer);
    reader.setAutoTransform(upright);
    // Asked before scaling is set and before reading, so it is the size stored in the file.
    if (size)
        *size = reader.size();
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

} // namespace

TEST(PictureReaderTest, AJpegReadsAsQtsReaderReadsItInEveryOrientation)
{
    const QImage picture = texturedPicture(120, 80);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const QByteArray jpeg = VirtualPhone::exifJpegOf(picture, taken, 120, orientation, false);
        // Orientations 5 to 8 turn the picture on its side, so 120 by 80 is shown as 80 by 120.
        const QSize upright = orientation >= 5 ? QSize(80, 120) : QSize(120, 80);
        EXPECT_EQ(shownSize(jpeg), upright);
        for (const bool turn : { false, true }) {
            for (const QSize scaled : { QSize(), QSize(60, 40) }) {
                SCOPED_TRACE(testing::Message() << "upright " << turn << ", scaled " << scaled.width());
                QSize stored;
                const QImage here = readHere(jpeg, scaled, turn, &stored);
                // size() keeps to the stored layout whether or not turning is on; shownSize is the
                // one that takes the orientation into account.
                EXPECT_EQ(stored, QSize(120, 80));
                const QImage qt = readByQt(jpeg, scaled, turn);
                ASSERT_FALSE(qt.isNull());
                EXPECT_EQ(here.size(), qt.size());
                // Converted to one format first, so only the pixels have to agree.
                EXPECT_EQ(here.convertToFormat(QImage::Format_RGB32), qt.convertToFormat(QImage::Format_RGB32));
            }
        }
    }
}

TEST(PictureReaderTest, OtherFormatsAndBytesThatAreNoPictureGoAsQtsReaderTakesThem)
{
    const QImage picture = texturedPicture(40, 30);
    const QByteArray jpeg = VirtualPhone::exifJpegOf(picture, taken, 120, 1, false);
    const struct
    {
        const char *name;
        QByteArray bytes;
        std::optional<QSize> shown;
    } cases[] = {
        { "png", png(picture), QSize(40, 30) },
        { "empty", QByteArray(), std::nullopt },
        { "a JPEG's mark and nothing after it", QByteArray("\xFF\xD8\xFF", 3), std::nullopt },
        { "a JPEG's mark before text", QByteArray("\xFF\xD8\xFF") + QByteArray(200, 'x'), std::nullopt },
        { "text", QByteArray("not a picture at all"), std::nullopt },
        { "a JPEG without its first byte", jpeg.mid(1), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownSize(c.bytes), c.shown);
        const QImage here = readHere(c.bytes, QSize(), true);
        // For bytes that are no picture it is enough that both readers refuse them; the error
        // texts are not compared.
        EXPECT_EQ(here.isNull(), readByQt(c.bytes, QSize(), true).isNull());
        if (c.shown) {
            EXPECT_EQ(here.size(), *c.shown);
        }
    }
    // A refused read must also leave an error text for the caller.
    QBuffer buffer;
    buffer.setData(QByteArray("\xFF\xD8\xFF") + QByteArray(200, 'x'));
    buffer.open(QIODevice::ReadOnly);
    PictureReader refused(&buffer);
    EXPECT_TRUE(refused.read().isNull());
    EXPECT_FALSE(refused.errorString().isEmpty());
}

// Thumbnails are read back from files on disk, which may be damaged: any
// bytes give a picture or none, never a crash or a picture past the size
// its header states.
TEST(PictureReaderTest, DamagedJpegsGiveAPictureOrNone)
{
    const QByteArray jpeg = VirtualPhone::exifJpegOf(texturedPicture(64, 48), taken, 120, 6, false);
    // A fixed seed makes every run damage the same bytes, so a failing round can be repeated by
    // its number.
    QRandomGenerator random(20261225);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes = jpeg;
        // One to eight bytes are overwritten, as bounded(8) gives 0 to 7.
        const int flips = 1 + int(random.bounded(8));
        for (int i = 0; i < flips; ++i)
            bytes[int(random.bounded(bytes.size()))] = char(random.bounded(256));
        // Every third round is also cut short by at least one byte, possibly down to nothing.
        if (round % 3 == 0)
            bytes.truncate(int(random.bounded(bytes.size())));
        SCOPED_TRACE(round);
        QSize stored;
        const QImage image = readHere(bytes, QSize(), true, &stored);
        if (!image.isNull()) {
            ASSERT_TRUE(stored.isValid());
            // The longer sides are compared because turning may swap width and height: 64 by 48
            // stored is shown as 48 by 64, and its height alone would exceed the stored one.
            EXPECT_LE(std::max(image.width(), image.height()), std::max(stored.width(), stored.height()));
        }
        (void)shownSize(bytes);
    }
}

TEST(PictureReaderTest, AJpegWrittenIsTheOneQtsWriterWrites)
{
    const QImage picture = texturedPicture(90, 60);
    for (const int quality : { 50, 96 }) {
        SCOPED_TRACE(quality);
        QByteArray expected;
        QBuffer buffer(&expected);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(quality);
        ASSERT_TRUE(writer.write(picture));
        // Equal bytes, not just equal pixels, so the quality and the encoder's settings must match
        // Qt's as well.
        EXPECT_EQ(jpegData(picture, quality), expected);
    }
    // A null image gives no data at all.
    EXPECT_FALSE(jpegData(QImage(), 96));
}
