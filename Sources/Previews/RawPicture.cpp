// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/RawPicture.h"

#include "Platform/Imaging/DecodeBudget.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Previews/PreviewsLog.h"

#include <QFile>
#include <QTransform>

#include <libraw/libraw.h>

#include <memory>

namespace Qivo::RawPicture {

namespace {

// LibRaw's objects are large (hundreds of KiB): never on the stack.
std::unique_ptr<LibRaw> opened(const QString &path)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_bps = 8;
    const QByteArray name = QFile::encodeName(path);
    if (raw->open_file(name.constData()) != LIBRAW_SUCCESS)
        return nullptr;
    return raw;
}

bool quarterTurned(const LibRaw &raw)
{
    return raw.imgdata.sizes.flip == 5 || raw.imgdata.sizes.flip == 6;
}

QSize shownSize(const LibRaw &raw)
{
    const auto &sizes = raw.imgdata.sizes;
    QSize size(sizes.iwidth > 0 ? sizes.iwidth : sizes.width, sizes.iheight > 0 ? sizes.iheight : sizes.height);
    if (quarterTurned(raw))
        size.transpose();
    return size;
}

// LibRaw's flip: 3 half a turn, 5 a quarter turn counter-clockwise, 6 clockwise.
QImage upright(const QImage &image, int flip)
{
    switch (flip) {
    case 3:
        return image.transformed(QTransform().rotate(180));
    case 5:
        return image.transformed(QTransform().rotate(270));
    case 6:
        return image.transformed(QTransform().rotate(90));
    default:
        return image;
    }
}

// The embedded JPEG preview, when it is at least `maxLongSide` on its longer
// side: a read of its bytes instead of a development of the sensor's data.
QImage embeddedPreview(LibRaw &raw, int maxLongSide)
{
    const auto &thumbnail = raw.imgdata.thumbnail;
    if (thumbnail.tformat != LIBRAW_THUMBNAIL_JPEG || std::max(thumbnail.twidth, thumbnail.theight) < maxLongSide)
        return {};
    if (raw.unpack_thumb() != LIBRAW_SUCCESS || !raw.imgdata.thumbnail.thumb || raw.imgdata.thumbnail.tlength == 0)
        return {};
    Imaging::DecodeRequest request;
    request.maxPixelSize = maxLongSide;
    const Imaging::DecodedImage decoded = Imaging::decodeImage(
        Imaging::ImageSource::fromBytes(QByteArray(raw.imgdata.thumbnail.thumb, int(raw.imgdata.thumbnail.tlength))),
        request);
    // A preview whose own EXIF turned it is upright already.
    return decoded.orientation == 1 ? upright(decoded.image, raw.imgdata.sizes.flip) : decoded.image;
}

} // namespace

Developed decode(const QString &path, int maxLongSide, bool allowEmbedded)
{
    auto raw = opened(path);
    if (!raw)
        return {};
    Developed developed;
    developed.fullSize = shownSize(*raw);
    if (allowEmbedded && maxLongSide > 0) {
        developed.image = embeddedPreview(*raw, maxLongSide);
        if (!developed.image.isNull())
            return developed;
    }
    const auto &sizes = raw->imgdata.sizes;
    const qint64 sensorPixels = qint64(sizes.raw_width) * sizes.raw_height;
    if (const auto why = Imaging::beyondPixelBudget(QSize(sizes.raw_width, sizes.raw_height))) {
        qCWarning(lcPreviews).noquote() << "raw picture refused, its sensor of" << *why;
        return developed;
    }
    // Half size develops each 2x2 cell of the sensor as one pixel: a quarter
    // of the buffers, and the smaller picture wanted anyway.
    if (maxLongSide > 0 && maxLongSide * 2 <= std::max(developed.fullSize.width(), developed.fullSize.height()))
        raw->imgdata.params.half_size = 1;
    const Imaging::DecodeBudget::Lease lease = Imaging::DecodeBudget::shared().take(sensorPixels);
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return developed;
    int error = 0;
    libraw_processed_image_t *processed = raw->dcraw_make_mem_image(&error);
    if (!processed)
        return developed;
    if (processed->type == LIBRAW_IMAGE_BITMAP && processed->colors == 3 && processed->bits == 8) {
        developed.image
            = QImage(processed->data, processed->width, processed->height, processed->width * 3, QImage::Format_RGB888)
                  .copy();
    }
    LibRaw::dcraw_clear_mem(processed);
    const QSize wanted = Imaging::boundedSize(developed.image.size(), maxLongSide);
    if (!developed.image.isNull() && wanted != developed.image.size())
        developed.image = developed.image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return developed;
}

std::optional<QSize> size(const QString &path)
{
    auto raw = opened(path);
    if (!raw)
        return std::nullopt;
    const QSize size = shownSize(*raw);
    if (size.isEmpty())
        return std::nullopt;
    return size;
}

} // namespace Qivo::RawPicture
