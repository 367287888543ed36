// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Imaging/DecodeSteps.h"
#include "Platform/Imaging/PictureReader.h"
#include "Platform/Imaging/SourceCursor.h"

#include <QBuffer>
#include <QtEndian>

#include <libexif/exif-data.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace Qivo::Imaging::Detail {

namespace {

// Where the EXIF block and the frame header lie, found by walking the
// segment headers only (a few small reads, not the whole file).
struct JpegLayout
{
    QByteArray exif; // the APP1 body after "Exif\0\0"
    QSize frameSize;
    uchar frameMarker = 0; // SOF0 … SOF15
    int components = 0; // of the frame
    int firstScanComponents = 0; // of the first scan
};

JpegLayout walkSegments(const ImageSource &source)
{
    JpegLayout layout;
    SourceCursor cursor(source, 4096);
    qint64 at = 2;
    for (int segments = 0; segments < 64; ++segments) {
        cursor.seek(at);
        uchar header[4];
        if (cursor.read(reinterpret_cast<char *>(header), 4) != 4 || header[0] != 0xFF)
            break;
        const uchar marker = header[1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA) {
            uchar count = 0;
            if (cursor.read(reinterpret_cast<char *>(&count), 1) == 1)
                layout.firstScanComponents = count;
            break;
        }
        if (marker == 0xD9)
            break;
        const qint64 length = qFromBigEndian<quint16>(header + 2);
        if (length < 2)
            break;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (marker == 0xE1 && layout.exif.isEmpty() && length > 8) {
            QByteArray body(length - 2, Qt::Uninitialized);
            if (cursor.read(body.data(), body.size()) == body.size() && body.startsWith(QByteArray("Exif\0\0", 6)))
                layout.exif = body.mid(6);
        } else if (frame) {
            uchar sof[6];
            if (cursor.read(reinterpret_cast<char *>(sof), 6) != 6)
                break;
            layout.frameSize = QSize(qFromBigEndian<quint16>(sof + 3), qFromBigEndian<quint16>(sof + 1));
            layout.frameMarker = marker;
            layout.components = sof[5];
        }
        at += 2 + length;
    }
    return layout;
}

struct ExifFacts
{
    int orientation = 1;
    QByteArray thumbnail;
};

ExifFacts readExif(const QByteArray &tiff)
{
    ExifFacts facts;
    if (tiff.size() < 8)
        return facts;
    std::unique_ptr<ExifData, decltype(&exif_data_unref)> data(exif_data_new(), &exif_data_unref);
    if (!data)
        return facts;
    // Reading only: libexif must not "repair" tags on the way in.
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    const QByteArray block = QByteArray("Exif\0\0", 6) + tiff;
    exif_data_load_data(data.get(), reinterpret_cast<const unsigned char *>(block.constData()), block.size());
    if (ExifEntry *entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2 && entry->data) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data.get()));
        facts.orientation = value >= 1 && value <= 8 ? value : 1;
    }
    if (data->data && data->size > 0)
        facts.thumbnail = QByteArray(reinterpret_cast<const char *>(data->data), int(data->size));
    return facts;
}

// The size libjpeg decodes a picture of `size` at when asked for `wanted`,
// where that takes fewer pixels than the full size: a sequential picture of
// one scan is decoded a row of blocks at a time, scaled in the inverse DCT
// by 1/2, 1/4 or 1/8, so what the decode holds is the scaled picture. Qt's
// reader asks for the smallest such scale of M/8 that still covers
// `wanted`; the power of two at or above it is what is counted here, never
// less. None for a progressive or multi-scan picture, which keeps the
// coefficients of the full size until its last scan, and for no scaling.
std::optional<QSize> scaledDecodeSize(const JpegLayout &layout, QSize size, QSize wanted)
{
    const bool sequential = layout.frameMarker == 0xC0 || layout.frameMarker == 0xC1;
    if (!sequential || layout.components < 1 || layout.firstScanComponents != layout.components || wanted.isEmpty()
        || wanted == size)
        return std::nullopt;
    const double factor = std::min(double(size.width()) / wanted.width(), double(size.height()) / wanted.height());
    int denominator = 1;
    for (const int d : { 8, 4, 2 }) {
        if (factor >= d) {
            denominator = d;
            break;
        }
    }
    if (denominator == 1)
        return std::nullopt;
    return QSize((size.width() + denominator - 1) / denominator, (size.height() + denominator - 1) / denominator);
}

} // namespace

DecodedImage decodeJpeg(const ImageSource &source, const DecodeRequest &request)
{
    const JpegLayout layout = walkSegments(source);
    const ExifFacts exif = readExif(layout.exif);
    const bool turned = exif.orientation >= 5;
    DecodedImage result;
    result.orientation = exif.orientation;
    if (layout.frameSize.isValid())
        result.fullSize = turned ? layout.frameSize.transposed() : layout.frameSize;

    if (request.allowEmbeddedThumbnail && request.maxPixelSize > 0 && !exif.thumbnail.isEmpty()) {
        QBuffer bytes;
        bytes.setData(exif.thumbnail);
        bytes.open(QIODevice::ReadOnly);
        QImage thumbnail = PictureReader(&bytes, "jpeg").read();
        if (!thumbnail.isNull() && std::max(thumbnail.width(), thumbnail.height()) >= request.maxPixelSize) {
            const QSize wanted = boundedSize(thumbnail.size(), request.maxPixelSize);
            if (wanted != thumbnail.size())
                thumbnail = thumbnail.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            result.image = applyOrientation(thumbnail, exif.orientation);
            result.fromEmbeddedThumbnail = true;
            return result;
        }
    }

    SourceCursor cursor(source, 256 * 1024);
    SourceDevice device(cursor);
    PictureReader reader(&device, "jpeg");
    const QSize size = reader.size();
    if (!size.isValid())
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, reader.errorString());
    const QSize wanted = boundedSize(size, request.maxPixelSize);
    qint64 decodedPixels = qint64(size.width()) * size.height();
    if (auto refused = beyondBudget(size)) {
        // Beyond the budget at its full size, a picture whose scaled decode
        // fits it is read so: that is all the decode holds.
        const std::optional<QSize> scaled
            = size == layout.frameSize ? scaledDecodeSize(layout, size, wanted) : std::nullopt;
        if (!scaled || beyondPixelBudget(*scaled))
            return *refused;
        decodedPixels = qint64(scaled->width()) * scaled->height();
    }
    if (wanted != size)
        reader.setScaledSize(wanted);
    // The scaled decode holds little of a baseline picture, but a
    // progressive one keeps every coefficient of the full size until its
    // last scan: the full size is what it may take, unless it was found to
    // be a sequential one of one scan beyond the budget.
    const DecodeBudget::Lease lease = DecodeBudget::shared().take(decodedPixels);
    QImage image = reader.read();
    // A read that failed midway leaves Qt's grey remainder: not a picture.
    if (image.isNull() || cursor.failed())
        return failure(cursor.failed() ? DecodeError::Unreadable : DecodeError::Corrupt, reader.errorString());
    result.fullSize = turned ? size.transposed() : size;
    result.image = applyOrientation(image, exif.orientation);
    return result;
}

} // namespace Qivo::Imaging::Detail
