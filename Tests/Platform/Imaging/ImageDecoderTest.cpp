// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImagingSamples.h"

#include "Platform/Imaging/ImageDecoder.h"

#include <gtest/gtest.h>

using namespace Qivo::Imaging;
using namespace Qivo::Imaging::Samples;

namespace {

// Runs decodeImage, applyOrientation, boundedSize and ImageSource::read on pictures and movies
// built in memory and checks sizes, pixels, error codes and how much was read. Most tests loop
// over a table of named cases, with SCOPED_TRACE putting the case's name in a failure message.
// Sample pictures are a noisy blue with a white stripe on top, so a pixel in the middle tells
// whether the content survived and one near an edge tells which way up it is. Lossy formats are
// compared within a tolerance, PNG exactly against Qt's own reader.
const QDateTime taken(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

// Near enough for a lossy codec.
bool looksLike(QRgb pixel, QRgb expected)
{
    // Each channel is judged alone and may be off by up to 39. The sample pictures add noise of 0
    // to 15 to each channel of blue, so that leaves at least 24 for the codec's loss, while the
    // white stripe is 223 away from blue in red and cannot pass for it.
    return std::abs(qRed(pixel) - qRed(expected)) < 40 && std::abs(qGreen(pixel) - qGreen(expected)) < 40
        && std::abs(qBlue(pixel) - qBlue(expected)) < 40;
}

QRgb centre(const QImage &image)
{
    // The white stripe covers only the top eighth, so the middle is textured blue however the
    // picture is scaled. The image must not be null, which is why callers assert ok() first.
    return image.pixel(image.width() / 2, image.height() / 2);
}

// An 8-bit RGBA PNG of `image` with its pixels interlaced in Adam7's seven
// passes (Qt's writer writes none).
QByteArray interlacedPng(const QImage &image)
{
    // The CRC-32 that ends every PNG chunk, computed bit by bit, lowest bit first, starting from
    // all ones and inverted at the end. A reader may refuse a chunk whose checksum is wrong.
    const auto crc = [](const QByteArray &bytes) {
        quint32 c = 0xffffffffu;
        for (const char byte : bytes) {
            // Where char is signed, a byte from 0x80 up would be sign-extended and disturb the
            // upper bits of c; the cast to quint8 prevents that.
            c ^= quint8(byte);
            // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
            // polynomial is applied only when the bit shifted out is 1.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
        }
        return c ^ 0xffffffffu;
    };
    // PNG stores its integers with the highest byte first. A width of 400 is 0x00000190 and
    // becomes the bytes 00 00 01 90.
    const auto bigEndian = [](quint32 value) {
        QByteArray out(4, Qt::Uninitialized);
        for (int i = 0; i < 4; ++i)
            out[i] = char(value >> (24 - 8 * i));
        return out;
    };
    // A chunk is length, name, body and checksum. The length counts the body alone, but the
    // checksum covers name and body, so the two are computed over different ranges.
    const auto chunk = [&](const char *name, const QByteArray &body) {
        const QByteArray named = QByteArray(name, 4) + body;
        return bigEndian(quint32(body.size())) + named + bigEndian(crc(named));
    };
    QByteArray raw;
    // The first column and row of each pass, x before y; the steps below are in the same order. In
    // every 8 by 8 block the seven passes together visit each pixel exactly once.
    const int starts[7][2] = { { 0, 0 }, { 4, 0 }, { 0, 4 }, { 2, 0 }, { 0, 2 }, { 1, 0 }, { 0, 1 } };
    const int steps[7][2] = { { 8, 8 }, { 8, 8 }, { 4, 8 }, { 4, 4 }, { 2, 4 }, { 2, 2 }, { 1, 2 } };
    for (int pass = 0; pass < 7; ++pass)
        for (int y = starts[pass][1]; y < image.height(); y += steps[pass][1]) {
            // A pass that starts to the right of a narrow image has no columns and must add
            // nothing, not even the filter byte. In an image 4 pixels wide the second pass,
            // starting at column 4, is left out. A pass with no rows never enters the row loop.
            if (starts[pass][0] >= image.width())
                break;
            // Each row of each pass begins with its filter type; 0 means that the bytes follow
            // unfiltered.
            raw.append('\0');
            for (int x = starts[pass][0]; x < image.width(); x += steps[pass][0]) {
                const QRgb pixel = image.pixel(x, y);
                raw.append(char(qRed(pixel)))
                    .append(char(qGreen(pixel)))
                    .append(char(qBlue(pixel)))
                    .append(char(qAlpha(pixel)));
            }
        }
    // Depth 8, colour type 6 (RGBA), compression 0, filter method 0, interlace 1 for Adam7. The
    // length of 5 is given because the zeros would otherwise end the string after two bytes.
    const QByteArray header = bigEndian(quint32(image.width())) + bigEndian(quint32(image.height()))
        + QByteArray("\x08\x06\x00\x00\x01", 5);
    // qCompress puts a four-byte length of its own before the zlib stream. IDAT holds the bare
    // stream, so those four bytes are dropped.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(raw).mid(4))
        + chunk("IEND", {});
}

} // namespace

TEST(ImageDecoderTest, EachKindDecodesToTheAskedSizeWithItsProportions)
{
    // Both shapes are 4:3, so a limit of 100 gives 100 by 75 for the 400 by 300 pictures and the
    // 160 by 120 movies alike.
    const QImage picture = texturedPicture(400, 300);
    VirtualPhone::MovieOptions h264;
    h264.size = QSize(160, 120);
    h264.argb = blue;
    VirtualPhone::MovieOptions hevc = h264;
    hevc.codec = VirtualPhone::MovieCodec::Hevc;
    const struct
    {
        const char *name;
        QByteArray bytes;
        QSize expected;
    } cases[] = {
        { "jpeg", VirtualPhone::exifJpegOf(picture, taken, 120, 1, false), QSize(100, 75) },
        { "png", png(picture), QSize(100, 75) },
        { "heic", VirtualPhone::heicPicture(picture, VirtualPhone::exifBlock(taken, 120, 1), 0), QSize(100, 75) },
        { "h264 movie", VirtualPhone::encodedMovie(h264), QSize(100, 75) },
        { "hevc movie", VirtualPhone::encodedMovie(hevc), QSize(100, 75) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An encoder that produced nothing fails here, and is not mistaken for a decoding error.
        ASSERT_FALSE(c.bytes.isEmpty());
        // The second field allows an embedded thumbnail to be used. It is set here, yet each
        // result must report that it came from the main picture.
        const DecodedImage decoded = decodeImage(ImageSource::fromBytes(c.bytes), { 100, true });
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        EXPECT_EQ(decoded.error, DecodeError::None);
        EXPECT_EQ(decoded.image.size(), c.expected);
        EXPECT_FALSE(decoded.fromEmbeddedThumbnail);
        EXPECT_TRUE(looksLike(centre(decoded.image), blue)) << std::hex << centre(decoded.image);
    }
}

TEST(ImageDecoderTest, FullSizeWhenNoLimitIsAsked)
{
    const QImage picture = texturedPicture(120, 90);
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        { "png", png(picture) },
        { "heic", VirtualPhone::heicPicture(picture, {}, 0) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty request sets no limit, so the decoded image and the reported full size must
        // agree.
        const DecodedImage decoded = decodeImage(ImageSource::fromBytes(c.bytes), {});
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        EXPECT_EQ(decoded.image.size(), QSize(120, 90));
        EXPECT_EQ(decoded.fullSize, QSize(120, 90));
        EXPECT_TRUE(looksLike(centre(decoded.image), blue)) << std::hex << centre(decoded.image);
    }
}

TEST(ImageDecoderTest, APngOfEveryKindDecodesToThePixelsQtReadsFromIt)
{
    // Each colour type and depth a writer makes, opaque and not: the very
    // pixels Qt's own reader gives (16-bit ones go through it).
    QImage colours(37, 23, QImage::Format_ARGB32);
    // Red and green stay below 256 (at most 252 and 242), and blue wraps. Every third diagonal is
    // fully transparent and the rest have an alpha of 45 to 220 or 40 in the first column. The odd
    // sizes leave part-filled bytes in one-bit rows (37 bits take 5 bytes) and uneven interlace
    // passes.
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x)
            colours.setPixel(x, y, qRgba(x * 7, y * 11, (x * y) % 256, (x + y) % 3 == 0 ? 0 : 40 + x * 5));
    QImage palette = colours.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    const struct
    {
        const char *name;
        QImage image;
        bool interlaced = false;
    } cases[] = {
        { "truecolour", colours.convertToFormat(QImage::Format_RGB32) },
        { "interlaced", colours, true },
        { "truecolour with alpha", colours },
        { "grey", colours.convertToFormat(QImage::Format_Grayscale8) },
        { "palette with transparent entries", palette },
        { "one bit", colours.convertToFormat(QImage::Format_Mono) },
        { "16-bit grey", colours.convertToFormat(QImage::Format_Grayscale16) },
        { "16-bit with alpha", colours.convertToFormat(QImage::Format_RGBA64) },
        { "a single pixel", colours.copy(3, 3, 1, 1) },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.interlaced ? interlacedPng(c.image) : png(c.image);
        ASSERT_FALSE(bytes.isEmpty());
        // The reference is read from the same encoded bytes, so what the conversion to grey,
        // palette or one bit lost does not count. Both sides are brought to ARGB32 so that only
        // pixel values are compared, including the colour under transparent pixels.
        const QImage expected = QImage::fromData(bytes, "png").convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(expected.isNull());
        const DecodedImage decoded = decodeImage(ImageSource::fromBytes(bytes), {});
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        EXPECT_EQ(decoded.fullSize, c.image.size());
        EXPECT_EQ(decoded.image.convertToFormat(QImage::Format_ARGB32), expected);
        // Through a reader that hands a few bytes at a time (as many as the
        // kind is told by), as AFC may.
        const ImageSource trickle = ImageSource::fromReader(
            [bytes](qint64 offset, qint64 length) { return bytes.mid(offset, std::min<qint64>(length, 16)); },
            bytes.size());
        // A short answer is not the end of the data: the rest has to be asked for again. At 16
        // bytes a call, 1000 bytes take at least 63 reads, and the pixels must come out the same.
        const DecodedImage trickled = decodeImage(trickle, {});
        ASSERT_TRUE(trickled.ok()) << trickled.detail.toStdString();
        EXPECT_EQ(trickled.image.convertToFormat(QImage::Format_ARGB32), expected);
    }
}

TEST(ImageDecoderTest, AScaledHeicHasTheColoursOfLibheifsOwnDecodeScaled)
{
    // A scaled HEIC is averaged from the decoder's YCbCr planes; a full-size
    // one is libheif's own RGB. Colour blocks and a gradient, odd-sized so
    // the chroma planes round up, and a size that is not a whole fraction.
    QImage picture(641, 481, QImage::Format_RGB32);
    const QRgb blocks[] = { 0xffd02020, 0xff20b040, 0xff2050c0, 0xfff0e010, 0xff808080, 0xff10d0d0 };
    // The blocks fill the upper 240 rows. Each is 107 columns wide, so columns 0 to 640 give
    // indexes 0 to 5 and every colour appears once. The gradient fills the rows below.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y,
                y < 240 ? blocks[(x / 107) % 6]
                        : qRgb(x * 255 / picture.width(), y * 255 / picture.height(), 255 - x * 255 / picture.width()));
    const QByteArray heic = VirtualPhone::heicPicture(picture, {}, 0);
    ASSERT_FALSE(heic.isEmpty());
    const DecodedImage full = decodeImage(ImageSource::fromBytes(heic), {});
    ASSERT_TRUE(full.ok()) << full.detail.toStdString();
    // Gives the mean difference per channel and the largest single one. Pixels of b are looked up
    // at the coordinates of a, so both must have the same size.
    const auto compare = [](const QImage &a, const QImage &b) {
        double total = 0;
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y);
                const QRgb q = b.pixel(x, y);
                for (const int d : { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) }) {
                    total += std::abs(d);
                    worst = std::max(worst, std::abs(d));
                }
            }
        return std::pair { total / (a.width() * a.height() * 3), worst };
    };
    // 640 takes just one column off the 641, 300 is a shrink of a little over two, and 97 averages
    // many pixels into one.
    for (const int side : { 300, 640, 97 }) {
        SCOPED_TRACE(side);
        const DecodedImage scaled = decodeImage(ImageSource::fromBytes(heic), { side, false });
        ASSERT_TRUE(scaled.ok()) << scaled.detail.toStdString();
        // Asserted before comparing, since the reference pictures are scaled to whatever size came
        // out.
        ASSERT_EQ(scaled.image.size(), boundedSize(picture.size(), side));
        EXPECT_EQ(scaled.image.format(), QImage::Format_RGB32);
        const auto [mean, worst] = compare(
            scaled.image, full.image.scaled(scaled.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // The two limits catch different errors: a wrong colour conversion shifts whole areas and
        // raises the mean, while misplaced chroma shows at the edges between blocks and raises the
        // worst.
        EXPECT_LT(mean, 1.0);
        EXPECT_LE(worst, 8);
        // And the picture's own colours, within the codec's loss.
        EXPECT_LT(
            compare(scaled.image, picture.scaled(scaled.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
                .first,
            2.5);
    }
}

TEST(ImageDecoderTest, OrientationSixTurnsThePictureAndSwapsItsSize)
{
    // Stored as 400 by 300, shown as 300 by 400. A limit of 120 on the longer side then gives 300
    // * 120 / 400 = 90 columns.
    const QByteArray jpeg = VirtualPhone::exifJpegOf(texturedPicture(400, 300), taken, 120, 6);
    const struct
    {
        const char *name;
        DecodeRequest request;
        bool fromThumbnail;
    } cases[] = {
        { "embedded thumbnail", { 120, true }, true },
        { "whole picture", { 120, false }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedImage decoded = decodeImage(ImageSource::fromBytes(jpeg), c.request);
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        // Both ways of decoding must turn the picture and report the full size of the main image,
        // so the result differs only in where the pixels came from.
        EXPECT_EQ(decoded.fromEmbeddedThumbnail, c.fromThumbnail);
        EXPECT_EQ(decoded.orientation, 6);
        EXPECT_EQ(decoded.fullSize, QSize(300, 400));
        EXPECT_EQ(decoded.image.size(), QSize(90, 120));
        // The stripe on the stored top rows is on the right once turned clockwise.
        const int y = decoded.image.height() / 2;
        // The stripe is an eighth of the width, about 11 of 90 columns, so column 88 lies inside
        // it and column 1 far outside. A turn the other way would swap the two.
        EXPECT_TRUE(looksLike(decoded.image.pixel(decoded.image.width() - 2, y), 0xffffffff));
        EXPECT_TRUE(looksLike(decoded.image.pixel(1, y), blue));
    }
}

TEST(ImageDecoderTest, OrientationsTurnAndMirrorAsExifSays)
{
    // Red on the left and green on the right: the size shows whether the picture was turned on its
    // side, and the place of the red pixel shows the direction.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, 0xffff0000);
    image.setPixel(1, 0, 0xff00ff00);
    // With a single row a top-to-bottom flip changes nothing, so 4 expects the same as 1, and 3
    // the same as 2. The value 9 is outside EXIF's range of 1 to 8 and leaves the picture as it
    // is.
    const struct
    {
        int orientation;
        QSize size;
        QPoint red;
    } cases[] = {
        { 1, { 2, 1 }, { 0, 0 } },
        { 2, { 2, 1 }, { 1, 0 } },
        { 3, { 2, 1 }, { 1, 0 } },
        { 4, { 2, 1 }, { 0, 0 } },
        { 5, { 1, 2 }, { 0, 0 } },
        { 6, { 1, 2 }, { 0, 0 } },
        { 7, { 1, 2 }, { 0, 1 } },
        { 8, { 1, 2 }, { 0, 1 } },
        { 9, { 2, 1 }, { 0, 0 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.orientation);
        const QImage turned = applyOrientation(image, c.orientation);
        EXPECT_EQ(turned.size(), c.size);
        EXPECT_EQ(turned.pixel(c.red), 0xffff0000u);
    }
}

TEST(ImageDecoderTest, EmbeddedThumbnailIsReadInPlaceOfTheFileWhenLargeEnough)
{
    const QImage picture = texturedPicture(800, 600);
    const QByteArray jpeg = VirtualPhone::exifJpegOf(picture, taken, 120, 1);
    const QByteArray heic = VirtualPhone::heicPicture(picture, VirtualPhone::exifBlock(taken, 120, 1), 160);
    ASSERT_FALSE(heic.isEmpty());
    // The thumbnails are 160 by 120. They serve requests up to 160, scaled down for 80, but at 200
    // they would have to be enlarged, so the main picture is decoded.
    const struct
    {
        const char *name;
        QByteArray bytes;
        int maxPixelSize;
        bool fromThumbnail;
        QSize size;
    } cases[] = {
        { "jpeg, thumbnail as large as asked", jpeg, 160, true, { 160, 120 } },
        { "jpeg, thumbnail larger than asked", jpeg, 80, true, { 80, 60 } },
        { "jpeg, thumbnail too small", jpeg, 200, false, { 200, 150 } },
        { "heic, thumbnail as large as asked", heic, 160, true, { 160, 120 } },
        { "heic, thumbnail too small", heic, 200, false, { 200, 150 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, so the count starts from zero.
        CountingSource counted(c.bytes);
        const DecodedImage decoded = decodeImage(counted.source, { c.maxPixelSize, true });
        ASSERT_TRUE(decoded.ok()) << decoded.detail.toStdString();
        EXPECT_EQ(decoded.fromEmbeddedThumbnail, c.fromThumbnail);
        EXPECT_EQ(decoded.image.size(), c.size);
        // The full size is that of the main picture even when only the thumbnail was decoded.
        EXPECT_EQ(decoded.fullSize, QSize(800, 600));
        if (c.fromThumbnail) {
            // Reading under a quarter of the file shows that the main picture's data was left
            // alone, beyond what the flag claims.
            EXPECT_LT(*counted.bytesRead, c.bytes.size() / 4) << *counted.bytesRead << " of " << c.bytes.size();
        }
    }
}

TEST(ImageDecoderTest, CorruptOrUnreadableDataGivesNoImage)
{
    const QImage picture = texturedPicture(200, 150);
    const QByteArray jpeg = VirtualPhone::exifJpegOf(picture, taken, 120, 1, false);
    const QByteArray heic = VirtualPhone::heicPicture(picture, {}, 0);
    const QByteArray movie = VirtualPhone::encodedMovie({});
    const QByteArray pngBytes = png(picture);
    QByteArray noWidth = pngBytes;
    // The width starts at byte 16, after the 8-byte signature and the 4-byte length and 4-byte
    // name of IHDR.
    noWidth.replace(16, 4, QByteArray(4, '\0'));
    // Computed from the index, so the bytes are the same on every run.
    QByteArray garbage(4096, Qt::Uninitialized);
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) >> 3);
    // The error tells how far decoding got: Unreadable when there are no bytes, UnknownKind when
    // the start matches no format, Corrupt once the format was recognised. Of the PNG cuts, 33
    // bytes are the signature (8) and the whole IHDR chunk (25), and 41 add the length and name of
    // the chunk after it.
    const struct
    {
        const char *name;
        QByteArray bytes;
        DecodeError error;
    } cases[] = {
        { "empty", {}, DecodeError::Unreadable },
        { "not a picture", garbage, DecodeError::UnknownKind },
        { "jpeg start, then garbage", QByteArray("\xFF\xD8\xFF\xE0", 4) + garbage, DecodeError::Corrupt },
        { "jpeg headers only", jpeg.left(300), DecodeError::Corrupt },
        { "png start, then garbage", QByteArray("\x89PNG\r\n\x1a\n", 8) + garbage, DecodeError::Corrupt },
        { "png cut short", pngBytes.left(pngBytes.size() * 2 / 3), DecodeError::Corrupt },
        { "png header only", pngBytes.left(33), DecodeError::Corrupt },
        { "png of no width", noWidth, DecodeError::Corrupt },
        { "png whose pixels are garbage", pngBytes.left(41) + garbage, DecodeError::Corrupt },
        { "heic start, then garbage", heic.left(24) + garbage, DecodeError::Corrupt },
        { "heic cut in half", heic.left(heic.size() / 2), DecodeError::Corrupt },
        { "movie start, then garbage", movie.left(32) + garbage, DecodeError::Corrupt },
        { "movie cut short", movie.left(movie.size() / 3), DecodeError::Corrupt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedImage decoded = decodeImage(ImageSource::fromBytes(c.bytes), { 64, true });
        EXPECT_FALSE(decoded.ok());
        EXPECT_TRUE(decoded.image.isNull());
        EXPECT_EQ(decoded.error, c.error) << decoded.detail.toStdString();
    }
}

TEST(ImageDecoderTest, AReaderThatFailsMidwayGivesNoImage)
{
    const QByteArray jpeg = VirtualPhone::exifJpegOf(texturedPicture(600, 400), taken, 120, 1, false);
    const QByteArray heic = VirtualPhone::heicPicture(texturedPicture(600, 400), {}, 0);
    const QByteArray pngBytes = png(texturedPicture(600, 400));
    for (const QByteArray &bytes : { jpeg, heic, pngBytes }) {
        // The source still states its full size, so missing bytes count as a failed read. That is
        // why Unreadable is expected here, where data that is really shorter gives Corrupt.
        const qint64 cut = bytes.size() / 2;
        const ImageSource failing = ImageSource::fromReader(
            [bytes, cut](qint64 offset, qint64 length) {
                // A read across the cut is shortened to it: with the cut at 500, 100 bytes from
                // 450 give 50, and the next read gives none. The test on offset comes first
                // because a negative length could make mid return everything up to the end.
                return offset >= cut ? QByteArray() : bytes.mid(offset, std::min(length, cut - offset));
            },
            bytes.size());
        const DecodedImage decoded = decodeImage(failing, { 0, false });
        EXPECT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error, DecodeError::Unreadable) << decoded.detail.toStdString();
    }
}

TEST(ImageDecoderTest, AReaderGivingMoreThanAskedIsCutToTheLength)
{
    // The reader returns 100 bytes whatever it is asked, so the sizes below are the work of read()
    // itself. At 995 only 5 of the 1000 bytes remain, and an offset before the start or at the end
    // gives nothing.
    const ImageSource source = ImageSource::fromReader([](qint64, qint64) { return QByteArray(100, 'x'); }, 1000);
    EXPECT_EQ(source.read(0, 10).size(), 10);
    EXPECT_EQ(source.read(995, 10).size(), 5);
    EXPECT_TRUE(source.read(-1, 10).isEmpty());
    EXPECT_TRUE(source.read(1000, 10).isEmpty());
}

TEST(ImageDecoderTest, BoundedSizeKeepsProportions)
{
    // A picture within the limit is not enlarged, and a limit of 0 means none. For 4000 by 10 the
    // height would be 10 * 100 / 4000 = 0.25, which is raised to 1 so that the size never becomes
    // empty.
    EXPECT_EQ(boundedSize({ 4032, 3024 }, 4096), QSize(4032, 3024));
    EXPECT_EQ(boundedSize({ 4032, 3024 }, 256), QSize(256, 192));
    EXPECT_EQ(boundedSize({ 3024, 4032 }, 256), QSize(192, 256));
    EXPECT_EQ(boundedSize({ 4000, 10 }, 100), QSize(100, 1));
    EXPECT_EQ(boundedSize({ 640, 480 }, 0), QSize(640, 480));
}
