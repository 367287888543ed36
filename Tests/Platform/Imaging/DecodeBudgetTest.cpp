// SPDX-License-Identifier: GPL-3.0-or-later
#include "CraftedMedia.h"
#include "ImagingSamples.h"
#include "MessageCatcher.h"
#include "PeakMemory.h"

#include "Platform/Imaging/DecodeBudget.h"
#include "Platform/Imaging/ImageDecoder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Qivo::Imaging;
using namespace Qivo::Imaging::Samples;

namespace {

const QDateTime taken(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Real small pictures whose headers claim `size`: what a decoder sizes
// itself by before it reads a pixel. A progressive JPEG keeps the
// coefficients of its full size while it decodes, so is never decoded
// beyond the budget, whatever size is asked for.
QByteArray jpegClaiming(QSize size, bool withThumbnail)
{
    return QivoTest::jpegClaimingSize(
        VirtualPhone::exifJpegOf(texturedPicture(320, 240), taken, 120, 1, withThumbnail), size);
}

QByteArray progressiveJpegClaiming(QSize size)
{
    QByteArray bytes = jpegClaiming(size, false);
    const qsizetype frame = bytes.lastIndexOf(QByteArray("\xFF\xC0", 2));
    if (frame < 0)
        return {};
    bytes[frame + 1] = char(0xC2);
    return bytes;
}

QByteArray pngClaiming(QSize size, QSize stored = { 64, 48 })
{
    QByteArray bytes = png(texturedPicture(stored.width(), stored.height()));
    // IHDR: length at 8, type at 12, width and height at 16 and 20, CRC at 29.
    qToBigEndian<quint32>(quint32(size.width()), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), bytes.data() + 20);
    qToBigEndian<quint32>(crc32(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

// A real HEIC (its HEVC data of a smaller picture), with or without a
// thumbnail item.
QByteArray heicClaiming(QSize size, int thumbnail)
{
    return QivoTest::heifClaimingSize(VirtualPhone::heicPicture(texturedPicture(640, 480), {}, thumbnail), 640, size);
}

// The real decoders' memory for one decode, the process's own peak.
constexpr qint64 thumbnailMemoryBound = 64 * 1024 * 1024;

} // namespace

TEST(DecodeBudgetTest, LargeDecodesShareTheBudgetAndSmallOnesNeverWait)
{
    DecodeBudget budget(100'000'000);
    EXPECT_EQ(budget.availableMegapixels(), 100);
    auto first = budget.tryTake(60'000'000);
    ASSERT_TRUE(first && first->holds());
    EXPECT_EQ(budget.availableMegapixels(), 40);
    EXPECT_FALSE(budget.tryTake(48'000'000)) << "a second large decode waits";
    auto small = budget.tryTake(largeDecodePixels - 1);
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->holds());
    EXPECT_EQ(budget.availableMegapixels(), 40);
    {
        auto second = budget.tryTake(40'000'000);
        ASSERT_TRUE(second);
        EXPECT_EQ(budget.availableMegapixels(), 0);
    }
    EXPECT_EQ(budget.availableMegapixels(), 40);

    // A waiting decode goes on once the first one gives its pixels back; one
    // larger than the whole budget takes all of it rather than waiting forever.
    std::thread waiting([&] {
        DecodeBudget::Lease lease = budget.take(90'000'000);
        EXPECT_EQ(budget.availableMegapixels(), 10);
        const DecodeBudget::Lease moved = std::move(lease);
        EXPECT_TRUE(moved.holds());
        EXPECT_FALSE(lease.holds());
    });
    first.reset();
    waiting.join();
    EXPECT_EQ(budget.availableMegapixels(), 100);
    {
        const DecodeBudget::Lease all = budget.take(500'000'000);
        EXPECT_EQ(budget.availableMegapixels(), 0);
    }
    EXPECT_EQ(budget.availableMegapixels(), 100);
}

// A large decode holds its pixels of the process's budget while it reads and
// gives them back however it ends.
TEST(DecodeBudgetTest, ADecodeHoldsItsShareWhileItReads)
{
    const int whole = DecodeBudget::shared().availableMegapixels();
    ASSERT_EQ(whole, int(2 * pixelBudget / 1'000'000));
    // Pixel data past the first window the decoder reads its header from.
    const QByteArray bytes = pngClaiming({ 5000, 4000 }, { 5000, 40 });
    ASSERT_GT(bytes.size(), 2 * 64 * 1024);
    int lowest = whole;
    const ImageSource source = ImageSource::fromReader(
        [&](qint64 offset, qint64 length) {
            lowest = std::min(lowest, DecodeBudget::shared().availableMegapixels());
            return bytes.mid(offset, length);
        },
        bytes.size());
    const DecodedImage decoded = decodeImage(source, { 256, true });
    EXPECT_FALSE(decoded.ok()) << "its pixel data is that of a smaller picture";
    EXPECT_EQ(lowest, whole - 20);
    EXPECT_EQ(DecodeBudget::shared().availableMegapixels(), whole);
}

// Every kind is sized from its header before anything is decoded: beyond
// the budget it is refused with its size named, at any proportions, unless
// an embedded thumbnail large enough stands in.
TEST(DecodeBudgetTest, APictureBeyondTheBudgetIsRefusedFromItsHeader)
{
    const QList<QSize> sizes { { 8945, 8945 }, { 14000, 14000 }, { 20000, 4001 }, { 65000, 1232 }, { 1232, 65000 } };
    for (const QSize size : sizes) {
        ASSERT_GT(qint64(size.width()) * size.height(), pixelBudget);
        const struct
        {
            const char *name;
            QByteArray bytes;
        } cases[] = {
            { "progressive jpeg", progressiveJpegClaiming(size) },
            { "png", pngClaiming(size) },
            { "heic", heicClaiming(size, 0) },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(
                std::string(c.name) + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
            ASSERT_FALSE(c.bytes.isEmpty());
            for (const int maxPixelSize : { 256, 0 }) {
                QivoTest::MessageCatcher messages;
                const DecodedImage decoded = decodeImage(ImageSource::fromBytes(c.bytes), { maxPixelSize, true });
                EXPECT_FALSE(decoded.ok());
                EXPECT_EQ(decoded.error, DecodeError::TooLarge) << decoded.detail.toStdString();
                const QString named = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
                EXPECT_TRUE(decoded.detail.contains(named)) << decoded.detail.toStdString();
                // One line with the cause, for the log.
                const QStringList lines = messages.warningsIn("qivo.imaging");
                ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
                EXPECT_TRUE(lines.first().contains(named)) << lines.first().toStdString();
            }
        }
    }
    EXPECT_EQ(DecodeBudget::shared().availableMegapixels(), int(2 * pixelBudget / 1'000'000));
}

// A JPEG beyond the budget at its full size, decoded one row of blocks at
// a time and scaled in libjpeg's inverse DCT: where the scaled decode fits
// the budget, its thumbnail is made from it, within the memory bound; where
// it does not (the full size asked for, or a size only a scale above 1/2
// covers), or the picture keeps its full coefficients (progressive, several
// scans), it is refused from its header with its size named.
TEST(DecodeBudgetTest, AJpegBeyondTheBudgetIsDecodedScaledWhereThatFits)
{
    const struct
    {
        const char *name;
        QSize size;
        quint8 frame;
        int components;
        int maxPixelSize;
        bool drawn;
    } cases[] = {
        { "96 megapixels, a thumbnail", { 12000, 8000 }, 0xC0, 1, 256, true },
        { "192 megapixels, a thumbnail", { 16000, 12000 }, 0xC0, 1, 256, true },
        { "extended sequential, a thumbnail", { 12000, 8000 }, 0xC1, 1, 320, true },
        { "a preview at an eighth", { 12000, 8000 }, 0xC0, 1, 1500, true },
        { "a preview at a half that fits", { 12000, 8000 }, 0xC0, 1, 6000, true },
        { "a half that does not fit", { 24000, 16000 }, 0xC0, 1, 12000, false },
        { "more than a half", { 12000, 8000 }, 0xC0, 1, 7000, false },
        { "the full size", { 12000, 8000 }, 0xC0, 1, 0, false },
        { "progressive", { 12000, 8000 }, 0xC2, 1, 256, false },
        { "several scans", { 12000, 8000 }, 0xC0, 3, 256, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = QivoTest::flatJpeg(c.size, c.frame, c.components);
        ASSERT_LT(bytes.size(), 16 * 1024 * 1024);
        QivoTest::MessageCatcher messages;
        DecodedImage decoded;
        const qint64 growth = QivoTest::peakMemoryGrowth([&] {
            decoded = decodeImage(ImageSource::fromBytes(bytes), { c.maxPixelSize, true });
        });
        EXPECT_EQ(decoded.fullSize, c.size);
        if (!c.drawn) {
            EXPECT_EQ(decoded.error, DecodeError::TooLarge) << decoded.detail.toStdString();
            EXPECT_TRUE(decoded.detail.contains(QStringLiteral("%1x%2").arg(c.size.width()).arg(c.size.height())));
            EXPECT_EQ(messages.warningsIn("qivo.imaging").size(), 1);
            continue;
        }
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        EXPECT_FALSE(decoded.fromEmbeddedThumbnail);
        EXPECT_EQ(std::max(decoded.image.width(), decoded.image.height()), c.maxPixelSize);
        EXPECT_NEAR(qGray(decoded.image.pixel(decoded.image.width() / 2, decoded.image.height() / 2)), 128, 2);
        if (c.maxPixelSize <= 320) {
            ASSERT_GE(growth, 0) << "the kernel tells no peak";
            EXPECT_LT(growth, thumbnailMemoryBound) << growth / (1024 * 1024) << " MiB";
        }
    }
    EXPECT_EQ(DecodeBudget::shared().availableMegapixels(), int(2 * pixelBudget / 1'000'000));
}

// A 14000 x 14000 HEIC of a few kilobytes once took 876 MB to make a
// small thumbnail: now its thumbnail item serves, or it is refused, and
// the process's peak stays within the bound either way.
TEST(DecodeBudgetTest, AHugePictureMakesItsThumbnailWithinTheMemoryBound)
{
    const QSize huge(14000, 14000);
    // The EXIF thumbnail of the sample JPEG is 160 pixels on its longest side.
    const int thumbnailSide = 160;
    const struct
    {
        const char *name;
        QByteArray bytes;
        bool drawn;
    } cases[] = {
        { "heic with a thumbnail item", heicClaiming(huge, 320), true },
        { "heic without one", heicClaiming(huge, 0), false },
        { "jpeg with an EXIF thumbnail", jpegClaiming(huge, true), true },
        { "progressive jpeg without one", progressiveJpegClaiming(huge), false },
        { "png", pngClaiming(huge), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        QivoTest::MessageCatcher messages;
        DecodedImage decoded;
        const qint64 growth = QivoTest::peakMemoryGrowth([&] {
            decoded = decodeImage(ImageSource::fromBytes(c.bytes), { thumbnailSide, true });
        });
        ASSERT_GE(growth, 0) << "the kernel tells no peak";
        EXPECT_LT(growth, thumbnailMemoryBound) << growth / (1024 * 1024) << " MiB";
        EXPECT_EQ(decoded.ok(), c.drawn) << decoded.detail.toStdString();
        if (c.drawn) {
            EXPECT_TRUE(decoded.fromEmbeddedThumbnail);
            EXPECT_EQ(std::max(decoded.image.width(), decoded.image.height()), thumbnailSide);
        } else {
            EXPECT_EQ(decoded.error, DecodeError::TooLarge);
            EXPECT_EQ(messages.warningsIn("qivo.imaging").size(), 1);
        }
    }
}
