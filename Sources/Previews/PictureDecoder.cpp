// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PictureDecoder.h"

#include "Platform/Imaging/DecodeBudget.h"
#include "Platform/Imaging/ImageDecoder.h"
#include "Previews/FileKinds.h"
#include "Previews/PreviewsLog.h"
#include "Previews/RawPicture.h"

#include <QImageIOHandler>
#include <QImageReader>

namespace Qivo::PictureDecoder {

namespace {

// Turns a file path into an upright, size-bounded picture by choosing among three decoders. The
// extension alone sends dng and raw files to RawPicture. For the rest the first 16 bytes decide,
// so a PNG named .jpg is still read as PNG, and whatever is neither JPEG, PNG, HEIF nor movie
// falls through to Qt's reader. shownSize() makes the same extension test but asks for a size
// without decoding first, and runs decode() only when that gives none.
bool isRaw(const QString &path)
{
    const QString extension = FileKinds::extensionOf(path);
    return extension == u"dng" || extension == u"raw";
}

// A bound of 0 or less means full size. An image whose size is already the target comes back as it
// is, without a resampling pass.
QImage bounded(const QImage &image, int maxLongSide)
{
    if (image.isNull() || maxLongSide <= 0)
        return image;
    const QSize target = Imaging::boundedSize(image.size(), maxLongSide);
    return target == image.size() ? image : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// GIF, WebP, BMP, TIFF and whatever else Qt's image plugins read.
Picture decodeWithQt(const QString &path, int maxLongSide)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    Picture picture;
    QSize stored = reader.size();
    // The Rotate90 bit is also set in Rotate270 and in the two mirrored quarter turns, so this
    // test catches every transformation that swaps the sides.
    const bool quarterTurn = reader.transformation() & QImageIOHandler::TransformationRotate90;
    if (const auto why = Imaging::beyondPixelBudget(stored)) {
        qCWarning(lcPreviews).noquote() << "picture refused:" << *why;
        return picture;
    }
    // Held until the function returns, so it covers both the read and any rescaling. Widening to
    // qint64 comes before the multiplication: 50000×50000 would overflow an int. A size the header
    // does not tell takes 0.
    const Imaging::DecodeBudget::Lease lease
        = Imaging::DecodeBudget::shared().take(stored.isValid() ? qint64(stored.width()) * stored.height() : 0);
    if (stored.isValid() && maxLongSide > 0) {
        // The reader scales before it turns the picture; the bound is taken
        // on the stored sides, which hold the same long side.
        const QSize target = Imaging::boundedSize(stored, maxLongSide);
        if (target != stored)
            reader.setScaledSize(target);
    }
    // When the stored size is unknown no scaled size was set, and this call alone keeps the bound.
    picture.image = bounded(reader.read(), maxLongSide);
    // Taken from the header, not from the scaled image: a 4000×3000 file with a quarter turn gives
    // 3000×4000, whatever the bound.
    if (stored.isValid())
        picture.fullSize = quarterTurn ? stored.transposed() : stored;
    // storedSize() transposes for 5 to 8, so 6 turns 3000×4000 back into the stored 4000×3000,
    // while 1 leaves the size alone.
    picture.orientation = quarterTurn ? 6 : 1;
    return picture;
}

} // namespace

Picture decode(const QString &path, int maxLongSide, bool allowEmbedded)
{
    if (isRaw(path)) {
        RawPicture::Developed developed = RawPicture::decode(path, maxLongSide, allowEmbedded);
        Picture picture;
        picture.image = bounded(developed.image, maxLongSide);
        // Dropped when there is no image, so that shownSize(), which tests only fullSize, sees the
        // failure.
        picture.fullSize = developed.image.isNull() ? QSize() : developed.fullSize;
        return picture;
    }
    const Imaging::ImageSource source = Imaging::ImageSource::fromFile(path);
    const auto kind = Imaging::detectKind(source.read(0, 16));
    if (kind == Imaging::ImageKind::Jpeg || kind == Imaging::ImageKind::Png || kind == Imaging::ImageKind::Heif) {
        Imaging::DecodeRequest request;
        request.maxPixelSize = maxLongSide;
        request.allowEmbeddedThumbnail = allowEmbedded;
        const Imaging::DecodedImage decoded = Imaging::decodeImage(source, request);
        return { decoded.image, decoded.fullSize, decoded.orientation };
    }
    // A movie is no picture, even when its first frame could be decoded.
    if (kind == Imaging::ImageKind::Movie)
        return {};
    return decodeWithQt(path, maxLongSide);
}

std::optional<QSize> shownSize(const QString &path)
{
    if (!isRaw(path)) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        const QSize stored = reader.size();
        if (stored.isValid() && !stored.isEmpty())
            return reader.transformation() & QImageIOHandler::TransformationRotate90 ? stored.transposed() : stored;
    } else if (const auto size = RawPicture::size(path)) {
        return size;
    }
    // HEIF has no header Qt reads: a small decode tells its size.
    const Picture picture = decode(path, 64);
    // A movie ends here too: decode() returns an empty Picture for it, hence no size.
    if (picture.fullSize.isEmpty())
        return std::nullopt;
    return picture.fullSize;
}

} // namespace Qivo::PictureDecoder
