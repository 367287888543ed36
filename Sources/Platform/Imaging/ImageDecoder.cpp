// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/ImageDecoder.h"

#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/ImagingLog.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QImageReader>
#include <QTransform>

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

DecodedImage decodePng(const ImageSource &source, const DecodeRequest &request)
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
    const QSize wanted = boundedSize(size, request.maxPixelSize);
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
