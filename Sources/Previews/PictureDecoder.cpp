#include "Previews/PictureDecoder.h"

#include "Previews/FileKinds.h"
#include "Previews/RawPicture.h"

#include <QImageIOHandler>
#include <QImageReader>

namespace Qivo::PictureDecoder {

namespace {

bool isRaw(const QString &path)
{
    const QString extension = FileKinds::extensionOf(path);
    return extension == u"dng" || extension == u"raw";
}

QSize boundedSize(QSize size, int maxLongSide)
{
    if (maxLongSide <= 0 || (size.width() <= maxLongSide && size.height() <= maxLongSide))
        return size;
    return size.scaled(maxLongSide, maxLongSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

} // namespace

QImage decode(const QString &path, int maxLongSide)
{
    if (isRaw(path)) {
        QImage image = RawPicture::decode(path);
        if (image.isNull() || maxLongSide <= 0)
            return image;
        const QSize target = boundedSize(image.size(), maxLongSide);
        return target == image.size() ? image : image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    const QSize stored = reader.size();
    if (stored.isValid() && maxLongSide > 0) {
        // The reader scales before it turns the picture, so the bound is
        // taken on the stored sides, which hold the same long side.
        const QSize target = boundedSize(stored, maxLongSide);
        if (target != stored)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (!image.isNull() && maxLongSide > 0 && (image.width() > maxLongSide || image.height() > maxLongSide))
        image = image.scaled(boundedSize(image.size(), maxLongSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::optional<QSize> storedSize(const QString &path)
{
    if (isRaw(path))
        return RawPicture::size(path);
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

std::optional<QSize> shownSize(const QString &path)
{
    auto size = storedSize(path);
    if (!size || isRaw(path))
        return size;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size->transpose();
    return size;
}

} // namespace Qivo::PictureDecoder
