// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/ImageDecoder.h"

#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/ImagingLog.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QImageReader>
#include <QTransform>
#include <QtEndian>

#include <png.h>

namespace Qivo::Imaging {

namespace Detail {

DecodedImage failure(DecodeError error, QString detail)
{
    DecodedImage result;
    result.error = error;
    result.detail = std::move(detail);
    return result;
}

std::optional<DecodedImage> beyondBudget(QSize size)
{
    auto why = beyondPixelBudget(size);
    if (!why)
        return std::nullopt;
    DecodedImage refused = failure(DecodeError::TooLarge, std::move(*why));
    refused.fullSize = size;
    return refused;
}

} // namespace Detail

namespace {

// Through Qt's reader, which reads the device piece by piece: for what the
// straight decode below leaves to it.
DecodedImage decodePngThroughQt(const ImageSource &source)
{
    SourceCursor cursor(source);
    SourceDevice device(cursor);
    QImageReader reader(&device, "png");
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return Detail::failure(DecodeError::Corrupt, reader.errorString());
    if (auto refused = Detail::beyondBudget(size))
        return *refused;
    // Qt's PNG reader has no scaled decode: the whole picture is held.
    const DecodeBudget::Lease lease = DecodeBudget::shared().take(qint64(size.width()) * size.height());
    DecodedImage result;
    result.image = reader.read();
    if (result.image.isNull() || cursor.failed())
        return Detail::failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, reader.errorString());
    result.fullSize = size;
    return result;
}

// An 8-bit PNG straight through libpng: a QImageReader looks for a plugin of
// the format each time it is made, going through the metadata of every plugin
// linked into the program, which cost a screenshot's thumbnail several times
// its decode. A 16-bit one goes through Qt's reader: libpng's simple reader
// takes one without a gamma chunk for linear light and would brighten it, and
// a file whose chunks outweigh its pixels by far is read as Qt reads it,
// piece by piece.
DecodedImage decodePngStraight(const ImageSource &source)
{
    // The cursor reads as many times as the reader needs to hand it all.
    SourceCursor cursor(source);
    // The signature, then IHDR: its length and name, width, height, depth.
    QByteArray head(25, Qt::Uninitialized);
    head.truncate(cursor.read(head.data(), head.size()));
    if (cursor.failed())
        return Detail::failure(DecodeError::Unreadable, QStringLiteral("the PNG could not be read"));
    if (head.size() < 25 || head.mid(12, 4) != "IHDR")
        return Detail::failure(DecodeError::Corrupt, QStringLiteral("no PNG header"));
    const quint32 width = qFromBigEndian<quint32>(head.constData() + 16);
    const quint32 height = qFromBigEndian<quint32>(head.constData() + 20);
    const int depth = quint8(head.at(24));
    // PNG's own bound on a side.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return Detail::failure(DecodeError::Corrupt, QStringLiteral("a PNG of no size"));
    const QSize size { int(width), int(height) };
    if (auto refused = Detail::beyondBudget(size))
        return *refused;
    // At most four bytes a pixel and a filter byte a line, deflated no larger,
    // and room for the chunks beside them.
    const qint64 likely = qint64(width) * height * 4 + height + 1024 * 1024;
    if (depth > 8 || source.size() > likely)
        return decodePngThroughQt(source);

    const DecodeBudget::Lease lease = DecodeBudget::shared().take(qint64(width) * height);
    QByteArray bytes(source.size(), Qt::Uninitialized);
    cursor.seek(0);
    bytes.truncate(cursor.read(bytes.data(), bytes.size()));
    if (cursor.failed())
        return Detail::failure(DecodeError::Unreadable, QStringLiteral("the PNG could not be read"));

    png_image png {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
        return Detail::failure(DecodeError::Corrupt, QString::fromLatin1(png.message));
    // What the header said is what was checked against the budget.
    if (png.width != width || png.height != height) {
        png_image_free(&png);
        return Detail::failure(DecodeError::Corrupt, QStringLiteral("a PNG whose header changed"));
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // B, G, R, A in memory is Qt's 32-bit ARGB on a little-endian machine,
    // as it is on every one Qivo is built for.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    png.format = PNG_FORMAT_BGRA;
    DecodedImage result;
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) {
        png_image_free(&png);
        return Detail::failure(DecodeError::TooLarge, QStringLiteral("no memory for the picture"));
    }
    if (!png_image_finish_read(&png, nullptr, image.bits(), int(image.bytesPerLine()), nullptr))
        return Detail::failure(DecodeError::Corrupt, QString::fromLatin1(png.message));
    result.image = std::move(image);
    result.fullSize = size;
    return result;
}

DecodedImage decodePng(const ImageSource &source, const DecodeRequest &request)
{
    DecodedImage result = decodePngStraight(source);
    if (result.image.isNull())
        return result;
    const QSize wanted = boundedSize(result.image.size(), request.maxPixelSize);
    if (wanted != result.image.size())
        result.image = result.image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return result;
}

} // namespace

ImageKind detectKind(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return ImageKind::Jpeg;
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return ImageKind::Png;
    if (head.size() >= 12 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(8, 4);
        if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "mif1"
            || brand == "msf1" || brand == "hevc")
            return ImageKind::Heif;
        return ImageKind::Movie;
    }
    if (head.size() >= 8) {
        const QByteArray atom = head.mid(4, 4);
        if (atom == "moov" || atom == "mdat" || atom == "wide" || atom == "free")
            return ImageKind::Movie;
    }
    return ImageKind::Unknown;
}

DecodedImage decodeImage(const ImageSource &source, const DecodeRequest &request)
{
    const QByteArray head = source.read(0, 16);
    if (head.size() < std::min<qint64>(16, source.size()) || source.size() == 0) {
        qCWarning(lcImaging) << "decode: the source gave" << head.size() << "of" << source.size() << "bytes";
        return Detail::failure(DecodeError::Unreadable, QStringLiteral("short read"));
    }
    DecodedImage result;
    switch (detectKind(head)) {
    case ImageKind::Jpeg:
        result = Detail::decodeJpeg(source, request);
        break;
    case ImageKind::Png:
        result = decodePng(source, request);
        break;
    case ImageKind::Heif:
        result = Detail::decodeHeif(source, request);
        break;
    case ImageKind::Movie:
        result = Detail::decodeMovieFrame(source, request);
        break;
    case ImageKind::Unknown:
        result = Detail::failure(DecodeError::UnknownKind, QStringLiteral("not a picture or movie"));
        break;
    }
    if (!result.ok())
        qCWarning(lcImaging) << "decode failed:" << result.detail;
    return result;
}

QImage applyOrientation(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 4:
        return image.mirrored(false, true);
    case 5:
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7:
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

QSize boundedSize(QSize size, int maxPixelSize)
{
    if (maxPixelSize <= 0 || size.isEmpty() || std::max(size.width(), size.height()) <= maxPixelSize)
        return size;
    return size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace Qivo::Imaging
